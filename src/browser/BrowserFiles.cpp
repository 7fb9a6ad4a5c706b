#include "browser/BrowserFiles.h"

#include "browser/BrowserRows.h"
#include "catalogue/Utf.h"

#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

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

bool WriteAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

std::u16string FromQ(const QString& text) {
    return text.toStdU16String();
}

} // namespace

bool FolderExists(std::u16string_view path) {
    if (path.empty()) return false;
    struct stat info {};
    return ::stat(ToUtf8(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::u16string> ListSubfolders(std::u16string_view folder) {
    const std::string folder8 = ToUtf8(folder);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder8.c_str()), &::closedir);
    if (!dir) Fail("cannot list folder", folder, errno);
    std::vector<std::u16string> out;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::u16string path = JoinPath(folder, FromUtf8(name));
        if (FolderExists(path)) out.push_back(path);
    }
    return out;
}

void CreateFolders(std::u16string_view path) {
    std::error_code ignored; // the caller looks whether the folder is there
    fs::create_directories(fs::path(ToUtf8(path)), ignored);
}

void DeleteOneFile(std::u16string_view path) {
    const std::string path8 = ToUtf8(path);
    struct stat info {};
    if (::lstat(path8.c_str(), &info) != 0) Fail("cannot delete file", path, errno);
    if (S_ISDIR(info.st_mode)) Fail("cannot delete file", path, EISDIR);
    if (::unlink(path8.c_str()) != 0) Fail("cannot delete file", path, errno);
}

void DeleteFolderTree(std::u16string_view path) {
    const fs::path p(ToUtf8(path));
    const fs::file_status status = fs::symlink_status(p);
    if (fs::is_symlink(status)) {
        // A linked folder: the link goes, what it points to stays.
        fs::remove(p);
        return;
    }
    if (!fs::is_directory(status)) Fail("cannot delete folder", path, ENOTDIR);
    fs::remove_all(p); // raises filesystem_error on failure
}

void CopyNoReplace(std::u16string_view source, std::u16string_view target) {
    const std::string target8 = ToUtf8(target);
    // O_NONBLOCK: a pipe named like a picture must not hang the window on
    // open; it is refused below like any other entry that is not a file.
    Fd in(::open(ToUtf8(source).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) Fail("cannot copy", source, target, errno);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) Fail("cannot copy", source, target, errno);
    if (!S_ISREG(info.st_mode)) Fail("cannot copy", source, target, EISDIR);
    // O_EXCL: an existing target (or a link in its place) is never written.
    Fd out(::open(target8.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777));
    if (out.get() < 0) Fail("cannot copy", source, target, errno);
    char buffer[1 << 16];
    int err = 0;
    while (true) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        if (!WriteAll(out.get(), buffer, n)) {
            err = errno;
            break;
        }
    }
    if (err == 0 && ::close(out.release()) != 0) err = errno;
    if (err != 0) {
        ::unlink(target8.c_str());
        Fail("cannot copy", source, target, err);
    }
}

void MoveNoReplace(std::u16string_view source, std::u16string_view target) {
    const std::string source8 = ToUtf8(source);
    const std::string target8 = ToUtf8(target);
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
    CopyNoReplace(source, target);
    if (::unlink(source8.c_str()) != 0) {
        err = errno;
        ::unlink(target8.c_str());
        Fail("cannot move", source, target, err);
    }
}

std::u16string SharedFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PublicShareLocation);
    if (folder.isEmpty()) folder = QDir::homePath() + QStringLiteral("/Public");
    return FromQ(folder);
}
