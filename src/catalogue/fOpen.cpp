/*
 * Hands web addresses to the desktop opener. OpenUrl lets only addresses that IsWebAddress accepts
 * reach TURL::Open, which starts xdg-open through Spawn and reaps it on a detached thread.
 */
#include "catalogue/fOpen.h"

#include "catalogue/Logging.h"
#include "catalogue/Utf.h"

#include <cerrno>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

extern char** environ;

pid_t TURL::Spawn(std::u16string_view url) {
    std::string command = "xdg-open";
    std::string argument = ToUtf8(url);
    // argv points into the two local strings, which outlive the posix_spawnp call.
    char* argv[] = {command.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, command.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

void TURL::Open(std::u16string_view url) {
    const pid_t pid = Spawn(url);
    if (pid <= 0) return;
    std::thread([pid] {
        int status = 0;
        // Waits again only when a signal interrupts; reaping keeps the finished opener from
        // staying a zombie.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

bool IsWebAddress(std::u16string_view url) {
    auto startsWithNoCase = [&](std::u16string_view prefix) {
        if (url.size() <= prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char16_t c = url[i];
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    if (!startsWithNoCase(u"http://") && !startsWithNoCase(u"https://")) return false;
    for (char16_t c : url) {
        // Since the address starts with a scheme, it can never begin with "-" and be read as an
        // option.
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

bool OpenUrl(std::u16string_view url) {
    if (!IsWebAddress(url)) {
        LogPair(u"refused url", url);
        return false;
    }
    TURL::Open(url);
    LogPair(u"open url", url);
    return true;
}
