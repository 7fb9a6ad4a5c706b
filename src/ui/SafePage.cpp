/*
 * Lets an HTML page load pictures and style sheets only from regular files of bounded size, and
 * refuses pages that nest too deeply before they are parsed. SafePageDocument sends every resource
 * request through LoadPageResource and caches each result by kind and address while timing the
 * loading. TryPageLayout runs one full layout on a pool thread, subtracts the loading time from
 * the thread's processor time, and posts the verdict and the loaded resources back through the
 * event loop.
 */
#include "ui/SafePage.h"

#include "files/RegularFile.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThreadPool>

#include <ctime>
#include <filesystem>
#include <memory>

namespace {

// The processor time this thread has used, in milliseconds: what the page
// costs, whatever else the machine does meanwhile.
double ThreadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Seconds and nanoseconds combine into one value: 2 s and 500000 ns give 2000.5 ms.
    return now.tv_sec * 1000.0 + now.tv_nsec / 1.0e6;
}

// The file a resource's address names, as the system's bytes; empty for
// anything that is no local file.
std::string ResourceFile(const QUrl& url, const std::string& pageFolder) {
    QString path;
    // An address with no scheme is a path as written, possibly relative; file: addresses become
    // local paths; any other scheme is refused.
    if (url.scheme().isEmpty())
        path = url.path();
    else if (url.isLocalFile())
        path = url.toLocalFile();
    else
        return {};
    if (path.isEmpty()) return {};
    const std::string bytes = QFile::encodeName(path).toStdString();
    // A relative path resolves against the page's folder: pics/a.png in folder f gives
    // f/pics/a.png.
    if (bytes.front() == '/') return bytes;
    return pageFolder + '/' + bytes;
}

QImage NoPicture() {
    // A 1x1 transparent image stands in for a refused picture, so the document gets a value rather
    // than nothing.
    QImage none(1, 1, QImage::Format_ARGB32);
    none.fill(Qt::transparent);
    return none;
}

QVariant Refused(int type) {
    if (type == QTextDocument::ImageResource) return NoPicture();
    return QString();
}

} // namespace

bool PageNestsTooDeep(const QString& html) {
    static const QRegularExpression tag(
        QStringLiteral("<(/?)(table|ul|ol|dl|div|blockquote)(?=[\\s/>])"),
        QRegularExpression::CaseInsensitiveOption);
    int tables = 0;
    int blocks = 0;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto match = it.next();
        const bool closing = !match.capturedView(1).isEmpty();
        int& depth =
            match.capturedView(2).compare(u"table", Qt::CaseInsensitive) == 0 ? tables : blocks;
        if (closing) {
            // A closing tag never drives a depth below zero, so stray closing tags cannot buy
            // extra room for openings.
            if (depth > 0) --depth;
            continue;
        }
        ++depth;
        // Nine nested opening table tags make tables 9, which is above the limit of 8, so the page
        // is refused at once.
        if (tables > safepage::MostNestedTables || blocks > safepage::MostNestedBlocks) return true;
    }
    return false;
}

QVariant LoadPageResource(int type, const QUrl& url, const std::string& pageFolder) {
    if (type != QTextDocument::ImageResource && type != QTextDocument::StyleSheetResource)
        return Refused(type);
    const std::string file = ResourceFile(url, pageFolder);
    if (file.empty()) return Refused(type);
    // One byte more than allowed tells a file that is too big.
    const auto bytes = ReadRegularFile(std::filesystem::path(file), safepage::ResourceAtMost + 1);
    if (!bytes || static_cast<qint64>(bytes->size()) > safepage::ResourceAtMost)
        return Refused(type);
    const QByteArray data(reinterpret_cast<const char*>(bytes->data()),
                          static_cast<qsizetype>(bytes->size()));
    if (type == QTextDocument::StyleSheetResource) {
        auto utf8 = QStringDecoder(QStringDecoder::Utf8);
        QString css = utf8(data);
        // A sheet that is not valid UTF-8 is decoded again as Latin-1, which accepts every byte.
        if (utf8.hasError()) css = QString::fromLatin1(data);
        return css;
    }
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Only the header gives the size here, and the pixel count is multiplied in 64 bits, so 5000
    // by 4000 (20000000 pixels) is refused without ever being decoded.
    const QSize size = reader.size();
    if (!size.isValid() ||
        static_cast<qint64>(size.width()) * size.height() > safepage::PicturePixelsAtMost)
        return NoPicture();
    const QImage picture = reader.read();
    return picture.isNull() ? NoPicture() : picture;
}

SafePageDocument::SafePageDocument(std::string pageFolder, QObject* parent)
    : QTextDocument(parent), pageFolder_(std::move(pageFolder)) {}

QVariant SafePageDocument::loadResource(int type, const QUrl& name) {
    // One address may name a picture and a style sheet: each is its own.
    const QString key = QString::number(type) + u' ' + name.toString();
    if (const auto found = loaded_.constFind(key); found != loaded_.constEnd()) return *found;
    const double start = ThreadCpuMs();
    QVariant resource = LoadPageResource(type, name, pageFolder_);
    loaded_.insert(key, resource);
    // Only cache misses add to loadingMs_, so LoadingMs counts the reading and decoding this
    // document actually did.
    loadingMs_ += ThreadCpuMs() - start;
    return resource;
}

void TryPageLayout(QObject* context, const QString& html, const std::string& pageFolder,
                   const QFont& font, qreal width, std::function<void(PageTrial)> done) {
    const QPointer<QObject> receiver(context);
    QThreadPool::globalInstance()->start([=] {
        // Worker thread of the global pool.
        const double start = ThreadCpuMs();
        PageTrial trial;
        {
            // The document lives only inside this block, so it is destroyed on the worker before
            // the result is posted.
            SafePageDocument page(pageFolder);
            page.setDefaultFont(font);
            page.setHtml(html);
            page.setTextWidth(width);
            page.documentLayout()->documentSize(); // lays the whole page out
            trial.resources = page.Loaded();
            // The window reads no resource again: what counts is the page.
            trial.fits = ThreadCpuMs() - start - page.LoadingMs() <= safepage::LayoutBudgetMs;
        }
        // The result is queued to the application object, so done runs in that object's thread;
        // with no application instance, done is never called.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [receiver, done, trial] {
                    if (receiver) done(trial);
                },
                Qt::QueuedConnection);
    });
}
