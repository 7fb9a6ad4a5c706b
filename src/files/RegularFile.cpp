#include "files/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenRegularFile(const std::filesystem::path& file) {
    // Looked at before opening, so that nothing else (a device) is even
    // opened; opened without blocking and looked at again, so that a pipe put
    // in its place meanwhile cannot block either.
    struct stat before {};
    if (::stat(file.c_str(), &before) != 0) return -1;
    if (!S_ISREG(before.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::FILE* OpenRegularFileStream(const std::filesystem::path& file) {
    const int fd = OpenRegularFile(file);
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, "rb");
    if (stream == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return stream;
}

std::optional<std::vector<std::uint8_t>> ReadRegularFile(const std::filesystem::path& file,
                                                         std::size_t maxBytes, int* error) {
    if (error != nullptr) *error = 0;
    const int fd = OpenRegularFile(file);
    if (fd < 0) {
        if (error != nullptr) *error = errno;
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    std::size_t got = 0;
    int failure = 0;
    while (got < maxBytes) {
        // Grown as the file delivers: a caller's generous limit costs nothing
        // for a small file.
        if (bytes.size() < std::min(maxBytes, got + 65536))
            bytes.resize(std::min(maxBytes, got + 65536));
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (failure != 0) {
        if (error != nullptr) *error = failure;
        return std::nullopt;
    }
    bytes.resize(got);
    return bytes;
}
