/*
 * Implements the file-browser window: it lists a folder's subfolders and mode-filtered files into
 * a grid, navigates between folders, and in a selection mode deletes, cuts or copies rows. It also
 * pastes a clipboard of paths on a worker thread and edits a picture by crop and contrast.
 * TotalWork reads and sorts both lists, AddItems turns them into browserItem rows, FillGrid sets
 * only the grid's row count, and RowDelegate paints each row by index through
 * StringGrid1DrawColumnCell. The namespace-scope flags (CurrentPath, SelectionMode, CutMode,
 * ClipboardFiles, Scanning and others) are shared by every handler here and outlive the window
 * until ResetBrowserState clears them. A paste snapshots ClipboardFiles into a PasteJob run by
 * pasteWorker_, while PasteTimer polls it every 50 ms, joins the thread and restores the controls;
 * the picture panel maps CropSelection's geometry inside PictureView to picture pixels.
 */
#include "browser/browser_IOS.h"

#include "browser/BrowserFiles.h"
#include "browser/PicFilter.h"
#include "catalogue/DataFolder.h"
#include "catalogue/FileHelpers.h"
#include "catalogue/Logging.h"
#include "catalogue/UnitLang.h"
#include "catalogue/Utf.h"
#include "state/PlayState.h"
#include "ui/Dialogs.h"
#include "ui/MainW.h"
#include "ui/MainW_Controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

// ----- Browser state ------------------------------------------------------------

std::u16string CurrentPath;
bool SelectionMode = false;
// Set from the Cut or Copy button's tag property (1 for Cut, 0 for Copy); it decides whether the
// next paste moves or copies.
bool CutMode = false;
// Full paths taken from the selected rows by PrepareForCopyOrCut; a paste copies them into its own
// job, and this list is emptied when the paste ends, whatever its outcome.
std::vector<std::u16string> ClipboardFiles;
// Number of file rows from the last successful listing; folders never count, and a failed listing
// sets it to 0.
std::int32_t FilesFound = 0;
// True only while FormShow builds its first listing; RowClicked opens no row meanwhile.
bool LoadingForm = false;
// True from the start of TotalWork until its rows are built; while set, rows paint nothing and
// clicks are ignored, because browserItem is being replaced.
bool Scanning = false;

// Returns every shared flag and list to its starting value; with CurrentPath empty, the next
// FormShow starts again at the root folder.
void ResetBrowserState() {
    CurrentPath.clear();
    SelectionMode = false;
    CutMode = false;
    ClipboardFiles.clear();
    FilesFound = 0;
    LoadingForm = false;
    Scanning = false;
}

// Three-way result (negative, zero, positive) from CompareLower; SortWith turns it into a
// less-than test.
std::int32_t CompareFolderNames(std::u16string_view a, std::u16string_view b) {
    return CompareLower(a, b);
}

std::int32_t CompareFileNames(std::u16string_view a, std::u16string_view b) {
    return CompareLower(a, b);
}

namespace {

// Passes pointer and length, so the text need not be null-terminated and is never cut at an
// earlier null.
QString Q(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// A path as the user sees it: bytes that are no UTF-8 show as U+FFFD.
QString Shown(std::u16string_view path) {
    return Q(PathForDisplay(path));
}

// Inverse of Q: back to the UTF-16 string type the path helpers take.
std::u16string U(const QString& text) {
    return text.toStdU16String();
}

void Notice(const QString& text) {
    Dialogs::ShowMessage(text);
}

// A stable sort keeps entries that compare equal in the order the listing returned them.
void SortWith(std::vector<std::u16string>& paths,
              std::int32_t (*compare)(std::u16string_view, std::u16string_view)) {
    std::stable_sort(paths.begin(), paths.end(),
                     [compare](const auto& a, const auto& b) { return compare(a, b) < 0; });
}

// Repaint what changed (status label, indicator) without taking user input:
// a click during a listing or a paste must not start another one inside it.
void PaintPending() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Message for a failed delete: the system's error text, then the exception's first path in
// brackets.
QString DeleteErrorText(const std::filesystem::filesystem_error& e) {
    return QStringLiteral("filesystem_error error while deleting : ") +
           QString::fromStdString(e.code().message()) + QStringLiteral(" [") +
           QString::fromStdString(e.path1().string()) + QStringLiteral("]");
}

// The two folders next to the program that must never be deleted. Besides
// the exact path, a spelling that reaches the same folder (a link, a doubled
// separator) is refused too.
bool IsProtectedFolder(const std::u16string& path) {
    // Each name is resolved next to the program by AppFilePath, then compared as text first and by
    // filesystem identity second.
    for (const char16_t* name : {u"ADD-ON", u"SONGS"}) {
        const std::u16string guarded = AppFilePath(name);
        if (path == guarded) return true;
        std::error_code ec;
        // The error_code overload returns false instead of throwing when a path cannot be
        // resolved, so a missing folder simply moves on to the next name.
        if (std::filesystem::equivalent(PathToSystem(path), PathToSystem(guarded), ec) && !ec)
            return true;
    }
    return false;
}

// Paints every cell of the grid through the window's drawing handler; the
// cells hold no text.
class RowDelegate : public QStyledItemDelegate {
public:
    // form_ is not owned. The delegate is parented to the grid, which sits inside the form, so the
    // form is alive whenever a row is painted.
    RowDelegate(TFormBrowserIos* form, QObject* parent)
        : QStyledItemDelegate(parent), form_(form) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The highlight is filled first so the icon and text draw over it; ColourOnList adapts the
        // fixed light blue to the list's base and text colours.
        if (option.state & QStyle::State_Selected) {
            const QPalette& pal = option.palette;
            painter->fillRect(option.rect, QColor::fromRgba(ColourOnList(
                                               0xFFCCE4F7, pal.color(QPalette::Base).rgba(),
                                               pal.color(QPalette::Text).rgba())));
        }
        // Rows are found only by index into browserItem; the table's cells carry no data of their
        // own.
        form_->StringGrid1DrawColumnCell(*painter, QRectF(option.rect), index.row());
    }

private:
    TFormBrowserIos* form_;
};

// The style gives every captioned button a wide minimum; the top bar's
// buttons may shrink to their captions instead, so that the extra buttons of
// selection mode fit the window rather than widening it.
void FitBarButtons(QWidget* bar) {
    // SelectionButton is skipped: its constructor fixes a 76-pixel minimum, and it paints its own
    // caption.
    for (auto* b : bar->findChildren<QPushButton*>()) {
        if (qobject_cast<SelectionButton*>(b) != nullptr) continue;
        // Minimum is the caption's advance plus 10 pixels; for example, a caption 54 pixels wide
        // gives 64.
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 10);
    }
}

// Buttons never take keyboard focus, and the object name lets style sheets and findChild reach
// them.
QPushButton* MakeButton(const QString& text, QWidget* parent, const char* name) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// Paints a 1200 by 1600 picture: a vertical gradient from blue to near-white, with two green
// ellipses centred below the bottom edge so that only their tops show. Its 3:4 proportion is the
// first aspect TakePictureProportions records.
QImage PlaceholderPicture() {
    QImage img(1200, 1600, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    QLinearGradient sky(0, 0, 0, 1600);
    sky.setColorAt(0, QColor(0x50, 0x90, 0xD0));
    sky.setColorAt(1, QColor(0xE8, 0xF0, 0xF8));
    p.fillRect(img.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x40, 0x80, 0x40));
    p.drawEllipse(QPointF(300, 1700), 900, 600);
    p.setBrush(QColor(0x30, 0x68, 0x30));
    p.drawEllipse(QPointF(1000, 1750), 800, 550);
    return img;
}

} // namespace

// ----- Small controls ---------------------------------------------------------------

SelectionButton::SelectionButton(TFormBrowserIos* form, QWidget* parent)
    : QPushButton(parent), form_(form) {
    setObjectName(QStringLiteral("ButtonSelection"));
    setFocusPolicy(Qt::NoFocus);
    // This minimum leaves room for the word-wrapped two-line caption drawn by
    // ButtonSelectionPaint.
    setMinimumWidth(76);
}

void SelectionButton::paintEvent(QPaintEvent*) {
    // All painting goes to the form, which reads SelectionMode to pick colours and caption; the
    // base button frame is never drawn.
    QPainter p(this);
    form_->ButtonSelectionPaint(p, QRectF(rect()));
}

PictureView::PictureView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Image1"));
}

// When preview is on, the preview is recomputed from the new picture, so it never shows the
// previous one.
void PictureView::SetPicture(const QImage& picture) {
    picture_ = picture;
    if (previewOn_) preview_ = ContrastFilter(picture_, contrast_);
    update();
}

void PictureView::SetPreview(bool on, double contrast) {
    previewOn_ = on;
    contrast_ = contrast;
    // Turning preview on filters the whole current picture, and this runs on every slider change;
    // turning it off drops the filtered copy.
    preview_ = on ? ContrastFilter(picture_, contrast_) : QImage();
    update();
}

