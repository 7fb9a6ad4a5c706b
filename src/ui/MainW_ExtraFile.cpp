// The attached-file panel: the picture or document that goes with a user
// entry, in a full form over the top of the window or a small box in its
// top-right corner. Also the file button and a settings-file move helper.
#include "ui/MainW.h"

#include "catalogue/Logging.h"
#include "catalogue/UnitLang.h"
#include "catalogue/Utf.h"
#include "files/RegularFile.h"
#include "state/PlayState.h"
#include "ui/Dialogs.h"
#include "ui/SafePage.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPdfDocument>
#include <QPdfView>
#include <QStackedLayout>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTimer>

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int SmallWidth = 180;
constexpr int SmallHeight = 100;
constexpr int IconColumn = 64; // the document view leaves the icons a column

QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}
std::u16string U(const QString& text) {
    return text.toStdU16String();
}

// Upper-cases ASCII letters only, as the endings are compared.
std::u16string UpperAscii(std::u16string text) {
    for (auto& c : text)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return text;
}

// The last `n` characters, or the whole text when it is shorter.
std::u16string_view Tail(std::u16string_view text, std::size_t n) {
    return text.size() <= n ? text : text.substr(text.size() - n);
}

bool EndsWithAny(std::u16string_view upper, std::size_t n,
                 std::initializer_list<std::u16string_view> endings) {
    const auto tail = Tail(upper, n);
    for (auto e : endings)
        if (tail == e) return true;
    return false;
}

// The panel itself: a click on its free area asks for the full form.
class ExtraPanel : public QWidget {
public:
    ExtraPanel(QWidget* parent, std::function<void()> onClick, std::function<void()> onResize)
        : QWidget(parent), onClick_(std::move(onClick)), onResize_(std::move(onResize)) {
        setAttribute(Qt::WA_StyledBackground);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        e->accept();
        if (e->button() == Qt::LeftButton) onClick_();
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        onResize_();
    }

private:
    std::function<void()> onClick_;
    std::function<void()> onResize_;
};

// The picture, scaled to fit the panel with its proportions kept.
class PictureView : public QLabel {
public:
    explicit PictureView(QWidget* parent) : QLabel(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QPixmap pic = pixmap();
        if (pic.isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSize fitted = pic.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                           fitted);
        p.drawPixmap(target, pic);
    }
};

