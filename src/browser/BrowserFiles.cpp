#include "browser/BrowserFiles.h"

#include "browser/BrowserRows.h"
#include "catalogue/Utf.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

namespace fs = std::filesystem;

// The paths in the error read as they are shown (ToUtf8 turns kept bytes
// into U+FFFD); the operations themselves use PathToSystem.
[[noreturn]] void Fail(const char* what, std::u16string_view path, int err) {
    throw fs::filesystem_error(what, fs::path(ToUtf8(path)),
                               std::error_code(err, std::generic_category()));
}

[[noreturn]] void Fail(const char* what, std::u16string_view from, std::u16string_view to,
                       int err) {
    throw fs::filesystem_error(what, fs::path(ToUtf8(from)), fs::path(ToUtf8(to)),
                               std::error_code(err, std::generic_category()));
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

std::u16string FromQ(const QString& text) {
    return text.toStdU16String();
}

} // namespace

bool FolderExists(std::u16string_view path) {
    if (path.empty()) return false;
    struct stat info {};
    return ::stat(PathToSystem(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::u16string> ListSubfolders(std::u16string_view folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(PathToSystem(folder).c_str()),
                                                  &::closedir);
    if (!dir) Fail("cannot list folder", folder, errno);
    std::vector<std::u16string> out;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::u16string path = JoinPath(folder, PathFromSystem(name));
        if (FolderExists(path)) out.push_back(path);
    }
    return out;
}

void CreateFolders(std::u16string_view path) {
    std::error_code ignored; // the caller looks whether the folder is there
    fs::create_directories(fs::path(PathToSystem(path)), ignored);
}

void DeleteOneFile(std::u16string_view path) {
    const std::string system = PathToSystem(path);
    struct stat info {};
    if (::lstat(system.c_str(), &info) != 0) Fail("cannot delete file", path, errno);
    if (S_ISDIR(info.st_mode)) Fail("cannot delete file", path, EISDIR);
    if (::unlink(system.c_str()) != 0) Fail("cannot delete file", path, errno);
}

void DeleteFolderTree(std::u16string_view path) {
    const fs::path p(PathToSystem(path));
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(p, ec);
    if (ec) Fail("cannot delete folder", path, ec.value());
    if (fs::is_symlink(status)) {
        // A linked folder: the link goes, what it points to stays.
        if (!fs::remove(p, ec)) Fail("cannot delete folder", path, ec ? ec.value() : ENOENT);
        return;
    }
    if (!fs::is_directory(status)) Fail("cannot delete folder", path, ENOTDIR);
    fs::remove_all(p, ec);
    if (ec) Fail("cannot delete folder", path, ec.value());
}

namespace {

// Bytes handed to the kernel at once: small enough that progress and a stop
// request are seen several times a second on a slow disk.
constexpr std::uint64_t CopyStep = 8 << 20;

bool Stopped(const CopyWatch* watch) {
    return watch != nullptr && watch->stop.load(std::memory_order_relaxed);
}

void Report(CopyWatch* watch, std::uint64_t done) {
    if (watch != nullptr) watch->bytesDone.store(done, std::memory_order_relaxed);
}

// Copies `length` bytes at `offset` of `in` to the same offset of `out`; the
// kernel copies (or shares the blocks) itself where it can, else through a
// buffer. Returns 0, or the errno of the failure.
int CopyRange(int in, int out, std::uint64_t offset, std::uint64_t length, bool& kernelCopy,
              std::vector<char>& buffer, CopyWatch* watch) {
    while (length > 0) {
        if (Stopped(watch)) return ECANCELED;
        const std::size_t step = static_cast<std::size_t>(std::min(length, CopyStep));
        ssize_t n = -1;
        if (kernelCopy) {
            auto from = static_cast<off_t>(offset);
            auto to = static_cast<off_t>(offset);
            n = ::copy_file_range(in, &from, out, &to, step, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                          errno == EOPNOTSUPP || errno == EBADF || errno == EPERM)) {
                kernelCopy = false; // not between these two files: copy through memory
                continue;
            }
            if (n < 0) return errno;
            if (n == 0) {
                // Some file systems report nothing to copy where there is:
                // only a read tells the end of the file.
                kernelCopy = false;
                continue;
            }
        } else {
            if (buffer.empty()) buffer.resize(1 << 20);
            n = ::pread(in, buffer.data(), std::min(step, buffer.size()),
                        static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            for (ssize_t written = 0; written < n;) {
                const ssize_t w =
                    ::pwrite(out, buffer.data() + written, static_cast<std::size_t>(n - written),
                             static_cast<off_t>(offset) + written);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return errno;
                written += w;
            }
        }
        if (n == 0) return 0; // the file got shorter meanwhile
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
        Report(watch, offset);
    }
    return 0;
}

// Copies the data of `in` to the empty file `out`, skipping the holes, and
// gives `out` the size of `in`. Returns 0, or the errno of the failure.
int CopyData(int in, int out, std::uint64_t size, CopyWatch* watch) {
    bool kernelCopy = true;
    std::vector<char> buffer;
    std::uint64_t offset = 0;
    while (offset < size) {
        off_t data = ::lseek(in, static_cast<off_t>(offset), SEEK_DATA);
        off_t hole = -1;
        if (data < 0 && errno == ENXIO) break; // only a hole is left
        if (data < 0) {
            // No hole finding on this file system: all of it is data.
            data = static_cast<off_t>(offset);
            hole = static_cast<off_t>(size);
        } else {
            hole = ::lseek(in, data, SEEK_HOLE);
            if (hole < 0) hole = static_cast<off_t>(size);
        }
        const std::uint64_t from = static_cast<std::uint64_t>(data);
        const std::uint64_t to = std::min(static_cast<std::uint64_t>(hole), size);
        if (from >= to) break;
        Report(watch, from);
        if (const int err = CopyRange(in, out, from, to - from, kernelCopy, buffer, watch))
            return err;
        offset = to;
    }
    // The size, and with it a hole at the end.
    if (::ftruncate(out, static_cast<off_t>(size)) != 0) return errno;
    Report(watch, size);
    return 0;
}

// Gives `from` the name `to` unless something has that name already.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace flag: link and unlink keeps the
    // promise for files.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

} // namespace

void CopyNoReplace(std::u16string_view source, std::u16string_view target, CopyWatch* watch) {
    const std::string target8 = PathToSystem(target);
    // O_NONBLOCK: a pipe named like a picture must not hang the copy on open;
    // it is refused below like any other entry that is not a file.
    Fd in(::open(PathToSystem(source).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) Fail("cannot copy", source, target, errno);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) Fail("cannot copy", source, target, errno);
    if (!S_ISREG(info.st_mode)) Fail("cannot copy", source, target, EISDIR);
    // An existing target (or a link in its place) is never written.
    struct stat existing {};
    if (::lstat(target8.c_str(), &existing) == 0) Fail("cannot copy", source, target, EEXIST);
    // The copy is written under a fresh hidden name in the target folder and
    // gets its own name only once complete: a copy cut short (the program
    // killed, the machine off) never leaves a file under the final name. The
    // name's random end matches none of the browser's masks.
    const std::size_t slash = target8.rfind('/');
    std::string temp = target8.substr(0, slash + 1) + "." + target8.substr(slash + 1) + ".XXXXXX";
    Fd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0) Fail("cannot copy", source, target, errno);
    int err = ::fchmod(out.get(), info.st_mode & 07777) == 0 ? 0 : errno;
    if (err == 0)
        err = CopyData(in.get(), out.get(), static_cast<std::uint64_t>(info.st_size), watch);
    if (err == 0 && ::fsync(out.get()) != 0) err = errno;
    if (err == 0 && ::close(out.release()) != 0) err = errno;
    if (err == 0 && !RenameNoReplace(temp, target8)) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        Fail("cannot copy", source, target, err);
    }
}