void PictureView::paintEvent(QPaintEvent*) {
    // Shows the filtered copy while preview is on, else the picture, scaled with its aspect kept
    // and centred. Example: 1200x1600 in a 493x522 view fits as 391.5x522, offset 50.75 from the
    // left.
    const QImage& shown = previewOn_ ? preview_ : picture_;
    if (shown.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF fitted = QSizeF(shown.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                        fitted);
    p.drawImage(target, shown);
}

CropSelection::CropSelection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Selection1"));
    // Without tracking, move events arrive only while a button is held, so mouseMoveEvent runs
    // only during a drag.
    setMouseTracking(false);
}

void CropSelection::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QPen(Qt::white, 1, Qt::DashLine));
    p.setBrush(QColor(255, 255, 255, 30));
    // Shrunk by one pixel on the right and bottom so the outline stays inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
    p.setBrush(Qt::white);
    const int g = GripSize;
    // A GripSize square sits in each corner; mousePressEvent treats presses there as resizes and
    // presses elsewhere as moves.
    for (const QPoint corner : {QPoint(0, 0), QPoint(width() - g, 0), QPoint(0, height() - g),
                                QPoint(width() - g, height() - g)})
        p.drawRect(QRect(corner, QSize(g - 1, g - 1)));
}

void CropSelection::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const int g = GripSize;
    // A point is left within GripSize of the left edge and right within GripSize of the right
    // edge. On a widget under twice GripSize wide both can hold, and the order of tests below then
    // picks top-left or bottom-left first.
    const bool left = at.x() < g, right = at.x() >= width() - g;
    const bool top = at.y() < g, bottom = at.y() >= height() - g;
    if (top && left)
        drag_ = Drag::TopLeft;
    else if (top && right)
        drag_ = Drag::TopRight;
    else if (bottom && left)
        drag_ = Drag::BottomLeft;
    else if (bottom && right)
        drag_ = Drag::BottomRight;
    else
        drag_ = Drag::Move;
    // Kept in parent coordinates, because the widget moves during the drag and its own coordinates
    // would shift under the pointer.
    pressAt_ = mapToParent(at);
    // Every move is recomputed from this rectangle plus the total offset since the press, so no
    // step-by-step rounding builds up.
    startGeometry_ = geometry();
}

void CropSelection::mouseMoveEvent(QMouseEvent* event) {
    // A move event with no press recorded, or with no parent to clamp to, does nothing.
    if (drag_ == Drag::None || parentWidget() == nullptr) return;
    const QPoint d = mapToParent(event->position().toPoint()) - pressAt_;
    const QRect bounds = parentWidget()->rect();
    QRect r = startGeometry_;
    switch (drag_) {
    case Drag::Move:
        r.moveTopLeft(r.topLeft() + d);
        // A move keeps the size and clamps the top-left so the whole rectangle stays in the
        // parent, and max(0, …) covers a selection wider than the parent. Example: parent 493
        // wide, selection 453 wide, dragged to x = 60, clamps to x = 40.
        r.moveLeft(std::clamp(r.left(), 0, std::max(0, bounds.width() - r.width())));
        r.moveTop(std::clamp(r.top(), 0, std::max(0, bounds.height() - r.height())));
        break;
    case Drag::TopLeft:
        // Corner drags shift only the dragged corner; the intersection and size test below decide
        // whether the result is used.
        r.setTopLeft(r.topLeft() + d);
        break;
    case Drag::TopRight:
        r.setTopRight(r.topRight() + d);
        break;
    case Drag::BottomLeft:
        r.setBottomLeft(r.bottomLeft() + d);
        break;
    case Drag::BottomRight:
        r.setBottomRight(r.bottomRight() + d);
        break;
    case Drag::None:
        break;
    }
    // The result is cut to the parent and dropped entirely if either side is under MinSize, so the
    // selection stays where it was instead of collapsing.
    r = r.intersected(bounds);
    if (r.width() < MinSize || r.height() < MinSize) return;
    setGeometry(r);
}

void CropSelection::mouseReleaseEvent(QMouseEvent*) {
    // After release, move events without a new press are ignored.
    drag_ = Drag::None;
}

// ----- The window ----------------------------------------------------------------------