// A round icon of the panel; the click is its own and does not reach the
// panel below it.
class PanelIcon : public QLabel {
public:
    enum class Shape { FullScreen, Controls, Close };
    PanelIcon(QWidget* parent, Shape shape, QSize size, std::function<void()> onClick)
        : QLabel(parent), shape_(shape), onClick_(std::move(onClick)) {
        resize(size);
        setCursor(Qt::PointingHandCursor);
        SetWidgetOpacity(this, 0.7);
        setProperty("rotation", 0);
    }
    void SetRotation(int degrees) {
        setProperty("rotation", degrees);
        update();
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        e->accept();
        if (e->button() == Qt::LeftButton) onClick_();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal side = std::min(width(), height()) - 6;
        const QRectF disc((width() - side) / 2, (height() - side) / 2, side, side);
        p.setPen(QPen(QColor("#2a4651"), 2));
        p.setBrush(QColor("#1d2326"));
        p.drawEllipse(disc);
        p.translate(disc.center());
        p.rotate(property("rotation").toInt());
        const qreal r = side * 0.26;
        p.setPen(QPen(QColor("#e8eef0"), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        switch (shape_) {
        case Shape::FullScreen: // a chevron pointing down-left: "make it big"
            p.drawLine(QPointF(r, -r), QPointF(-r, r));
            p.drawPolyline(QPolygonF{QPointF(-r, 0), QPointF(-r, r), QPointF(0, r)});
            break;
        case Shape::Controls: // three slider bars
            for (int i = -1; i <= 1; ++i)
                p.drawLine(QPointF(-r, i * r * 0.8), QPointF(r, i * r * 0.8));
            break;
        case Shape::Close:
            p.drawLine(QPointF(-r, -r), QPointF(r, r));
            p.drawLine(QPointF(-r, r), QPointF(r, -r));
            break;
        }
    }

private:
    Shape shape_;
    std::function<void()> onClick_;
};

// A text attached to an entry is shown up to these sizes: enough for any
// lyrics, notes or set list, and laid out without keeping the window busy
// (a page's paragraphs cost far more to lay out than plain lines).
constexpr qint64 TextShownAtMost = 2 * 1024 * 1024;
constexpr qint64 PageShownAtMost = 256 * 1024;
// Laying out one line costs more than its length: a line longer than this
// is shown in pieces of this length.
constexpr qsizetype LongestLineShown = 4096;

// The path's kept bytes name the attached file exactly (a name that is not
// UTF-8 too).
std::filesystem::path SystemPath(const QString& path) {
    return PathToSystem(U(path));
}

bool IsAttachableFile(const std::u16string& path) {
    struct stat info {};
    return ::stat(PathToSystem(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// `file` reading the attached file, or closed when it is no regular file or
// cannot be read; a pipe put in its place never makes it wait.
void OpenAttachedFile(const QString& path, QFile& file) {
    const int fd = OpenRegularFile(SystemPath(path));
    if (fd >= 0 && !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) ::close(fd);
}

// The shown name of a path: its last component, kept bytes as U+FFFD.
QString DisplayName(const QString& path) {
    return Q(PathForDisplay(U(path.mid(path.lastIndexOf(u'/') + 1))));
}

// At most `limit` bytes from the start of a regular file; `cut` tells that
// the file goes on. Anything else (a pipe, a device, a folder) reads as
// nothing.
QByteArray ReadHead(const QString& path, qint64 limit, bool& cut) {
    // One byte more than shown tells whether the file goes on.
    const auto head = ReadRegularFile(SystemPath(path), static_cast<std::size_t>(limit) + 1);
    cut = head && static_cast<qint64>(head->size()) > limit;
    if (!head) return {};
    return QByteArray(reinterpret_cast<const char*>(head->data()),
                      std::min(static_cast<qint64>(head->size()), limit));
}

// A head cut inside a UTF-8 character ends before that character.
void DropCutCharacter(QByteArray& bytes) {
    qsizetype start = bytes.size();
    while (start > 0 && start > bytes.size() - 4 &&
           (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0) return;
    const auto lead = static_cast<unsigned char>(bytes[start - 1]);
    const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (bytes.size() - (start - 1) < length) bytes.truncate(start - 1);
}

// The text of a document, UTF-8 or else Latin-1, at most `limit` bytes of
// it; `cut` tells that only its beginning was read.
QString ReadText(const QString& path, qint64 limit, bool& cut) {
    QByteArray bytes = ReadHead(path, limit, cut);
    if (cut) DropCutCharacter(bytes);
    auto utf8 = QStringDecoder(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (utf8.hasError()) text = QString::fromLatin1(bytes);
    return text;
}

// The text with a line break put into every line longer than
// LongestLineShown (never between the two halves of a character).
QString BreakLongLines(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / LongestLineShown);
    qsizetype run = 0;
    for (const QChar c : text) {
        if (c == u'\n') {
            run = 0;
        } else if (run >= LongestLineShown && !c.isLowSurrogate()) {
            out += u'\n';
            run = 0;
        }
        out += c;
        if (c != u'\n') ++run;
    }
    return out;
}

// Showing or hiding the upper control row hands its height to the bank grid
// at once, as the window's bottom-aligned rows do.
void FollowUpperRow(QWidget* upper, QWidget* bottomRow, QWidget* grid) {
    const int rowsTop = bottomRow->y() - (upper->isHidden() ? 0 : bottomRow->height());
    if (!upper->isHidden()) upper->setGeometry(0, rowsTop, bottomRow->width(), bottomRow->height());
    grid->setGeometry(grid->x(), grid->y(), grid->width(), std::max(0, rowsTop - grid->y()));
}

} // namespace

// ---------------------------------------------------------------------------
// The document view

struct TFormMain::TWebBrowser::Views {
    QStackedLayout* stack = nullptr;
    QWidget* empty = nullptr;
    QTextBrowser* text = nullptr;
    QPdfDocument* pdfDoc = nullptr;
    std::unique_ptr<QFile> pdfFile; // what pdfDoc reads, open while it is shown
    QPdfView* pdf = nullptr;
    QLabel* notice = nullptr;
    // The text view's document: a page's pictures and style sheets come
    // only through it.
    SafePageDocument* page = nullptr;
    // A page being laid out on the worker first: its number, and how long
    // the view waits for it.
    int pageRequest = 0;
    QTimer* pageWait = nullptr;
};

namespace {

// A page still not laid out on the worker after this long is not shown.
constexpr int PageWaitMs = 2000;

// The folder of a path text, as the system's bytes.
std::string FolderOf(const QString& path) {
    const std::string bytes = PathToSystem(U(path));
    const std::size_t slash = bytes.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : bytes.substr(0, slash);
}

} // namespace

TFormMain::TWebBrowser::TWebBrowser(QWidget* parent)
    : QWidget(parent), views_(std::make_unique<Views>()) {
    setObjectName("WebBrowser1");
    auto& v = *views_;
    v.stack = new QStackedLayout(this);
    v.empty = new QWidget(this);
    v.text = new QTextBrowser(this);
    v.text->setObjectName("WebBrowserText");
    // Links inside a document never lead anywhere: nothing is fetched or run.
    v.text->setOpenLinks(false);
    v.text->setOpenExternalLinks(false);
    v.text->setStyleSheet("QTextBrowser { background: white; color: black; border: none; }");
    v.page = new SafePageDocument({}, v.text);
    v.text->setDocument(v.page);
    v.pageWait = new QTimer(this);
    v.pageWait->setSingleShot(true);
    v.pageWait->setInterval(PageWaitMs);
    connect(v.pageWait, &QTimer::timeout, this, [this] { RefusePage(); });
    v.pdfDoc = new QPdfDocument(this);
    v.pdf = new QPdfView(this);
    v.pdf->setObjectName("WebBrowserPdf");
    v.pdf->setDocument(v.pdfDoc);
    v.pdf->setPageMode(QPdfView::PageMode::MultiPage);
    v.pdf->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    v.notice = new QLabel(this);
    v.notice->setObjectName("WebBrowserNotice");
    v.notice->setAlignment(Qt::AlignCenter);
    v.notice->setWordWrap(true);
    v.notice->setStyleSheet(
        "QLabel { background: white; color: #333; font-size: 14px; padding: 12px; }");
    v.stack->addWidget(v.empty);
    v.stack->addWidget(v.text);
    v.stack->addWidget(v.pdf);
    v.stack->addWidget(v.notice);
}

TFormMain::TWebBrowser::~TWebBrowser() {
    // The document lets go of its file before the file goes.
    views_->pdfDoc->close();
}

void TFormMain::TWebBrowser::Navigate(const QString& url) {
    auto& v = *views_;
    url_ = url;
    ++v.pageRequest; // a page still on the worker is no longer wanted
    v.pageWait->stop();
    v.text->clear();
    v.page->SetLoaded({});
    v.pdfDoc->close();
    v.pdfFile.reset();
    static const QString scheme = "file://";
    if (!url.startsWith(scheme)) {
        shown_ = View::Empty;
        v.stack->setCurrentWidget(v.empty);
        return;
    }
    // The path follows the scheme as it stands: no escapes are decoded.
    const QString path = url.mid(scheme.size());
    const std::u16string upper = UpperAscii(U(path));
    if (EndsWithAny(upper, 3, {u"PDF"})) {
        v.pdfFile = std::make_unique<QFile>();
        OpenAttachedFile(path, *v.pdfFile);
        if (v.pdfFile->isOpen()) v.pdfDoc->load(v.pdfFile.get());
        shown_ = View::Pdf;
        v.stack->setCurrentWidget(v.pdf);
    } else if (EndsWithAny(upper, 4, {u"HTML"})) {
        bool cut = false;
        QString html = ReadText(path, PageShownAtMost, cut);
        if (cut) html += "<hr><p>" + Q(MsgTextCut).toHtmlEscaped() + "</p>";
        if (PageNestsTooDeep(html)) {
            RefusePage();
            return;
        }
        // Laid out on the worker first; the view shows nothing meanwhile
        // and the window goes on answering.
        shown_ = View::Empty;
        v.stack->setCurrentWidget(v.empty);
        const int request = v.pageRequest;
        const std::string folder = FolderOf(path);
        v.pageWait->start();
        TryPageLayout(this, html, folder, v.text->font(),
                      std::max(200, v.text->viewport()->width()),
                      [this, request, folder, html](PageTrial trial) {
                          auto& views = *views_;
                          if (request != views.pageRequest) return; // another file since
                          if (!trial.fits) {
                              RefusePage();
                              return;
                          }
                          views.pageWait->stop();
                          views.page->SetPageFolder(folder);
                          views.page->SetLoaded(std::move(trial.resources));
                          views.text->setHtml(html);
                          shown_ = View::Text;
                          views.stack->setCurrentWidget(views.text);
                      });
    } else if (EndsWithAny(upper, 3, {u"TXT", u"RFT"})) {
        bool cut = false;
        QString text = BreakLongLines(ReadText(path, TextShownAtMost, cut));
        if (cut) text += "\n\n" + Q(MsgTextCut);
        v.text->setPlainText(text);
        shown_ = View::Text;
        v.stack->setCurrentWidget(v.text);
    } else {
        v.notice->setText(Q(MsgDocumentNotShown) + QLatin1Char('\n') + DisplayName(path));
        shown_ = View::Unsupported;
        v.stack->setCurrentWidget(v.notice);
    }
}

void TFormMain::TWebBrowser::RefusePage() {
    auto& v = *views_;
    ++v.pageRequest;
    v.pageWait->stop();
    const QString path = url_.mid(QStringLiteral("file://").size());
    v.notice->setText(Q(MsgDocumentNotShown) + QLatin1Char('\n') + DisplayName(path));
    shown_ = View::Unsupported;
    v.stack->setCurrentWidget(v.notice);
}

bool TFormMain::TWebBrowser::PagePending() const {
    return views_->pageWait->isActive();
}

// ---------------------------------------------------------------------------
// The panel

TFormMain::ExtraKind TFormMain::ExtraFileKind(const std::u16string& path) {
    const std::u16string upper = UpperAscii(path);
    if (EndsWithAny(upper, 3, {u"JPG", u"BMP", u"PNG", u"GIF", u"JPE"})) return ExtraKind::Picture;
    if (EndsWithAny(upper, 3, {u"TXT", u"RFT", u"DOC", u"PDF"})) return ExtraKind::Document;
    if (EndsWithAny(upper, 4, {u"HTML", u"DOCX"})) return ExtraKind::Document;
    return ExtraKind::None;
}

void TFormMain::SetupExtraFile() {
    auto* panel = new ExtraPanel(
        this, [this] { PanelExtraFileClick(); },
        [this] {
            // Icons at the right edge, the views following the panel's size.
            auto* p = PanelExtraFile;
            ImageExtraFile->setGeometry(p->rect());
            WebBrowser1->setGeometry(1, 1, std::max(0, p->width() - IconColumn - 1),
                                     std::max(0, p->height() - 4));
            ImageFullSCr->move(p->width() - ImageFullSCr->width(), 0);
            ImageCloseText->move(p->width() - ImageCloseText->width(),
                                 p->height() - ImageCloseText->height());
            ImageExCtrls->move(p->width() - ImageExCtrls->width(),
                               ImageCloseText->y() - ImageExCtrls->height());
        });
    panel->setObjectName("PanelExtraFile");
    panel->setStyleSheet(
        "QWidget#PanelExtraFile { background-color: #e9edef; border: 1px solid #9aa7ad;"
        " border-radius: 4px; }");
    PanelExtraFile = panel;
    ImageExtraFile = new PictureView(panel);
    ImageExtraFile->setObjectName("ImageExtraFile");
    WebBrowser1 = new TWebBrowser(panel);
    WebBrowser1->hide();
    ImageFullSCr = new PanelIcon(panel, PanelIcon::Shape::FullScreen, {59, 49},
                                 [this] { ImageFullSCrClick(); });
    ImageFullSCr->setObjectName("ImageFullSCr");
    ImageExCtrls =
        new PanelIcon(panel, PanelIcon::Shape::Controls, {60, 54}, [this] { ImageExCtrlsClick(); });
    ImageExCtrls->setObjectName("ImageExCtrls");
    ImageCloseText =
        new PanelIcon(panel, PanelIcon::Shape::Close, {60, 50}, [this] { ImageCloseTextClick(); });
    ImageCloseText->setObjectName("ImageCloseText");
    panel->setGeometry(0, 0, 630, 329);
    panel->hide();

    TimerWeb = new QTimer(this);
    TimerWeb->setSingleShot(true);
    TimerWeb->setInterval(200);
    connect(TimerWeb, &QTimer::timeout, this, [this] { TimerWebTimer(); });

    if (ButtonFile) connect(ButtonFile, &TButton::clicked, this, [this] { ButtonFileClick(); });
}

void TFormMain::resizePanelExtra(bool isSmall, const std::u16string& exFileName) {
    // A document still waiting for its view belongs to the file shown before.
    TimerWeb->stop();
    // The browser hands a picked file over itself: the 75 ms check then
    // finds it already shown and does not show (or report) it a second time.
    if (exFileName == ExtraFile.get()) ShownExtraFile.set(exFileName);
    const QString name = Q(exFileName);
    if (!name.isEmpty() && IsAttachableFile(exFileName)) {
        PanelExtraFile->show();
        PanelExtraFile->raise();
        if (!isSmall) LayoutCupper->hide();
        resizePanelExtra(isSmall);
        switch (ExtraFileKind(exFileName)) {
        case ExtraKind::Picture: {
            QFile file;
            OpenAttachedFile(name, file);
            QImageReader reader(&file);
            reader.setAutoTransform(true);
            const QImage picture = reader.read();
            if (picture.isNull()) {
                // An undecodable picture is reported like any other error;
                // the panel stays as laid out.
                Dialogs::ShowMessage(Q(MsgCannotShowPicture) + '"' + Q(PathForDisplay(exFileName)) +
                                     '"');
                return;
            }
            ImageExtraFile->setPixmap(QPixmap::fromImage(picture));
            ImageExtraFile->show();
            WebBrowser1->hide();
            break;
        }
        case ExtraKind::Document:
            ImageExtraFile->hide();
            TimerWeb->start();
            break;
        case ExtraKind::None:
            break;
        }
        Log(u"file://" + exFileName);
        return;
    }
    if (!name.isEmpty())
        Dialogs::ShowMessage("File \"" + Q(PathForDisplay(exFileName)) + "\" Not Found!");
    PanelExtraFile->hide();
    LayoutCupper->show();
}

void TFormMain::resizePanelExtra(bool isSmall) {
    auto* icon = static_cast<PanelIcon*>(ImageFullSCr);
    if (isSmall) {
        WebBrowser1->hide();
        LayoutCupper->show();
        FormResize();
        PanelExtraFile->resize(SmallWidth, SmallHeight);
        icon->SetRotation(0);
        PanelExtraFile->move(width() - PanelExtraFile->width(), PanelExtraFile->y());
        ImageExCtrls->hide();
        ExtraSmall = true;
        return;
    }
    PanelExtraFile->move(0, PanelExtraFile->y());
    FollowUpperRow(LayoutCupper, LayoutCBottom, GridLayoutFamily);
    const int height = GridLayoutFamily->height() + GridLayoutDisplay->height() +
                       layoutcaptions->height() + layoutPanelMeters->height();
    PanelExtraFile->resize(width(), height);
    icon->SetRotation(180);
    ImageExCtrls->show();
    if (ExtraFileKind(ExtraFile.get()) == ExtraKind::Document) WebBrowser1->show();
    ExtraSmall = false;
}

void TFormMain::closeExtraFile() {
    TimerWeb->stop();
    PanelExtraFile->hide();
    WebBrowser1->hide();
    LayoutCupper->show();
    ExtraFile.set(u"");
    FormResize();
}

void TFormMain::ImageFullSCrClick() {
    LayoutCupper->hide();
    resizePanelExtra(!ExtraSmall);
}

void TFormMain::ImageCloseTextClick() {
    WebBrowser1->Navigate("");
    closeExtraFile();
}

void TFormMain::ImageExCtrlsClick() {
    LayoutCupper->setVisible(LayoutCupper->isHidden());
    resizePanelExtra(false);
}

void TFormMain::PanelExtraFileClick() {
    resizePanelExtra(false);
    Log(u"hit panel extra");
}

void TFormMain::TimerWebTimer() {
    WebBrowser1->Navigate("file://" + Q(ExtraFile.get()));
    WebBrowser1->show();
    WebBrowser1->raise();
    ImageFullSCr->raise();
    ImageExCtrls->raise();
    ImageCloseText->raise();
    TimerWeb->stop();
}

void TFormMain::ButtonFileClick() {
    // The browser picks the file for the current user entry: its showing
    // hides this window, and its closing shows it again.
    if (!FormBrowser) return;
    FormBrowser->show();
    FormBrowser->raise();
    FormBrowser->activateWindow();
}

void TFormMain::ImageExtraFileResize() {
    resizePanelExtra(ExtraSmall);
}

void TFormMain::WebBrowserExtraFileDidStartLoad() {
    Log(u"twb WebBrowserExtraFileDidStartLoad");
}
void TFormMain::WebBrowserExtraFileDidFinishLoad() {
    Log(u"twb WebBrowserExtraFileDidFinishLoad");
}
void TFormMain::WebBrowserExtraFileDidFailLoadWithError() {
    Log(u"twb WebBrowserExtraFileDidFailLoadWithError");
}

void TFormMain::CheckAndMoveINI(const std::u16string& oldFilePath,
                                const std::u16string& newFilePath) {
    namespace fs = std::filesystem;
    const fs::path oldPath(ToUtf8(oldFilePath));
    const fs::path newPath(ToUtf8(newFilePath));
    if (!fs::exists(newPath) && fs::exists(oldPath)) {
        LogPair(u"copy file", newFilePath);
        fs::copy_file(oldPath, newPath, fs::copy_options::none); // throws on failure
    }
    std::error_code ec;
    if (fs::remove(oldPath, ec) && !ec) LogPair(u"del file", oldFilePath);
}
