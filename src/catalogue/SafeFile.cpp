#include "catalogue/SafeFile.h"

#include "catalogue/Utf.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Makes the rename itself durable; a failure here does not undo the save.
void SyncFolder(const std::filesystem::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The file a save of `file` replaces: `file` itself, or where its link (or
// chain of links) ends, also when nothing exists there yet. Nothing for a
// loop of links.
std::optional<std::filesystem::path> SaveTarget(const std::filesystem::path& file) {
    std::filesystem::path target = file;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!std::filesystem::is_symlink(target, error)) return target;
        const std::filesystem::path next = std::filesystem::read_symlink(target, error);
        if (error) return std::nullopt;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return std::nullopt;
}

// Renames only when nothing is at `to` yet.
bool RenameIfFree(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that cannot refuse to replace: look first.
    std::error_code error;
    if (std::filesystem::symlink_status(to, error).type() !=
        std::filesystem::file_type::not_found) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

std::filesystem::path PathOf(std::u16string_view text) {
    return std::filesystem::path(PathToSystem(text));
}

std::filesystem::path TempPathFor(const std::filesystem::path& file) {
    std::filesystem::path temp = file;
    temp += ".tmp-";
    return temp;
}

bool TempFileLeft(const std::filesystem::path& file) {
    const std::string prefix = TempPathFor(file).filename().string();
    std::error_code error;
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) return true;
    }
    return false;
}

void IgnoreFileSizeSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

bool WriteFileSafely(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    IgnoreFileSizeSignal();
    const std::optional<std::filesystem::path> resolved = SaveTarget(file);
    if (!resolved) return false;
    const std::filesystem::path& target = *resolved;
    // mkostemp creates the file with O_EXCL under a name nothing had: a link,
    // a pipe or a second instance's save at a temporary name is never
    // opened, let alone written through.
    std::string temp = TempPathFor(target).string() + "XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    struct stat old {};
    // A new file stays readable by its owner only, as mkostemp made it.
    if (::stat(target.c_str(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777); // keep the permissions the file had
    bool ok = WriteAll(fd, bytes.data(), bytes.size());
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    SyncFolder(target.parent_path());
    return true;
}

std::optional<std::filesystem::path> KeepAsDamaged(const std::filesystem::path& file) {
    for (int n = 1; n < 1000; ++n) {
        std::filesystem::path backup = file;
        backup += n == 1 ? std::string(".damaged") : ".damaged" + std::to_string(n);
        if (RenameIfFree(file, backup)) return backup;
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}