TFormBrowserIos::TFormBrowserIos(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FormBrowserIos"));
    setWindowTitle(QStringLiteral("FormBrowser"));
    resize(493, 660);

    // One column holds, top to bottom, the top bar, the info panel, the list panel (which takes
    // all the stretch) and the bottom bar. The indicators and overlay panels are children outside
    // this layout and are placed by PlaceOverlays.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    BuildTopBar();
    column->addWidget(TopBar);

    PanelTop = new QWidget(this);
    PanelTop->setObjectName(QStringLiteral("PanelTop"));
    PanelTop->setFixedHeight(57);
    auto* topLines = new QVBoxLayout(PanelTop);
    topLines->setContentsMargins(6, 2, 6, 2);
    topLines->setSpacing(0);
    LabelInfo = new QLabel(PanelTop);
    LabelInfo->setObjectName(QStringLiteral("LabelInfo"));
    LabelInfo->setAlignment(Qt::AlignCenter);
    LabelInfo->setStyleSheet(QStringLiteral("color: #DC143C; font-weight: bold;"));
    // Clickable label, hidden until something is put on the clipboard; LabelInfo2Click then opens
    // the clipboard list.
    LabelInfo2 = new TLabel(QString(), PanelTop, "LabelInfo2");
    LabelInfo2->setAlignment(Qt::AlignCenter);
    LabelInfo2->setStyleSheet(QStringLiteral("color: #FFA500; font-weight: bold;"));
    LabelInfo2->setCursor(Qt::PointingHandCursor);
    LabelInfo2->hide();
    LabelPath = new QLabel(QStringLiteral("/"), PanelTop);
    LabelPath->setObjectName(QStringLiteral("LabelPath"));
    // Folder and file names are shown as they are, never read as markup.
    LabelPath->setTextFormat(Qt::PlainText);
    LabelInfo->setTextFormat(Qt::PlainText);
    LabelPath->setStyleSheet(QStringLiteral("color: #E0E0E0;"));
    topLines->addWidget(LabelInfo);
    topLines->addWidget(LabelInfo2);
    topLines->addWidget(LabelPath);
    PanelTop->setAutoFillBackground(true);
    QPalette topPalette = PanelTop->palette();
    topPalette.setColor(QPalette::Window, QColor(0x40, 0x40, 0x48));
    PanelTop->setPalette(topPalette);
    column->addWidget(PanelTop);

    PanelBrowser = new QWidget(this);
    PanelBrowser->setObjectName(QStringLiteral("PanelBrowser"));
    auto* lists = new QVBoxLayout(PanelBrowser);
    lists->setContentsMargins(0, 0, 0, 0);
    // A single column whose cells stay empty: the delegate draws every row from browserItem.
    StringGrid1 = new QTableWidget(0, 1, PanelBrowser);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->horizontalHeader()->hide();
    StringGrid1->verticalHeader()->hide();
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setShowGrid(true);
    StringGrid1->setFocusPolicy(Qt::NoFocus);
    StringGrid1->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // FillGrid raises this to 44 on every listing.
    StringGrid1->verticalHeader()->setDefaultSectionSize(32);
    StringGrid1->setItemDelegate(new RowDelegate(this, StringGrid1));
    // The filter keeps the single column sized to the grid on every resize; see eventFilter.
    StringGrid1->installEventFilter(this);
    // Hidden alternative list. ListBox1ItemClick expects each item to carry its kind in UserRole
    // and its path in UserRole + 1.
    ListBox1 = new QListWidget(PanelBrowser);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->hide();
    lists->addWidget(StringGrid1);
    lists->addWidget(ListBox1);
    column->addWidget(PanelBrowser, 1);

    BottomBar = new QWidget(this);
    BottomBar->setObjectName(QStringLiteral("BottomBar"));
    BottomBar->setFixedHeight(52);
    auto* bottom = new QHBoxLayout(BottomBar);
    bottom->setContentsMargins(6, 4, 6, 4);
    ButtonGallery = MakeButton(QStringLiteral("Gallery"), BottomBar, "ButtonGallery");
    ButtonCamera = MakeButton(QStringLiteral("Camera"), BottomBar, "ButtonCamera");
    ButtonClose = MakeButton(QStringLiteral("[X] Close"), BottomBar, "ButtonClose");
    ButtonGallery->hide();
    bottom->addWidget(ButtonGallery);
    bottom->addWidget(ButtonCamera);
    bottom->addStretch(1);
    bottom->addWidget(ButtonClose);
    for (auto* b : BottomBar->findChildren<QPushButton*>())
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    column->addWidget(BottomBar);

    AniIndicator1 = new QProgressBar(this);
    AniIndicator1->setObjectName(QStringLiteral("AniIndicator1"));
    // A range of 0..0 turns the bar into an endless busy indicator.
    AniIndicator1->setRange(0, 0);
    AniIndicator1->setTextVisible(false);
    AniIndicator1->setEnabled(false);
    AniIndicator1->hide();

    ProgressPaste = new QProgressBar(this);
    ProgressPaste->setObjectName(QStringLiteral("ProgressPaste"));
    // Progress is counted in thousandths and filled from the paste job's fraction.
    ProgressPaste->setRange(0, 1000);
    ProgressPaste->setAlignment(Qt::AlignCenter);
    ProgressPaste->hide();
    PasteTimer = new QTimer(this);
    // While a paste runs, only this timer, not the worker thread, touches widgets.
    PasteTimer->setInterval(50);
    connect(PasteTimer, &QTimer::timeout, this, [this] { PasteTimerTimer(); });

    // The panels must exist before the connections below, which use their buttons.
    BuildPanels();
    BuildPicturePanel();

    connect(ButtonParent, &QPushButton::clicked, this, [this] { ButtonParentClick(); });
    connect(ButtonRoot, &QPushButton::clicked, this, [this] { ButtonRootClick(); });
    connect(ButtonMusicFolder, &QPushButton::clicked, this, [this] { ButtonMusicFolderClick(); });
    connect(ButtonDownload, &QPushButton::clicked, this, [this] { ButtonDownloadClick(); });
    connect(ButtonSDcard, &QPushButton::clicked, this, [this] { ButtonSDcardClick(); });
    connect(ButtonInternal, &QPushButton::clicked, this, [this] { ButtonInternalClick(); });
    connect(ButtonExternal, &QPushButton::clicked, this, [this] { ButtonExternalClick(); });
    connect(ComboSongList, &QComboBox::currentIndexChanged, this,
            [this] { ComboSonglistChange(); });
    connect(ButtonSelection, &QPushButton::clicked, this, [this] { ButtonSelectionClick(); });
    connect(ButtonNewFolder, &QPushButton::clicked, this, [this] { ButtonNewFolderClick(); });
    connect(ButtonDelete, &QPushButton::clicked, this, [this] { ButtonDeleteClick(); });
    // Cut and Copy share one handler; the button passed in carries the tag that tells them apart.
    connect(ButtonCut, &QPushButton::clicked, this, [this] { ButtonCutOrCopyClick(ButtonCut); });
    connect(ButtonCopy, &QPushButton::clicked, this, [this] { ButtonCutOrCopyClick(ButtonCopy); });
    connect(ButtonPaste, &QPushButton::clicked, this, [this] { ButtonPasteClick(); });
    connect(ButtonSelect, &QPushButton::clicked, this, [this] { ButtonSelectClick(); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { ButtonCancelClick(); });
    connect(ButtonClose, &QPushButton::clicked, this, [this] { ButtonCloseClick(); });
    connect(ButtonGallery, &QPushButton::clicked, this, [this] { ButtonGalleryClick(); });
    connect(ButtonCamera, &QPushButton::clicked, this, [this] { ButtonCameraClick(); });
    connect(LabelInfo2, &TLabel::clicked, this, [this] { LabelInfo2Click(); });
    connect(ButtonCloseClip, &QPushButton::clicked, this, [this] { ButtonCloseClipClick(); });
    connect(ButtonDeleteClip, &QPushButton::clicked, this, [this] { ButtonDeleteClipClick(); });
    // Qt delivers (row, column), while the handler takes (column, row).
    connect(StringGrid1, &QTableWidget::cellClicked, this,
            [this](int row, int col) { StringGrid1CellClick(col, row); });
    connect(ListBox1, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { ListBox1ItemClick(item); });
    connect(ButtonCutImage, &QPushButton::clicked, this, [this] { ButtonCutImageClick(); });
    connect(TrackBarContrast, &QSlider::valueChanged, this, [this] { TrackBarContrastChange(); });
    connect(ButtonRestoreContrast, &QPushButton::clicked, this,
            [this] { ButtonRestoreContrastClick(); });
    connect(ButtonApplyContrast, &QPushButton::clicked, this,
            [this] { ButtonApplyContrastClick(); });
    connect(ButtonSaveImage, &QPushButton::clicked, this, [this] { ButtonSaveImageClick(); });
    connect(ButtonCancelImg, &QPushButton::clicked, this, [this] { ButtonCancelImgClick(); });

    // Places the overlays for the starting size; resizeEvent places them again on every later
    // resize.
    PlaceOverlays();
}

TFormBrowserIos::~TFormBrowserIos() {
    // A paste still running gives up its file (removed again) and the rest.
    if (pasteWorker_.joinable()) {
        // Stop comes before join, so the worker ends early instead of holding up destruction until
        // the whole list is written. paste_ is a member, so it is destroyed after this body and
        // outlives the joined thread.
        paste_->Stop();
        pasteWorker_.join();
    }
}

void TFormBrowserIos::BuildTopBar() {
    TopBar = new QWidget(this);
    TopBar->setObjectName(QStringLiteral("TopBar"));
    TopBar->setFixedHeight(48);
    auto* bar = new QHBoxLayout(TopBar);
    bar->setContentsMargins(4, 4, 4, 4);
    bar->setSpacing(3);
    ButtonParent = MakeButton(QStringLiteral("<---"), TopBar, "ButtonParent");
    ButtonRoot = MakeButton(QStringLiteral("Root Folders"), TopBar, "ButtonRoot");
    ButtonMusicFolder = MakeButton(QStringLiteral("Music Folder"), TopBar, "ButtonMusicFolder");
    ButtonDownload = MakeButton(QStringLiteral("Download Folder"), TopBar, "ButtonDownload");
    ButtonSDcard = MakeButton(QStringLiteral("SD Card"), TopBar, "ButtonSDcard");
    ButtonInternal = MakeButton(QStringLiteral("Internal SD"), TopBar, "ButtonInternal");
    ButtonExternal = MakeButton(QStringLiteral("External SD"), TopBar, "ButtonExternal");
    ButtonSelection = new SelectionButton(this, TopBar);
    ButtonNewFolder = MakeButton(QStringLiteral("+Folder"), TopBar, "ButtonNewFolder");
    ButtonDelete = MakeButton(QStringLiteral("Delete"), TopBar, "ButtonDelete");
    ButtonCut = MakeButton(QStringLiteral("Cut"), TopBar, "ButtonCut");
    ButtonCopy = MakeButton(QStringLiteral("Copy"), TopBar, "ButtonCopy");
    ButtonPaste = MakeButton(QStringLiteral("Paste"), TopBar, "ButtonPaste");
    ButtonSelect = MakeButton(QStringLiteral("Folder to Songlist"), TopBar, "ButtonSelect");
    // ButtonCutOrCopyClick reads this tag: 1 means cut, 0 means copy.
    ButtonCut->setProperty("tag", 1);
    ButtonCopy->setProperty("tag", 0);
    // The shortcut folder buttons and the selection-mode actions start hidden; ShowFolderButtons,
    // ShowSdCardButtons and selection mode reveal them.
    for (QPushButton* hidden : {ButtonMusicFolder, ButtonDownload, ButtonSDcard, ButtonInternal,
                                ButtonExternal, ButtonDelete, ButtonCut, ButtonCopy, ButtonPaste})
        hidden->hide();
    for (QWidget* w :
         {static_cast<QWidget*>(ButtonParent), static_cast<QWidget*>(ButtonRoot),
          static_cast<QWidget*>(ButtonMusicFolder), static_cast<QWidget*>(ButtonDownload),
          static_cast<QWidget*>(ButtonSDcard), static_cast<QWidget*>(ButtonInternal),
          static_cast<QWidget*>(ButtonExternal), static_cast<QWidget*>(ButtonSelection),
          static_cast<QWidget*>(ButtonNewFolder), static_cast<QWidget*>(ButtonDelete),
          static_cast<QWidget*>(ButtonCut), static_cast<QWidget*>(ButtonCopy),
          static_cast<QWidget*>(ButtonPaste)})
        bar->addWidget(w);
    // The stretch pushes ButtonSelect to the right end of the bar.
    bar->addStretch(1);
    bar->addWidget(ButtonSelect);
    // The buttons fill the bar's height, so a scaled bar gives taller buttons.
    for (auto* b : TopBar->findChildren<QPushButton*>())
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // Must run after every bar button exists; SetCaptions runs it again whenever captions change.
    FitBarButtons(TopBar);
    TopBar->setAutoFillBackground(true);
    QPalette pal = TopBar->palette();
    pal.setColor(QPalette::Window, QColor(0x2A, 0x2A, 0x30));
    TopBar->setPalette(pal);
}

void TFormBrowserIos::BuildPanels() {
    // Song-list bar, laid over the top bar.
    PanelSaveto = new QWidget(this);
    // Kept out of the layout: PlaceOverlays lays it over the top bar, 72 pixels taller while the
    // name editor shows.
    PanelSaveto->setObjectName(QStringLiteral("PanelSaveto"));
    PanelSaveto->setAutoFillBackground(true);
    auto* saveto = new QVBoxLayout(PanelSaveto);
    saveto->setContentsMargins(4, 4, 4, 4);
    auto* saveRow = new QHBoxLayout;
    saveRow->addWidget(new QLabel(QStringLiteral("Assign this folder to songlist :"), PanelSaveto));
    ComboSongList = new QComboBox(PanelSaveto);
    ComboSongList->setObjectName(QStringLiteral("ComboSongList"));
    saveRow->addWidget(ComboSongList, 1);
    ButtonCancel = MakeButton(QStringLiteral("Cancel"), PanelSaveto, "ButtonCancel");
    ButtonSave = MakeButton(QStringLiteral("YES"), PanelSaveto, "ButtonSave");
    saveRow->addWidget(ButtonCancel);
    saveRow->addWidget(ButtonSave);
    saveto->addLayout(saveRow);
    PanelEditNameList = new QWidget(PanelSaveto);
    PanelEditNameList->setObjectName(QStringLiteral("PanelEditNameList"));
    auto* nameList = new QGridLayout(PanelEditNameList);
    nameList->addWidget(new QLabel(QStringLiteral("Songlist name:"), PanelEditNameList), 0, 0);
    nameList->addWidget(new QLineEdit(PanelEditNameList), 0, 1, 1, 3);
    int col = 0;
    for (const char* box : {"Stop song", "Random Next", "Melody off", "Song Loop"})
        nameList->addWidget(new QCheckBox(QString::fromLatin1(box), PanelEditNameList), 1, col++);
    saveto->addWidget(PanelEditNameList);
    PanelEditNameList->hide();
    PanelSaveto->hide();

    // Clipboard panel.
    PanelClipBoard = new QWidget(this);
    PanelClipBoard->setObjectName(QStringLiteral("PanelClipBoard"));
    PanelClipBoard->setAutoFillBackground(true);
    auto* clip = new QVBoxLayout(PanelClipBoard);
    auto* clipTitle = new QLabel(QStringLiteral("Clipboard file list"), PanelClipBoard);
    clipTitle->setAlignment(Qt::AlignCenter);
    clip->addWidget(clipTitle);
    ListBoxClipBoard = new QListWidget(PanelClipBoard);
    ListBoxClipBoard->setObjectName(QStringLiteral("ListBoxClipBoard"));
    clip->addWidget(ListBoxClipBoard, 1);
    auto* clipButtons = new QHBoxLayout;
    ButtonCloseClip = MakeButton(QStringLiteral("[X] Close"), PanelClipBoard, "ButtonCloseClip");
    ButtonDeleteClip = MakeButton(QStringLiteral("Clear List"), PanelClipBoard, "ButtonDeleteClip");
    clipButtons->addWidget(ButtonDeleteClip);
    clipButtons->addStretch(1);
    clipButtons->addWidget(ButtonCloseClip);
    clip->addLayout(clipButtons);
    PanelClipBoard->hide();
}

void TFormBrowserIos::BuildPicturePanel() {
    PanelPic = new QWidget(this);
    PanelPic->setObjectName(QStringLiteral("PanelPic"));
    PanelPic->setAutoFillBackground(true);
    QPalette pal = PanelPic->palette();
    pal.setColor(QPalette::Window, QColor(0x20, 0x20, 0x24));
    PanelPic->setPalette(pal);

    auto* panel1 = new QWidget(PanelPic);
    panel1->setObjectName(QStringLiteral("Panel1"));
    auto* top = new QHBoxLayout(panel1);
    top->setContentsMargins(4, 4, 4, 4);
    ButtonCancelImg = MakeButton(QStringLiteral("[X] Close"), panel1, "ButtonCancelImg");
    ButtonCancelImg->setFixedWidth(81);
    EditImageName = new QLineEdit(panel1);
    EditImageName->setObjectName(QStringLiteral("EditImageName"));
    ButtonSaveImage = MakeButton(QStringLiteral("Save"), panel1, "ButtonSaveImage");
    ButtonSaveImage->setFixedWidth(81);
    top->addWidget(ButtonCancelImg);
    top->addWidget(EditImageName, 1);
    top->addWidget(ButtonSaveImage);

    LayoutMiddle = new QWidget(PanelPic);
    LayoutMiddle->setObjectName(QStringLiteral("LayoutMiddle"));
    Image1 = new PictureView(LayoutMiddle);
    // TakePictureProportions records this picture's aspect. The fixed geometry set next holds
    // until PlaceOverlays sizes LayoutMiddle and FitImage refits Image1.
    Image1->SetPicture(PlaceholderPicture());
    TakePictureProportions();
    Image1->setGeometry(0, 0, 493, 522);
    // A child of Image1, so its geometry is in Image1's coordinates, which is what CropSourceRect
    // expects; it starts with a 20-pixel margin on every side (493 − 40 = 453, 522 − 40 = 482).
    Selection1 = new CropSelection(Image1);
    Selection1->setGeometry(20, 20, 453, 482);

    auto* layout1 = new QWidget(PanelPic);
    layout1->setObjectName(QStringLiteral("Layout1"));
    auto* bottom = new QHBoxLayout(layout1);
    bottom->setContentsMargins(4, 4, 4, 4);
    ButtonCutImage = MakeButton(QStringLiteral("Crop"), layout1, "ButtonCutImage");
    ButtonCutImage->setFixedWidth(65);
    auto* sliderBox = new QVBoxLayout;
    auto* contrastLabel = new QLabel(QStringLiteral("Contrast"), layout1);
    contrastLabel->setStyleSheet(QStringLiteral("color: #E0E0E0;"));
    sliderBox->addWidget(contrastLabel);
    TrackBarContrast = new QSlider(Qt::Horizontal, layout1);
    TrackBarContrast->setObjectName(QStringLiteral("TrackBarContrast"));
    TrackBarContrast->setRange(10, 200); // hundredths: 0.1 .. 2.0
    TrackBarContrast->setValue(100);
    sliderBox->addWidget(TrackBarContrast);
    ButtonApplyContrast = MakeButton(QStringLiteral("Apply"), layout1, "ButtonApplyContrast");
    ButtonApplyContrast->setFixedWidth(65);
    ButtonRestoreContrast = MakeButton(QStringLiteral("Init"), layout1, "ButtonRestoreContrast");
    ButtonRestoreContrast->setFixedSize(48, 48);
    bottom->addWidget(ButtonCutImage);
    bottom->addLayout(sliderBox, 1);
    bottom->addWidget(ButtonApplyContrast);
    bottom->addWidget(ButtonRestoreContrast);
    PanelPic->hide();
}

QWidget* TFormBrowserIos::MainWindow() const {
    // FormMain is used only when MainForm is unset. Either may be null, and callers test the
    // result.
    if (MainForm != nullptr) return MainForm;
    return FormMain;
}

const QImage* TFormBrowserIos::GetImage(std::u16string_view AImageName) const {
    // May return null; a row whose icon is null is drawn without one.
    return Icons.image(AImageName);
}

// ----- Showing, closing, resizing ------------------------------------------------------

void TFormBrowserIos::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only a show the program asks for runs FormShow; a spontaneous show from the window system
    // does not list the folder again.
    if (!event->spontaneous()) FormShow();
}

