// Showing an attached HTML page without letting it hurt the window. A page
// is only text, but what it names and how it nests is not: a picture at
// /dev/zero never ends, a pipe blocks in open(), a few kilobytes of nested
// tables take minutes to lay out and thousands of them overflow the stack.
// So every picture and style sheet the page names is read here, as a regular
// file of bounded size, or not at all; pages nested past what layout
// handles quickly are refused before anything parses them; and a page is
// laid out once on a worker thread first, so that one too slow to lay out is
// refused without the window ever waiting for it.
#pragma once

#include <QHash>
#include <QSizeF>
#include <QString>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <string>

namespace safepage {

// Tables inside tables: each level doubles the layout's work.
constexpr int MostNestedTables = 8;
// Lists, quotes and blocks inside each other.
constexpr int MostNestedBlocks = 64;
// What one picture or style sheet may be.
constexpr qint64 ResourceAtMost = 8 * 1024 * 1024;
constexpr qint64 PicturePixelsAtMost = 4096LL * 4096;
// The processor time one parse and layout of the page (its pictures and
// style sheets not counted: the window takes them from the worker) may take
// on the worker: the window then does the same in about as much.
constexpr int LayoutBudgetMs = 40;

} // namespace safepage

// Whether the page nests tables or blocks deeper than the limits above. The
// tags are counted as written (comments and scripts included), so a page is
// refused rather than ever laid out too deep.
bool PageNestsTooDeep(const QString& html);

// One resource a page in the folder `pageFolder` (the system's bytes) names:
// a picture as a QImage, a style sheet as a QString, read from a regular
// file of at most safepage::ResourceAtMost bytes without blocking. Anything
// else (another scheme, a pipe, a device, a folder, a file too big, a
// picture too large or broken) gives an empty picture or an empty style
// sheet, never nothing: given nothing, the text layer would open the file by
// name itself.
QVariant LoadPageResource(int type, const QUrl& url, const std::string& pageFolder);

// A document whose every resource comes through LoadPageResource (or from
// resources already loaded for it).
class SafePageDocument : public QTextDocument {
public:
    explicit SafePageDocument(std::string pageFolder, QObject* parent = nullptr);
    void SetPageFolder(std::string pageFolder) { pageFolder_ = std::move(pageFolder); }
    // Resources loaded before (by the trial layout); used in place of
    // reading their files again.
    void SetLoaded(QHash<QString, QVariant> loaded) { loaded_ = std::move(loaded); }
    const QHash<QString, QVariant>& Loaded() const { return loaded_; }
    // The processor time reading and decoding resources took on this
    // thread, in milliseconds.
    double LoadingMs() const { return loadingMs_; }

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    std::string pageFolder_;
    QHash<QString, QVariant> loaded_;
    double loadingMs_ = 0;
};

// The outcome of laying a page out on a worker thread.
struct PageTrial {
    bool fits = false; // parsed and laid out within the budget
    QHash<QString, QVariant>
        resources; // what its pictures and style sheets gave, by kind and address
};

// Parses and lays out the page at `width` on a thread of the global pool and
// hands the outcome to `done` on the thread that owns `context` (not called
// when `context` is gone by then).
void TryPageLayout(QObject* context, const QString& html, const std::string& pageFolder,
                   const QFont& font, qreal width, std::function<void(PageTrial)> done);
