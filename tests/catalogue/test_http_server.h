// A tiny HTTP server on 127.0.0.1 for tests: it answers each request with
// the raw bytes a handler gives for the request's path, so a test can serve
// good replies, bad statuses, garbage or a reply cut off mid-body.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class TestHttpServer {
public:
    struct Reply {
        std::string bytes;   // sent as they are, status line and headers included
        bool stall = false;  // after sending, keep the connection open until the server stops
        std::string endless; // after sending, these bytes again and again until the client leaves
    };
    using Handler = std::function<Reply(const std::string& path)>;

    explicit TestHttpServer(Handler handler) : handler_(std::move(handler)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listen_, 8) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::pipe2(stop_, O_CLOEXEC) != 0)
            throw std::runtime_error("test server cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~TestHttpServer() {
        const char byte = 0;
        [[maybe_unused]] auto ignored = ::write(stop_[1], &byte, 1);
        thread_.join();
        ::close(listen_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::u16string url(const std::string& path) const {
        const std::string text = "http://" + host() + path;
        return std::u16string(text.begin(), text.end());
    }
    // Bytes of endless replies sent so far.
    std::size_t endlessSent() const { return endlessSent_.load(); }
    // The paths asked for so far, in order.
    std::vector<std::string> paths() const {
        std::lock_guard lock(mutex_);
        return paths_;
    }

    static std::string Ok(const std::string& body,
                          const std::string& contentType = "text/plain; charset=utf-8") {
        return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
               "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }
    static std::string Status(const std::string& statusLine, const std::string& extraHeaders = "") {
        return "HTTP/1.1 " + statusLine + "\r\n" + extraHeaders +
               "Content-Length: 4\r\nConnection: close\r\n\r\nnope";
    }

private:
    // Waits for `fd` or the stop pipe; false when stopping.
    bool WaitFor(int fd) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
        }
        return (fds[1].revents & POLLIN) == 0;
    }

    void Run() {
        while (WaitFor(listen_)) {
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            Serve(client);
            ::close(client);
        }
    }

    void Serve(int client) {
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            if (!WaitFor(client)) return;
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // "GET /path HTTP/1.1"
        const std::size_t start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find(' ', start) - start);
        {
            std::lock_guard lock(mutex_);
            paths_.push_back(path);
        }
        const Reply reply = handler_(path);
        std::size_t sent = 0;
        while (sent < reply.bytes.size()) {
            const ssize_t n =
                ::send(client, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
        if (!reply.endless.empty()) {
            while (!Stopping()) {
                const ssize_t n =
                    ::send(client, reply.endless.data(), reply.endless.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                endlessSent_ += static_cast<std::size_t>(n);
            }
        }
        if (reply.stall) WaitFor(stop_[0]);
    }

    bool Stopping() const {
        pollfd fd{stop_[0], POLLIN, 0};
        return ::poll(&fd, 1, 0) > 0;
    }

    Handler handler_;
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> paths_;
    std::atomic<std::size_t> endlessSent_{0};
};

// A loopback port that nobody listens on (bound once, then released).
inline int UnusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}