void TFormBrowserIos::closeEvent(QCloseEvent* event) {
    if (Pasting) {
        event->ignore(); // the window shows the paste until its end
        return;
    }
    FormClose();
    QWidget::closeEvent(event);
}

void TFormBrowserIos::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FormResize();
}

bool TFormBrowserIos::eventFilter(QObject* watched, QEvent* event) {
    // Keeps the single column 20 pixels narrower than the grid, never below 0.
    if (watched == StringGrid1 && event->type() == QEvent::Resize)
        StringGrid1->setColumnWidth(0, std::max(0, StringGrid1->width() - 20));
    return QWidget::eventFilter(watched, event);
}

void TFormBrowserIos::FormShow() {
    // The mode is always set to extra-file here, so the mode test below always holds in this
    // method.
    BROWSER_MODE = BMT_ExtraFile;
    ButtonGallery->setVisible(GalleryButtonVisible);
    // Blocks RowClicked from opening a row while this first listing is built.
    LoadingForm = true;
    // Icons are fetched again on every showing; any of them may be null.
    BitmapFolder = GetImage(icon::Folder);
    BitmapFile = GetImage(icon::File);
    BitmapFilePlayable = GetImage(icon::FilePlayable);
    BitmapFileImage = GetImage(icon::Image);
    BtimapFilePdf = GetImage(icon::Pdf);
    BtimapFileTxt = GetImage(icon::Txt);
    BtimapFileYTB = GetImage(icon::Ytb);
    BtimapFileVideo = GetImage(icon::Video);
    BtimapFileZip = GetImage(icon::Zip);
    BtimapFileDoc = GetImage(icon::Doc);
    BtimapFileHtml = GetImage(icon::Html);
    if (BROWSER_MODE == BMT_ExtraFile) {
        ButtonSelect->setText(Q(MsgCancel));
        ButtonMusicFolder->setText(Q(MsgGalleryFolder));
    }
    SetCaptions();
    PanelSaveto->hide();
    PanelEditNameList->hide();
    ListBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScaleBars();
    // Selection mode survives between showings through the shared flag, so its buttons follow it.
    ButtonDelete->setVisible(SelectionMode);
    ButtonCut->setVisible(SelectionMode);
    ButtonCopy->setVisible(SelectionMode);
    // The main window hides while the browser shows, and FormClose shows it again.
    if (QWidget* main = MainWindow()) main->hide();
    if (CurrentPath.empty()) {
        ButtonGalleryClick();
        // The first showing of a run has no folder shown last: it starts at
        // the root folder, with nothing to report missing.
        CurrentPath = std::u16string(1, u'/');
    }
    // ClearList true empties ListBox1 before the new rows are added.
    TotalWork(CurrentPath, true);
    LoadingForm = false;
}

