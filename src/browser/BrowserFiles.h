// The file-system work of the browser: listing subfolders, creating,
// deleting, copying and moving, pasting on a worker thread, and the shared
// folder the navigation opens. Paths are path texts (catalogue/Utf.h): a name
// that is not valid UTF-8 keeps its bytes, so every operation reaches the
// very file its row was listed for. Copies and moves never replace an
// existing file. Failures raise std::filesystem::filesystem_error with the
// path and the system's reason.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Whether `path` names an existing folder (symbolic links followed).
bool FolderExists(std::u16string_view path);

// The full paths of the folders directly inside `folder` (links to folders
// count), in the order the system lists them.
std::vector<std::u16string> ListSubfolders(std::u16string_view folder);

// Creates `path` with any missing folders on the way. Reports nothing: the
// caller checks FolderExists afterwards.
void CreateFolders(std::u16string_view path);

// Deletes one file (or link); a folder is refused.
void DeleteOneFile(std::u16string_view path);

// Deletes a folder with everything in it. Links inside are removed, never
// followed; a link to a folder is removed itself, leaving its target alone.
void DeleteFolderTree(std::u16string_view path);

// How far a copy has come, and a request to give it up; shared between the
// thread that copies and the thread that watches.
struct CopyWatch {
    std::atomic<std::uint64_t> bytesDone{0}; // of the file being copied
    std::atomic<bool> stop{false};           // the copy then fails with ECANCELED
};

// Copies a regular file to `target`, which must not exist yet. Holes of a
// sparse file stay holes where the file systems keep them. The copy is
// written under a hidden temporary name in the target folder and renamed
// when complete, so `target` only ever appears whole; a failed copy removes
// its temporary file.
void CopyNoReplace(std::u16string_view source, std::u16string_view target,
                   CopyWatch* watch = nullptr);

// Renames the file `source` to `target`, which must not exist yet; a folder
// is refused. Across file systems the file is copied and the source deleted;
// if the source cannot be deleted the copy is removed again, so the file
// ends up in exactly one place.
void MoveNoReplace(std::u16string_view source, std::u16string_view target,
                   CopyWatch* watch = nullptr);

// A paste: copies or moves each path into one folder, under its own name,
// counting what worked and what failed. Run() does the work on a worker
// thread; the other members may be read from any thread meanwhile.
class PasteJob {
public:
    PasteJob(std::vector<std::u16string> paths, std::u16string targetFolder, bool move);

    void Run();
    // Gives up the file being copied (it is removed again) and the rest.
    void Stop() { watch_.stop.store(true, std::memory_order_relaxed); }

    const std::vector<std::u16string>& Paths() const { return paths_; }
    bool Moves() const { return move_; }
    // The path being pasted (Paths().size() once all are done).
    std::size_t Current() const { return current_.load(std::memory_order_relaxed); }
    // The share of the work done, 0..1, by bytes.
    double Fraction() const;
    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    int Done() const { return done_.load(std::memory_order_relaxed); }
    int Failed() const { return failed_.load(std::memory_order_relaxed); }

private:
    const std::vector<std::u16string> paths_;
    const std::u16string targetFolder_;
    const bool move_;
    CopyWatch watch_;
    std::atomic<std::size_t> current_{0};
    std::atomic<std::uint64_t> totalBytes_{0};
    std::atomic<std::uint64_t> finishedBytes_{0}; // of the paths already done
    std::atomic<int> done_{0};
    std::atomic<int> failed_{0};
    std::atomic<bool> finished_{false};
};

// The user's public folder as the desktop names it (XDG PUBLICSHARE), else
// "Public" in the home folder. The browser's music, camera, documents and
// downloads buttons all open it.
std::u16string SharedFolder();