void MoveNoReplace(std::u16string_view source, std::u16string_view target, CopyWatch* watch) {
    const std::string source8 = PathToSystem(source);
    const std::string target8 = PathToSystem(target);
    // Only files are pasted: a folder put in a file's place since it was cut
    // stays where it is.
    struct stat info {};
    if (::lstat(source8.c_str(), &info) != 0) Fail("cannot move", source, target, errno);
    if (S_ISDIR(info.st_mode)) Fail("cannot move", source, target, EISDIR);
    if (::renameat2(AT_FDCWD, source8.c_str(), AT_FDCWD, target8.c_str(), RENAME_NOREPLACE) == 0)
        return;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // A file system without the no-replace flag: link and unlink keeps
        // the no-replace promise for files.
        if (::link(source8.c_str(), target8.c_str()) == 0) {
            ::unlink(source8.c_str());
            return;
        }
        err = errno;
    }
    if (err != EXDEV) Fail("cannot move", source, target, err);
    CopyNoReplace(source, target, watch);
    if (::unlink(source8.c_str()) != 0) {
        err = errno;
        ::unlink(target8.c_str());
        Fail("cannot move", source, target, err);
    }
}

PasteJob::PasteJob(std::vector<std::u16string> paths, std::u16string targetFolder, bool move)
    : paths_(std::move(paths)), targetFolder_(std::move(targetFolder)), move_(move) {}

void PasteJob::Run() {
    // Sizes first, so that the progress counts bytes from the start.
    std::vector<std::uint64_t> sizes(paths_.size(), 0);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        struct stat info {};
        if (::stat(PathToSystem(paths_[i]).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            sizes[i] = static_cast<std::uint64_t>(info.st_size);
        total += sizes[i];
    }
    totalBytes_.store(total, std::memory_order_relaxed);
    std::uint64_t finished = 0;
    for (std::size_t i = 0; i < paths_.size() && !Stopped(&watch_); ++i) {
        current_.store(i, std::memory_order_relaxed);
        try {
            const std::u16string target = JoinPath(targetFolder_, LastComponent(paths_[i]));
            if (move_)
                MoveNoReplace(paths_[i], target, &watch_);
            else
                CopyNoReplace(paths_[i], target, &watch_);
            done_.fetch_add(1, std::memory_order_relaxed);
        } catch (const std::exception&) {
            failed_.fetch_add(1, std::memory_order_relaxed);
        }
        watch_.bytesDone.store(0, std::memory_order_relaxed);
        finished += sizes[i];
        finishedBytes_.store(finished, std::memory_order_relaxed);
    }
    current_.store(paths_.size(), std::memory_order_relaxed);
    finished_.store(true, std::memory_order_release);
}

double PasteJob::Fraction() const {
    if (Finished()) return 1.0;
    const std::uint64_t total = totalBytes_.load(std::memory_order_relaxed);
    if (total == 0) return paths_.empty() ? 0.0 : static_cast<double>(Current()) / paths_.size();
    const std::uint64_t done = finishedBytes_.load(std::memory_order_relaxed) +
                               watch_.bytesDone.load(std::memory_order_relaxed);
    return std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
}

std::u16string SharedFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PublicShareLocation);
    if (folder.isEmpty()) folder = QDir::homePath() + QStringLiteral("/Public");
    return FromQ(folder);
}