void TFormBrowserIos::FormClose() {
    ListBox1->clear();
    if (QWidget* main = MainWindow()) main->show();
}

void TFormBrowserIos::FormResize() {
    StringGrid1->setColumnWidth(0, std::max(0, StringGrid1->width() - 20));
    PlaceOverlays();
    // The crop rectangle starts again from the whole picture less its margins.
    Selection1->setGeometry(Image1->rect().adjusted(20, 20, -20, -20));
    // Hiding and showing again repaints the selection at its new place.
    RefreshControl(Selection1);
}

void TFormBrowserIos::PlaceOverlays() {
    const int w = width(), h = height();
    const int barHeight = TopBar->height();
    // Covers exactly the top bar, plus 72 pixels while the name-list editor is visible.
    PanelSaveto->setGeometry(0, 0, w, PanelEditNameList->isHidden() ? barHeight : barHeight + 72);
    PanelSaveto->raise();
    AniIndicator1->setGeometry((w - 160) / 2, (h - 16) / 2, 160, 16);
    AniIndicator1->raise();
    // Up to 400 pixels wide, keeping 20 pixels free on each side of a narrow window; for example,
    // a 300-wide window gives 260.
    const int pw = std::max(0, std::min(w - 40, 400));
    ProgressPaste->setGeometry((w - pw) / 2, (h - 28) / 2, pw, 28);
    ProgressPaste->raise();
    // At most 440 by 420 and centred; smaller windows keep 20 pixels free on each side and 40
    // above and below.
    const int cw = std::min(w - 40, 440), ch = std::min(h - 80, 420);
    PanelClipBoard->setGeometry((w - cw) / 2, (h - ch) / 2, cw, ch);
    PanelClipBoard->raise();
    // Covers the whole window: a 65-pixel top strip, a 73-pixel bottom strip, and LayoutMiddle in
    // between.
    PanelPic->setGeometry(0, 0, w, h);
    PanelPic->raise();
    if (auto* panel1 = PanelPic->findChild<QWidget*>(QStringLiteral("Panel1")))
        panel1->setGeometry(0, 0, w, 65);
    if (auto* layout1 = PanelPic->findChild<QWidget*>(QStringLiteral("Layout1")))
        layout1->setGeometry(0, h - 73, w, 73);
    LayoutMiddle->setGeometry(0, 65, w, std::max(0, h - 65 - 73));
    // Image1 is refitted whenever LayoutMiddle changes size.
    FitImage();
}

void TFormBrowserIos::FitImage() {
    const QSizeF room(LayoutMiddle->size());
    // Does nothing until a picture aspect is known or while LayoutMiddle has no area.
    if (room.isEmpty() || ImageAspect <= 0) return;
    // Builds a size with the picture's aspect and fits it to the room. Example: aspect 0.75 in a
    // 493x522 room gives 391.5x522, placed at x = 50 and width 391 after truncation.
    const QSizeF fitted = QSizeF(ImageAspect * 1000.0, 1000.0).scaled(room, Qt::KeepAspectRatio);
    Image1->setGeometry(static_cast<int>((room.width() - fitted.width()) / 2),
                        static_cast<int>((room.height() - fitted.height()) / 2),
                        static_cast<int>(fitted.width()), static_cast<int>(fitted.height()));
}

// Forces the control to repaint, and for item views also the viewport where the rows are drawn.
void TFormBrowserIos::RefreshControl(QWidget* Control) {
    Control->hide();
    Control->show();
    Control->update();
    if (auto* view = qobject_cast<QAbstractItemView*>(Control)) view->viewport()->update();
}

void TFormBrowserIos::SetCaptions() {
    ButtonSave->setText(Q(MsgYes));
    ButtonCancel->setText(Q(MsgCancel));
    ButtonRoot->setText(Q(MsgRootFolders));
    ButtonDownload->setText(Q(MsgDownloadFolder));
    ButtonExternal->setText(Q(MsgExternalSD));
    ButtonInternal->setText(Q(MsgInternalSD));
    // New captions change widths, so the button minimums are computed again.
    FitBarButtons(TopBar);
}

void TFormBrowserIos::ScaleBars() {
    // Falls back to the primary screen, then to 800x480, so BarScale always gets a size.
    QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    const QSize size = s != nullptr ? s->geometry().size() : QSize(800, 480);
    BarScaleUsed = BarScale(size.width(), size.height());
    // Base heights 48 and 52 are scaled and rounded; a scale of 1.5 gives 72 and 78.
    TopBar->setFixedHeight(static_cast<int>(std::lround(48 * BarScaleUsed)));
    BottomBar->setFixedHeight(static_cast<int>(std::lround(52 * BarScaleUsed)));
}

// ----- Listing --------------------------------------------------------------------------

void TFormBrowserIos::TotalWork(std::u16string Path, bool ClearList) {
    LabelInfo->setText(Q(MsgScanning));
    AniIndicator1->setEnabled(true);
    AniIndicator1->show();
    AniIndicator1->raise();
    Scanning = true;
    // Lets the busy indicator and the scanning message paint before the read, which may be slow.
    PaintPending();

    if (!FolderExists(Path)) {
        Notice(QStringLiteral("Directory \"") + Shown(Path) + QStringLiteral("\" doesn 't exist"));
        // A missing folder other than the root falls back to a root listing, which re-enters
        // TotalWork. A missing root ends in an empty listing with no second notice.
        if (Path != u"/") {
            ButtonRootClick();
            return;
        }
        ListingFailed(Path, false);
        return;
    }
    LabelPath->setText(Shown(Path));

    // Both lists are read before any row changes, so a folder that cannot be
    // read leaves no half-built list behind.
    std::vector<std::u16string> folders;
    std::vector<std::u16string> files;
    try {
        Log(u"get folders srtart");
        folders = ListSubfolders(Path);
        Log(u"get folders end");
        SortWith(folders, CompareFolderNames);
        const std::u16string masks = FileMasksFor(BROWSER_MODE);
        // Modes with no file masks list folders only.
        if (!masks.empty()) files = GetFilesFiltered(Path, masks);
        // A folder named like a picture or a document is listed as a folder
        // only: as a file row it could be cut and pasted whole.
        std::erase_if(files, [](const std::u16string& file) { return FolderExists(file); });
        Log(u"start_add to array files");
        SortWith(files, CompareFileNames);
        Log(u"end to array files");
    } catch (const std::exception&) {
        ListingFailed(Path, true);
        return;
    }

    // ClearList concerns only ListBox1; browserItem is rebuilt on every listing, with folders
    // added ClearFirst and files appended after them.
    if (ClearList) {
        Log(u"startclear");
        ListBox1->clear();
        Log(u"stopclear");
    }
    Log(u"start_add to array folders");
    AddItems(folders, true, true);
    Log(u"stop_add to array folders");
    AddItems(files, false, false);
    Log(u"Start_strg");
    FillGrid();
    Log(u"end_strg");
    FilesFound = static_cast<std::int32_t>(files.size());
    AniIndicator1->setEnabled(false);
    AniIndicator1->hide();
    Scanning = false;
    // The message counts files only, never folders.
    if (FilesFound > 0) {
        LabelInfo->setStyleSheet(QStringLiteral("color: #FFFFFF; font-weight: bold;"));
        LabelInfo->setText(Q(MsgFound) + QString::number(FilesFound) +
                           QStringLiteral(" media files"));
        LogInt64(u"total files", FilesFound);
    } else {
        LabelInfo->setStyleSheet(QStringLiteral("color: #FF0000; font-weight: bold;"));
        LabelInfo->setText(Q(MsgNoCompatibleFiles));
        Log(u"no found");
    }
    StringGrid1->viewport()->update();
}

// A folder that cannot be read: say so and show it empty, so the window
// does not stay in its scanning state with rows that belong elsewhere.
void TFormBrowserIos::ListingFailed(const std::u16string& Path, bool report) {
    if (report) Notice(Q(MsgCannotListFolder) + Shown(Path));
    LabelPath->setText(Shown(Path));
    // Rows are dropped and the grid emptied, so no row of the folder shown before can still be
    // clicked.
    browserItem.clear();
    FillGrid();
    FilesFound = 0;
    AniIndicator1->setEnabled(false);
    AniIndicator1->hide();
    Scanning = false;
    LabelInfo->setStyleSheet(QStringLiteral("color: #FF0000; font-weight: bold;"));
    LabelInfo->setText(Q(MsgNoCompatibleFiles));
}

