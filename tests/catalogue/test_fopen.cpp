/*
 * Checks how web addresses reach the system opener. A helper class writes a script named xdg-open
 * into a temporary bin folder placed first on PATH, and the script records its argument count and
 * first argument. TURL::Spawn is checked by waiting on the returned process, and OpenUrl through a
 * named pipe read with a time limit. IsWebAddress decides which addresses are passed on at all.
 */
#include "catalogue/Utf.h"
#include "catalogue/fOpen.h"
#include "test_options_temphome.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Puts a stand-in "xdg-open" first on PATH that reports how many arguments
// it got and the first one, each followed by a line feed, into `report`.
class FakeOpener {
public:
    explicit FakeOpener(const fs::path& report) {
        fs::create_directories(home_.path() / "bin");
        const fs::path script = home_.path() / "bin/xdg-open";
        // The script writes $# and $1 on separate lines into the report, overwriting it on each
        // run.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$#\" \"$1\" > '"
                              << report.string() << "'\n";
        // owner_all includes the execute bit that lookup through PATH needs.
        fs::permissions(script, fs::perms::owner_all);
        const char* old = std::getenv("PATH");
        path_.emplace("PATH", ((home_.path() / "bin").string() + ":" + (old ? old : "")).c_str());
    }

private:
    TempHome home_;
    std::optional<ScopedEnv> path_;
};

} // namespace

// The second address holds spaces, ";", "|", "&", quotes, a backtick and a $(touch ...) that would
// create the file "injected" if any shell read it. Each address must still arrive as one argument
// equal to its UTF-8 bytes.
TEST(TURL, TheAddressArrivesAsOneArgumentUnchanged) {
    TempHome home;
    const fs::path report = home.path() / "report";
    FakeOpener opener(report);
    const fs::path injected = home.path() / "injected";
    const std::u16string urls[] = {
        u"https://example.org/?q=1&r=2",
        u"http://x/a b;$(touch " + FromUtf8(injected.string()) + u")|&'\"`*",
        u"http://example.org/caff\u00e8 -- --help",
    };
    for (const std::u16string& url : urls) {
        const pid_t pid = TURL::Spawn(url);
        ASSERT_GT(pid, 0);
        int status = 0;
        // Waiting for the process makes sure the report is complete before it is read.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::ifstream in(report);
        std::string count, argument;
        std::getline(in, count);
        std::getline(in, argument);
        EXPECT_EQ(count, "1");
        EXPECT_EQ(argument, ToUtf8(url));
    }
    EXPECT_FALSE(fs::exists(injected));
}

// Only http and https addresses with something after "//" pass, whatever the case of the scheme. A
// line feed, an inner space or a leading space rules an address out. OpenUrl must refuse each of
// these without starting anything, so no report appears.
TEST(OpenUrl, OnlyWebAddressesAreOpened) {
    struct Case {
        std::u16string url;
        bool web;
    };
    const Case cases[] = {
        {u"http://www.example.org/download_new.php?area=PCBW", true},
        {u"HTTPS://example.org", true},
        {u"http://", false},
        {u"file:///etc/passwd", false},
        {u"javascript:alert(1)", false},
        {u"--help", false},
        {u"ftp://example.org/x", false},
        {u"http://example.org/\nsecond", false},
        {u"http://example.org/a b", false},
        {u" http://example.org", false},
        {u"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsWebAddress(c.url), c.web) << ToUtf8(c.url);

    TempHome home;
    const fs::path report = home.path() / "report";
    FakeOpener opener(report);
    for (const Case& c : cases) {
        if (!c.web) {
            EXPECT_FALSE(OpenUrl(c.url)) << ToUtf8(c.url);
        }
    }
    EXPECT_FALSE(fs::exists(report)); // nothing was started for them
}

TEST(OpenUrl, AWebAddressReachesTheOpener) {
    TempHome home;
    const fs::path report = home.path() / "report";
    // A pipe the stand-in writes into, read here with a bounded wait since
    // the opener runs in the background.
    ASSERT_EQ(mkfifo(report.c_str(), 0600), 0);
    // Opening for both reading and writing returns at once with no writer yet. The loop below
    // stops after two lines or after a 10-second wait with nothing to read.
    const int fd = ::open(report.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    FakeOpener opener(report);
    EXPECT_TRUE(OpenUrl(u"https://example.org/notice?id=7"));
    std::string text;
    while (std::count(text.begin(), text.end(), '\n') < 2) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(text, "1\nhttps://example.org/notice?id=7\n");
}
