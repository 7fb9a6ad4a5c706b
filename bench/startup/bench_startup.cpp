// The program's start-up, run by hand (on a desktop, or headless with
// QT_QPA_PLATFORM=offscreen, the default here; under scripts/soundserver.sh
// for a sound card):
//   bench_startup [starts]     (5 by default)
//
// Each start is a fresh process that runs the program's own start-up: the
// loading window, its 3-second timer, the main window's creation and its
// showing. Printed for the update host reachable (a local HTTP server that
// serves the version page), refused (a closed local port) and unreachable (a
// local port whose connection queue is full, so a connection attempt is
// never answered, as with a host that drops it; nothing leaves this
// computer) and unreachable again at 10.255.255.1, an address nothing
// answers for: the time from the loading window to the main window beyond the
// fixed 3 seconds (min / median / max), where the window's creation spent it
// (settings and catalogue, output device, sound font, first style, version
// check on the interface thread) and when the version check was done.
#include "browser/browser_IOS.h"
#include "player/midiengine.h"
#include "ui/Dialogs.h"
#include "ui/Loadscreen.h"
#include "ui/MainW.h"
#include "ui/Startup.h"

#include <QApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// What one start measured, in seconds.
struct Start {
    double window = 0; // loading window shown -> main window shown, less 3 s
    double settings = 0, device = 0, font = 0, style = 0, version = 0;
    double versionDone = 0; // loading window shown -> version check done, less 3 s
};

int ListenLocal(int backlog, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), n) != 0 ||
        ::listen(fd, backlog) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return -1;
    port = ntohs(a.sin_port);
    return fd;
}

int ConnectLocal(int port, bool wait = true) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// A tiny server of the maker's pages: the version page with this build's
// number (no question), and 404 for the rest.
class PageServer {
public:
    PageServer() {
        fd_ = ListenLocal(16, port_);
        thread_ = std::thread([this] {
            while (!stop_) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                char request[2048];
                const ssize_t got = ::recv(c, request, sizeof request - 1, 0);
                const std::string text(request, got > 0 ? static_cast<std::size_t>(got) : 0);
                std::string reply;
                if (text.find("GET /qrvers_new.php") == 0) {
                    const std::string body = std::string(75, '.') + "01102";
                    reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
                } else {
                    reply =
                        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                }
                ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    ~PageServer() {
        stop_ = true;
        ::close(ConnectLocal(port_));
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One start of the program in a child process, with the maker's hosts at
// `host`.
bool StartOnce(const std::string& host, const fs::path& home, Start& out) {
    int p[2];
    if (pipe(p) != 0) return false;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        ::close(p[0]);
        setenv("HOME", home.c_str(), 1);
        for (const char* name :
             {"BELLWICK_UPDATE_HOST", "BELLWICK_NOTICES_HOST", "BELLWICK_MAIN_HOST"})
            setenv(name, host.c_str(), 1);
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        int argc = 1;
        char name[] = "bench_startup";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Bellwick"));
        PrepareApplication(app);
        // A box (the welcome of a first start, a missing device) is answered
        // at once instead of waiting for a user.
        Dialogs::SetResponder(std::make_shared<Dialogs::ScriptedResponder>());
        TFormLoad::MakeFileBrowser = [] { return new TFormBrowserIos; };
        const auto t0 = Clock::now();
        TFormLoad load;
        load.show();
        Start s;
        bool shown = false;
        QTimer poll;
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const double since = std::chrono::duration<double>(Clock::now() - t0).count() - 3.0;
            if (!shown && FormMain && FormMain->isVisible()) {
                shown = true;
                s.window = since;
                s.settings = FormMain->Creation.settings;
                s.device = LastInitBassTimes().device;
                s.font = LastInitBassTimes().font;
                s.style = FormMain->Creation.style;
                s.version = FormMain->Creation.version;
            }
            if (shown && !FormMain->VersionCheckPending) {
                s.versionDone = since;
                (void)!::write(p[1], &s, sizeof s);
                _exit(0);
            }
            if (since > 30) _exit(1);
        });
        poll.start();
        QApplication::exec();
        _exit(1);
    }
    ::close(p[1]);
    const bool ok = ::read(p[0], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
    ::close(p[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return ok;
}

void Print(const char* label, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("  %-34s %6.3f / %6.3f / %6.3f s\n", label, v.front(), v[v.size() / 2], v.back());
}

} // namespace

int main(int argc, char** argv) {
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path home =
        fs::temp_directory_path() / ("bw_bench_startup_" + std::to_string(getpid()));
    fs::create_directories(home);
    PageServer server;
    int refusedPort = 0, blackholePort = 0;
    // A port that was open and is closed again: connections are refused.
    ::close(ListenLocal(1, refusedPort));
    // A port that never accepts, its queue filled: a new connection attempt
    // gets no answer.
    const int blackhole = ListenLocal(0, blackholePort);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i)
        fillers.push_back(ConnectLocal(blackholePort, false)); // the last ones are never answered
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const struct {
        const char* name;
        std::string host;
    } modes[] = {
        {"reachable", "127.0.0.1:" + std::to_string(server.port())},
        {"refused", "127.0.0.1:" + std::to_string(refusedPort)},
        {"unreachable", "127.0.0.1:" + std::to_string(blackholePort)},
        // An address nothing answers for, whose packets go nowhere: the
        // connection waits for the HTTP client's time-out.
        {"unreachable", "10.255.255.1"},
    };
    std::printf(
        "Start-up, %d starts per case (min / median / max), beyond the loading window's 3 s\n",
        starts);
    Start warm;
    StartOnce(modes[0].host, home, warm); // the first start writes the options
    for (const auto& mode : modes) {
        std::vector<Start> runs;
        for (int i = 0; i < starts; ++i) {
            Start s;
            if (StartOnce(mode.host, home, s)) runs.push_back(s);
        }
        std::printf("update host %s (%s):\n", mode.name, mode.host.c_str());
        if (runs.empty()) {
            std::printf("  no start completed\n");
            continue;
        }
        auto column = [&](double Start::*field) {
            std::vector<double> v;
            for (const Start& s : runs)
                v.push_back(s.*field);
            return v;
        };
        Print("splash -> main window", column(&Start::window));
        Print("  settings, catalogue, texts", column(&Start::settings));
        Print("  output device", column(&Start::device));
        Print("  sound font", column(&Start::font));
        Print("  first style", column(&Start::style));
        Print("  version check, interface thread", column(&Start::version));
        Print("splash -> version check done", column(&Start::versionDone));
    }
    for (int f : fillers)
        ::close(f);
    ::close(blackhole);
    fs::remove_all(home);
    return 0;
}