void TFormBrowserIos::AddItems(const std::vector<std::u16string>& Paths, bool IsFolder,
                               bool ClearFirst) {
    AddRows(browserItem, Paths, IsFolder, ClearFirst, BROWSER_MODE);
}

void TFormBrowserIos::FillGrid() {
    LogInt64(u"po strlen", static_cast<std::int64_t>(browserItem.size()));
    StringGrid1->verticalHeader()->setDefaultSectionSize(44);
    StringGrid1->clearSelection();
    // Clearing the current cell and the selection keeps a row index from the previous folder from
    // carrying over.
    StringGrid1->setCurrentCell(-1, -1);
    StringGrid1->scrollToTop();
    // Only the row count is set; painting reads browserItem by index.
    StringGrid1->setRowCount(static_cast<int>(browserItem.size()));
    StringGrid1->viewport()->update();
}

// ----- Row drawing ----------------------------------------------------------------------

void TFormBrowserIos::StringGrid1DrawColumnCell(QPainter& Canvas, const QRectF& Bounds, int Row) {
    // Nothing is drawn while a listing runs, because browserItem may be only partly rebuilt.
    if (Scanning) return;
    Canvas.save();
    // The guard restores the painter on every return below, the out-of-range case included.
    struct Restore {
        QPainter& p;
        ~Restore() { p.restore(); }
    } restore{Canvas};

    QFont font = Canvas.font();
    font.setPixelSize(16);
    font.setBold(false);
    font.setItalic(false);
    Canvas.setFont(font);
    if (Row < 0 || static_cast<std::size_t>(Row) >= browserItem.size()) return;
    const TbrowserElement& row = browserItem[static_cast<std::size_t>(Row)];

    const RowLook look = LookOfRow(BROWSER_MODE, row.isFolder, row.title);
    QRectF iconRect, textRect;
    // Folder icons sit at the left edge with text at 34 pixels; file icons are indented 20 pixels
    // with text at 48.
    if (row.isFolder) {
        iconRect = QRectF(Bounds.left(), Bounds.top(), 32, Bounds.height());
        textRect = Bounds.adjusted(34, 0, 0, 0);
    } else {
        iconRect = QRectF(Bounds.left() + 20, Bounds.top(), 32, Bounds.height());
        textRect = Bounds.adjusted(48, 0, 0, 0);
    }
    // The name reads on the list's own colours, light or dark.
    const QPalette& pal = StringGrid1->palette();
    const auto onList = [&pal](std::uint32_t argb) {
        return QColor::fromRgba(
            ColourOnList(argb, pal.color(QPalette::Base).rgba(), pal.color(QPalette::Text).rgba()));
    };
    QColor colour = onList(look.colour);
    // A selected row gets a quarter-opacity red wash behind its text, and its text turns that red.
    if (row.isSelected) {
        colour = onList(0xFFFF0000);
        Canvas.setOpacity(0.25);
        Canvas.fillRect(textRect, colour);
        Canvas.setOpacity(1.0);
    }
    // These two arrays must stay in the same order: the icon name chosen by LookOfRow is found in
    // names, and the image at the same index is drawn.
    const QImage* const refs[] = {BitmapFolder,  BitmapFile,    BitmapFilePlayable, BitmapFileImage,
                                  BtimapFilePdf, BtimapFileTxt, BtimapFileYTB,      BtimapFileVideo,
                                  BtimapFileZip, BtimapFileDoc, BtimapFileHtml};
    const std::u16string_view names[] = {icon::Folder, icon::File, icon::FilePlayable, icon::Image,
                                         icon::Pdf,    icon::Txt,  icon::Ytb,          icon::Video,
                                         icon::Zip,    icon::Doc,  icon::Html};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (names[i] == look.icon && refs[i] != nullptr) {
            Canvas.setRenderHint(QPainter::SmoothPixmapTransform);
            Canvas.drawImage(iconRect, *refs[i]);
            break;
        }
    }
    Canvas.setPen(colour);
    Canvas.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, Q(row.title));
}

// ----- Row clicks -----------------------------------------------------------------------

void TFormBrowserIos::StringGrid1Tap() {
    // In selection mode taps do nothing here; cell clicks handle selection.
    if (SelectionMode) return;
    LogInt(u"Tap string grid row", StringGrid1->currentRow());
    RowClicked(StringGrid1->currentRow());
}

void TFormBrowserIos::StringGrid1CellClick(int /*Column*/, int Row) {
    // In selection mode a cell click always toggles; outside it, a click opens a row only when
    // OpenOnCellClick is set.
    if (SelectionMode || OpenOnCellClick) RowClicked(Row);
}

void TFormBrowserIos::RowClicked(std::int32_t Row) {
    // The rows are being replaced while a listing or a paste runs.
    if (Scanning || Pasting) return;
    const bool inList = Row >= 0 && static_cast<std::size_t>(Row) < browserItem.size();
    // The highlight follows the click even when the row then opens.
    if (inList) StringGrid1->selectRow(Row);
    if (SelectionMode) {
        if (!inList) return;
        auto& row = browserItem[static_cast<std::size_t>(Row)];
        // Selecting a folder clears every other selection, so a folder is only ever selected
        // alone. Toggling a file clears selected folders but keeps other files.
        if (row.isFolder) {
            ResetSelection(Row);
        } else {
            for (auto& other : browserItem)
                if (other.isFolder) other.isSelected = false;
            row.isSelected = !row.isSelected;
        }
        RefreshControl(StringGrid1);
    } else if (Row >= 0 && !LoadingForm) {
        OpenRow(Row);
    }
}

void TFormBrowserIos::OpenRow(std::int32_t Row) {
    if (Row < 0 || static_cast<std::size_t>(Row) >= browserItem.size()) return;
    // A copy, because TotalWork below rebuilds browserItem.
    const TbrowserElement row = browserItem[static_cast<std::size_t>(Row)];
    if (row.isFolder) {
        CurrentPath = row.filename;
        if (FolderExists(CurrentPath)) {
            LogPair(u"clickOn_StringList", CurrentPath);
            TotalWork(CurrentPath, true);
        } else {
            Notice(Q(MsgFolderMissing));
        }
        return;
    }
    // Files open only in extra-file mode.
    if (BROWSER_MODE != BMT_ExtraFile) return;
    ExtraFile.set(row.filename);
    try {
        // HandsOnDirectly decides whether the file is also shown at once, through ShowAttachedFile
        // when set or else the main form. Either way the window then closes.
        if (HandsOnDirectly(row.filename)) {
            if (ShowAttachedFile)
                ShowAttachedFile(false, row.filename);
            else if (FormMain != nullptr)
                FormMain->resizePanelExtra(false, row.filename);
        }
        close();
    } catch (const std::exception&) {
        Notice(QStringLiteral("File Error!"));
    }
}

// ----- Navigation -----------------------------------------------------------------------

void TFormBrowserIos::ButtonRootClick() {
    CurrentPath = std::u16string(1, u'/');
    TotalWork(CurrentPath, true);
}

void TFormBrowserIos::ButtonParentClick() {
    // While the SD buttons show, the back button first returns to the folder buttons instead of
    // going up.
    if (!ButtonInternal->isHidden()) {
        ShowFolderButtons();
        return;
    }
    CurrentPath = ParentFolder(CurrentPath);
    TotalWork(CurrentPath, true);
}

void TFormBrowserIos::ButtonMusicFolderClick() {
    // On the desktop the music, camera and documents folders are all the
    // user's public folder.
    CurrentPath = SharedFolder();
    TotalWork(CurrentPath, true);
}

void TFormBrowserIos::ButtonDownloadClick() {
    CurrentPath = SharedFolder();
    TotalWork(CurrentPath, true);
}

void TFormBrowserIos::ButtonSDcardClick() {
    ShowSdCardButtons();
}

// These two methods swap the top bar between the shortcut folder buttons and the two SD buttons;
// ButtonParentClick checks ButtonInternal's visibility to tell which set shows.
void TFormBrowserIos::ShowFolderButtons() {
    ButtonRoot->show();
    ButtonMusicFolder->show();
    ButtonDownload->show();
    ButtonSDcard->setEnabled(true);
    ButtonExternal->hide();
    ButtonInternal->hide();
}

void TFormBrowserIos::ShowSdCardButtons() {
    ButtonRoot->hide();
    ButtonMusicFolder->hide();
    ButtonDownload->hide();
    ButtonSDcard->setEnabled(false);
    ButtonExternal->show();
    ButtonInternal->show();
}

void TFormBrowserIos::ButtonSelectClick() {
    // Folder and play modes ask which song list to assign; picture and extra-file modes just
    // close; any other mode does nothing.
    switch (BROWSER_MODE) {
    case BMT_Folder:
    case BMT_Play:
        PanelSaveto->show();
        PlaceOverlays();
        break;
    case BMT_PicCustom:
    case BMT_ExtraFile:
        close();
        break;
    default:
        break;
    }
}

void TFormBrowserIos::ButtonCancelClick() {
    PanelEditNameList->hide();
    PanelSaveto->hide();
}

void TFormBrowserIos::ButtonCloseClick() {
    close();
}

