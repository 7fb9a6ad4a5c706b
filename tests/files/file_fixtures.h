// Fixtures for tests that put things where the program expects files.
//
// WatchedFifo: a named pipe put where the program expects a file, with a
// watchdog: if anything opens the pipe for reading (and so would block for
// ever), the watchdog opens it for writing and closes it again at once, which
// lets the reader go on with an empty file. The test then sees the fault as a
// reader that waited, instead of hanging.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

class WatchedFifo {
public:
    explicit WatchedFifo(const std::filesystem::path& path) : path_(path) {
        if (::mkfifo(path.c_str(), 0666) != 0) throw std::runtime_error("mkfifo failed");
        watchdog_ = std::thread([this] {
            while (!stop_.load()) {
                // Succeeds on the pipe only while a reader has it open (the
                // program may have put a regular file in its place since).
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    struct stat opened {};
                    if (::fstat(fd, &opened) == 0 && S_ISFIFO(opened.st_mode)) readerWaited_ = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~WatchedFifo() {
        stop_ = true;
        watchdog_.join();
    }
    WatchedFifo(const WatchedFifo&) = delete;
    WatchedFifo& operator=(const WatchedFifo&) = delete;

    // True when something opened the pipe for reading.
    bool readerWaited() const { return readerWaited_.load(); }

private:
    std::filesystem::path path_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> readerWaited_{false};
    std::thread watchdog_;
};

// A fresh folder under the temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "bellwick-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const char* name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes beyond `bytes` fail with EFBIG while it lives (the disk filling up);
// only the soft limit is lowered, so it can be put back also without
// privileges. Whoever writes must ignore SIGXFSZ, as the program's saves do.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) throw std::runtime_error("getrlimit failed");
        rlimit tiny = old_;
        tiny.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &tiny) != 0) throw std::runtime_error("setrlimit failed");
    }
    ~ScopedFileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit old_{};
};