void TFormBrowserIos::ListBox1ItemClick(QListWidgetItem* Item) {
    if (Item == nullptr) return;
    const QString kind = Item->data(Qt::UserRole).toString();
    const std::u16string path = U(Item->data(Qt::UserRole + 1).toString());
    if (kind == QStringLiteral("folder")) {
        CurrentPath = path;
        if (FolderExists(CurrentPath)) {
            TotalWork(CurrentPath, true);
        } else {
            // takeItem hands the item over, so it is deleted here; a folder that vanished also
            // disappears from the list.
            delete ListBox1->takeItem(ListBox1->row(Item));
            Notice(Q(MsgFolderMissing));
        }
    } else if (kind == QStringLiteral("file") && BROWSER_MODE == BMT_ExtraFile) {
        ExtraFile.set(path);
        try {
            close();
        } catch (const std::exception&) {
            Notice(QStringLiteral("File Error!"));
        }
    }
}

// ----- Selection ------------------------------------------------------------------------

void TFormBrowserIos::ButtonSelectionClick() {
    SelectionMode = !SelectionMode;
    // Leaving selection mode clears every selection.
    if (!SelectionMode) ResetSelection(-1);
    ButtonDelete->setVisible(SelectionMode);
    ButtonCut->setVisible(SelectionMode);
    ButtonCopy->setVisible(SelectionMode);
    RefreshControl(StringGrid1);
    ButtonSelection->update();
}

void TFormBrowserIos::ButtonSelectionPaint(QPainter& Canvas, const QRectF& Rect) {
    const QRectF r = Rect.adjusted(2, 2, -2, -2);
    QFont font = Canvas.font();
    font.setPointSize(10);
    Canvas.setFont(font);
    Canvas.setOpacity(1.0);
    // Dark red with pale text when on, black with a red caption when off.
    Canvas.fillRect(r, QColor::fromRgba(SelectionMode ? 0xFF8B0000 : 0xFF000000));
    Canvas.setPen(QColor::fromRgba(SelectionMode ? 0xFFF0F8FF : 0xFFCD5C5C));
    Canvas.drawText(r, Qt::AlignCenter | Qt::TextWordWrap,
                    SelectionMode ? QStringLiteral("Selection Mode ON")
                                  : QStringLiteral("Selection Mode"));
}

std::int32_t TFormBrowserIos::CountSelected() const {
    return static_cast<std::int32_t>(std::count_if(browserItem.begin(), browserItem.end(),
                                                   [](const auto& r) { return r.isSelected; }));
}

// After a delete: selection mode ends and the folder is listed again.
void TFormBrowserIos::LeaveSelectionAndRelist() {
    SelectionMode = false;
    ButtonDelete->hide();
    ButtonCut->hide();
    ButtonCopy->hide();
    ButtonSelection->update();
    TotalWork(CurrentPath, false);
}

void TFormBrowserIos::ResetSelection(std::int32_t Index) {
    for (auto& row : browserItem)
        row.isSelected = false;
    // Clears all rows, then selects Index when it is in range; −1 or any out-of-range index only
    // clears.
    if (Index != -1 && Index >= 0 && static_cast<std::size_t>(Index) < browserItem.size())
        browserItem[static_cast<std::size_t>(Index)].isSelected = true;
}

// ----- New folder and delete ------------------------------------------------------------

void TFormBrowserIos::ButtonNewFolderClick() {
    const auto name = Dialogs::InputQuery(Q(MsgCreateFolder), Q(MsgFolderName), Q(MsgNewFolder));
    // A cancelled dialog gives no value, and nothing happens.
    if (!name) return;
    const std::u16string path = JoinPath(CurrentPath, U(*name));
    if (FolderExists(path)) {
        Notice(Q(MsgFolderExists));
        return;
    }
    // Success is judged by the folder existing afterwards, not by anything CreateFolders returns.
    CreateFolders(path);
    if (!FolderExists(path)) Notice(Q(MsgCreateFolderError) + QStringLiteral("\n\r") + Shown(path));
    TotalWork(CurrentPath, false);
}

void TFormBrowserIos::ButtonDeleteClick() {
    const std::int32_t n = CountSelected();
    if (n == 0) {
        Notice(Q(MsgSelectFileOrFolder));
        return;
    }
    // Selecting a folder clears all others (see RowClicked), so two or more selections are files
    // only, all deleted with DeleteOneFile.
    if (n >= 2) {
        Dialogs::ConfirmYesNo(Q(MsgConfirmDelete) + QString::number(n) + QStringLiteral(" files?"),
                              [this] { DeleteFilesConfirmed(); });
        return;
    }
    const auto it = std::find_if(browserItem.begin(), browserItem.end(),
                                 [](const auto& r) { return r.isSelected; });
    // The index is captured, not a reference: the confirmation runs later and re-checks it against
    // the list size.
    const auto index = static_cast<std::int32_t>(it - browserItem.begin());
    const TbrowserElement& row = *it;
    if (!row.isFolder) {
        Dialogs::ConfirmYesNo(Q(MsgConfirmDeleteFile) + QStringLiteral("\r") + Q(row.title),
                              [this, index] { DeleteFileConfirmed(index); });
    } else if (IsProtectedFolder(row.filename)) {
        Notice(Q(MsgCannotDeleteFolder));
    } else {
        Dialogs::ConfirmYesNo(Q(MsgConfirmDeleteFolder) + QStringLiteral("\r") + Q(row.title),
                              [this, index] { DeleteFolderConfirmed(index); });
    }
}

void TFormBrowserIos::DeleteFilesConfirmed() {
    for (const auto& row : browserItem) {
        if (!row.isSelected) continue;
        try {
            DeleteOneFile(row.filename);
        } catch (const std::filesystem::filesystem_error& e) {
            Notice(Q(row.title) + QStringLiteral("\r") + DeleteErrorText(e));
            // The first failure stops the loop: files before it are gone, later ones remain, and
            // selection mode stays on without a new listing.
            return;
        }
    }
    LeaveSelectionAndRelist();
}

void TFormBrowserIos::DeleteFileConfirmed(std::int32_t Index) {
    if (Index < 0 || static_cast<std::size_t>(Index) >= browserItem.size()) return;
    try {
        DeleteOneFile(browserItem[static_cast<std::size_t>(Index)].filename);
    } catch (const std::filesystem::filesystem_error& e) {
        Notice(DeleteErrorText(e));
        return;
    }
    LeaveSelectionAndRelist();
}

void TFormBrowserIos::DeleteFolderConfirmed(std::int32_t Index) {
    if (Index < 0 || static_cast<std::size_t>(Index) >= browserItem.size()) return;
    const std::u16string path = browserItem[static_cast<std::size_t>(Index)].filename;
    // Checked again when the confirmation runs, not only when it was asked.
    if (IsProtectedFolder(path)) return;
    try {
        DeleteFolderTree(path);
    } catch (const std::filesystem::filesystem_error& e) {
        Notice(DeleteErrorText(e));
        return;
    }
    LeaveSelectionAndRelist();
}

// ----- Cut, copy, clipboard, paste ----------------------------------------------------------

void TFormBrowserIos::ButtonCutOrCopyClick(QWidget* Sender) {
    if (Pasting) return;
    // Paste hides while the selection is checked and shows again only once something reaches the
    // clipboard.
    ButtonPaste->hide();
    CutMode = Sender != nullptr && Sender->property("tag").toInt() == 1;
    const std::int32_t n = CountSelected();
    if (n == 0) {
        Notice(Q(MsgSelectFile));
        return;
    }
    if (n == 1) {
        const auto it = std::find_if(browserItem.begin(), browserItem.end(),
                                     [](const auto& r) { return r.isSelected; });
        // A single folder is refused; several selections can only be files (see RowClicked).
        if (it->isFolder) {
            Notice(Q(MsgNoFolderCutCopy));
            return;
        }
        Log(u"copy1");
    }
    SelectionMode = false;
    ButtonPaste->show();
    ButtonDelete->hide();
    ButtonCut->hide();
    ButtonCopy->hide();
    RefreshControl(StringGrid1);
    RefreshControl(ButtonSelection);
    if (n == 1) Log(u"copy2");
    PrepareForCopyOrCut();
    if (n == 1) Log(u"copy3");
}

void TFormBrowserIos::PrepareForCopyOrCut() {
    Log(u"prepareForCopyOrCut1");
    // Any earlier clipboard content is replaced, and afterwards the rows are unselected so the
    // next selection starts empty.
    ClipboardFiles.clear();
    ClipboardFiles.reserve(static_cast<std::size_t>(CountSelected()));
    Log(u"prepareForCopyOrCut2");
    for (const auto& row : browserItem)
        if (row.isSelected) ClipboardFiles.push_back(row.filename);
    Log(u"prepareForCopyOrCut3");
    LabelInfo2->setText(QString::number(ClipboardFiles.size()) +
                        (CutMode ? QStringLiteral(" file/s in clipboard for cut/move")
                                 : QStringLiteral(" file/s in clipboard for copy")));
    LabelInfo2->show();
    Log(u"prepareForCopyOrCut3b");
    ResetSelection(-1);
    Log(u"prepareForCopyOrCut4");
}

void TFormBrowserIos::LabelInfo2Click() {
    ListBoxClipBoard->clear();
    QString documents = QString::fromStdString(DocumentsFolder());
    // Trailing slashes are dropped, though a lone '/' is kept, and every case-insensitive
    // occurrence of the folder is removed from each shown path. Example: '/home/u/Documents/'
    // becomes '/home/u/Documents', and '/home/u/Documents/a.jpg' shows as '/a.jpg'.
    while (documents.size() > 1 && documents.endsWith(u'/'))
        documents.chop(1);
    for (const auto& path : ClipboardFiles) {
        QString shown = Shown(path);
        if (!documents.isEmpty()) shown.remove(documents, Qt::CaseInsensitive);
        ListBoxClipBoard->addItem(shown);
    }
    PanelClipBoard->show();
    PanelClipBoard->raise();
    // The panels behind stay disabled until ButtonCloseClipClick, so rows cannot change while the
    // list is open.
    PanelTop->setEnabled(false);
    PanelBrowser->setEnabled(false);
}

void TFormBrowserIos::ButtonCloseClipClick() {
    PanelClipBoard->hide();
    PanelTop->setEnabled(true);
    PanelBrowser->setEnabled(true);
}

void TFormBrowserIos::ButtonDeleteClipClick() {
    if (Pasting) return;
    ListBoxClipBoard->clear();
    ClipboardFiles.clear();
    LabelInfo2->hide();
    ButtonPaste->hide();
}

void TFormBrowserIos::ButtonPasteClick() {
    if (Pasting) return;
    // The folder the user is asked about is the folder the files go to.
    const std::u16string target = CurrentPath;
    Dialogs::ConfirmYesNo(CutMode ? Q(MsgConfirmMove) : Q(MsgConfirmCopy),
                          [this, target] { PasteConfirmed(target); });
}

void TFormBrowserIos::PasteConfirmed(std::u16string TargetFolder) {
    // A second confirmation that arrives while a paste runs is dropped.
    if (Pasting) return;
    Pasting = true;
    // The paths and the mode are fixed when the paste starts: nothing handled
    // while it runs can shorten the list under it or redirect it. The files
    // are written on a worker, so that a long copy leaves the window
    // painting; its controls wait until the paste ends.
    paste_ = std::make_unique<PasteJob>(ClipboardFiles, std::move(TargetFolder), CutMode);
    waitingControls_.clear();
    // Each control's enabled state is remembered, so the end of the paste restores it exactly
    // instead of enabling a control that was already disabled.
    for (QWidget* w :
         {TopBar, PanelBrowser, BottomBar, PanelClipBoard, static_cast<QWidget*>(LabelInfo2)}) {
        waitingControls_.emplace_back(w, w->isEnabled());
        w->setEnabled(false);
    }
    ShowPasteProgress();
    ProgressPaste->show();
    ProgressPaste->raise();
    // The worker gets a raw pointer to the job, so paste_ is reset only after the thread is
    // joined, by the timer or the destructor.
    pasteWorker_ = std::thread([job = paste_.get()] { job->Run(); });
    PasteTimer->start();
}

void TFormBrowserIos::ShowPasteProgress() {
    const auto& paths = paste_->Paths();
    if (!paths.empty()) {
        // Clamped to the last index, so an index at or past the end still names the last file;
        // with 5 paths and Current 5 it shows file 5 of 5.
        const std::size_t current = std::min(paste_->Current(), paths.size() - 1);
        LabelInfo->setText(Shown(LastComponent(paths[current])));
        ProgressPaste->setFormat(
            Q(paste_->Moves() ? MsgMovingFile : MsgCopyingFile).arg(current + 1).arg(paths.size()) +
            QStringLiteral(" - %p%"));
    }
    // A fraction of 0..1 becomes 0..1000; for example, 0.4567 gives 457.
    ProgressPaste->setValue(static_cast<int>(std::lround(paste_->Fraction() * 1000)));
}

void TFormBrowserIos::PasteTimerTimer() {
    if (!paste_) return;
    ShowPasteProgress();
    if (!paste_->Finished()) return;
    PasteTimer->stop();
    // Reached only once the job reports it has finished.
    pasteWorker_.join();
    const bool move = paste_->Moves();
    const int moved = paste_->Done();
    const int failed = paste_->Failed();
    // The counts and mode are read out before the job is destroyed.
    paste_.reset();
    ProgressPaste->hide();
    for (const auto& [w, enabled] : waitingControls_)
        w->setEnabled(enabled);
    waitingControls_.clear();
    if (moved > 0) Notice(QString::number(moved) + Q(move ? MsgFilesMoved : MsgFilesCopied));
    if (failed > 0)
        Notice(QString::number(failed) + Q(move ? MsgFilesNotMoved : MsgFilesNotCopied));
    // The clipboard is emptied whatever the outcome, failed files included.
    ClipboardFiles.clear();
    Pasting = false;
    TotalWork(CurrentPath, false);
    RefreshControl(StringGrid1);
    ButtonPaste->hide();
    LabelInfo2->hide();
}

// ----- Picture panel --------------------------------------------------------------------------

double TFormBrowserIos::ContrastValue() const {
    // Slider units are hundredths: 150 gives 1.5.
    return TrackBarContrast->value() / 100.0;
}

void TFormBrowserIos::SetContrastValue(double value) {
    // Rounded to the nearest slider step; 1.0 gives 100.
    TrackBarContrast->setValue(static_cast<int>(std::lround(value * 100.0)));
}

void TFormBrowserIos::ButtonCutImageClick() {
    const QImage& picture = Image1->Picture();
    // Selection1's geometry is in Image1 coordinates and maps to picture pixels by picture size
    // over Image1 size; with Image1 at 391x522 over a 1200x1600 picture, x scales by about 3.07.
    const QRect source =
        CropSourceRect(picture.size(), QSizeF(Image1->size()), QRectF(Selection1->geometry()));
    const QImage cropped = CropPicture(picture, source);
    if (cropped.isNull()) return; // the selection misses the picture
    Image1->SetPicture(cropped);
    // The cropped picture has new proportions, so Image1 is refitted to them.
    TakePictureProportions();
    // After a crop, both the selection and the Crop button are hidden.
    Selection1->hide();
    ButtonCutImage->hide();
}

void TFormBrowserIos::TrackBarContrastChange() {
    const double v = ContrastValue();
    // At exactly 1.0 (slider 100) the preview turns off, and EffectContrast keeps the last other
    // value. While previewing, Crop is disabled, because the shown image is not yet the picture.
    if (v != 1.0) {
        EffectContrast = v;
        Image1->SetPreview(true, v);
        ButtonCutImage->setEnabled(false);
    } else {
        Image1->SetPreview(false, EffectContrast);
        ButtonCutImage->setEnabled(true);
    }
}

void TFormBrowserIos::ButtonRestoreContrastClick() {
    SetContrastValue(1.0);
}

void TFormBrowserIos::ButtonApplyContrastClick() {
    // Filters the stored picture itself with no brightness change, then resets the slider, whose
    // change turns the preview off.
    Image1->SetPicture(ContrastFilter(Image1->Picture(), EffectContrast, 0.0));
    SetContrastValue(1.0);
}

void TFormBrowserIos::Button2Click() {
    TakePictureProportions();
    SetContrastValue(1.0);
}

// The crop scales the selection by picture size / Image1 size on each axis,
// which only matches what the user sees while Image1 has the picture's own
// proportions; so Image1 takes them whenever its picture changes size.
void TFormBrowserIos::TakePictureProportions() {
    const QImage& picture = Image1->Picture();
    // An empty picture leaves the previous aspect in place.
    if (picture.height() <= 0 || picture.width() <= 0) return;
    // For example, 1200x1600 gives 0.75.
    ImageAspect = static_cast<double>(picture.width()) / picture.height();
    FitImage();
}

void TFormBrowserIos::ButtonSaveImageClick() {
    // The typed name gets .jpg appended and is saved in the folder being listed.
    const std::u16string path = JoinPath(CurrentPath, U(EditImageName->text()) + u".jpg");
    // NewOnly: an existing file of that name is never replaced.
    QFile file(Q(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        Notice(Q(MsgCannotSaveFile) + '"' + Q(path) + '"');
        return;
    }
    // The encoder does not look whether its writes went through (a full disk,
    // the file-size limit): the file's own error state tells.
    const bool encoded = Image1->Picture().save(&file, "JPG");
    if (!encoded || !file.flush() || file.error() != QFileDevice::NoError) {
        // QFile::remove() leaves a file alone once a write has failed.
        file.close();
        QFile::remove(file.fileName());
        Notice(Q(MsgCannotSaveFile) + '"' + Q(path) + '"');
        return;
    }
    file.close();
    // Only a complete save closes the panel and lists the folder again, so the new file appears.
    PanelPic->hide();
    TotalWork(CurrentPath, true);
}

void TFormBrowserIos::ButtonCancelImgClick() {
    PanelPic->hide();
}
