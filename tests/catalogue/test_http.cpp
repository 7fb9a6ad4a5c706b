/*
 * Runs HttpGet against a local TestHttpServer, whose reply for each path comes from Serve, and
 * checks the text that comes back. A good reply gives the decoded body, a 404, 500 or 301 gives
 * "-1", and an unusable address or a malformed, cut, oversized or stalled reply gives "-2".
 * Time-outs are global, so the tests that change them save them first and restore them after.
 * DecodeHttpBody is also checked on its own, as are the host names taken from the environment.
 */
#include "catalogue/Http.h"
#include "test_http_server.h"
#include "test_options_temphome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

namespace {

// Keeps only the low byte of each unit, which is enough for the ASCII addresses compared here.
std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

// Each path maps to one reply; any other path, such as /silent, gets an empty reply.
TestHttpServer::Reply Serve(const std::string& path) {
    using S = TestHttpServer;
    if (path == "/ok") return {S::Ok("hello\nworld")};
    if (path == "/utf8") return {S::Ok("\xC2\xA3 5", "text/plain; charset=utf-8")};
    if (path == "/latin1") return {S::Ok("\xA3 5", "text/plain; charset=ISO-8859-1")};
    if (path == "/latin1-quoted") return {S::Ok("\xA3 5", "text/html; charset=\"iso-8859-1\"")};
    if (path == "/undeclared") return {S::Ok("\xC2\xA3 5", "text/plain")};
    if (path == "/undeclared-latin1") return {S::Ok("\xA3 5", "text/csv")};
    if (path == "/empty") return {S::Ok("")};
    if (path == "/latin9") return {S::Ok("\xA4 \xA3", "text/plain; charset=ISO-8859-15")};
    if (path == "/cp1250") return {S::Ok("\x8A\xE8", "text/plain; charset=windows-1250")};
    if (path == "/utf16")
        return {S::Ok(std::string("\xFF\xFE\xA3\x00 \x00", 6), "text/plain; charset=UTF-16")};
    // The limit is inclusive: exactly MaxReplyBytes is read whole. One byte more fails, whether
    // the length is announced or the body only ends with the connection.
    if (path == "/largest") return {S::Ok(std::string(MaxReplyBytes, 'x'))};
    if (path == "/too-large") return {S::Ok(std::string(MaxReplyBytes + 1, 'x'))};
    if (path == "/too-large-unannounced")
        return {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" +
                std::string(MaxReplyBytes + 1, 'x')};
    if (path == "/missing") return {S::Status("404 Not Found")};
    if (path == "/broken") return {S::Status("500 Internal Server Error")};
    if (path == "/moved") return {S::Status("301 Moved Permanently", "Location: /ok\r\n")};
    if (path == "/garbage") return {"this is not an http reply\r\n\r\n"};
    // /cut promises 100 body bytes but sends 10. /stall promises 100, sends four, and carries the
    // flag the stall test relies on.
    if (path == "/cut") return {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten.."};
    if (path == "/stall") return {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome", true};
    return {""}; // closes without a word
}

} // namespace

TEST(HttpGet, RepliesFromARealServer) {
    TestHttpServer server(Serve);
    struct Case {
        std::string path;
        std::u16string expected;
    };
    const Case cases[] = {
        {"/ok", u"hello\nworld"},
        {"/utf8", u"\u00a3 5"},
        {"/latin1", u"\u00a3 5"},
        {"/latin1-quoted", u"\u00a3 5"},
        {"/undeclared", u"\u00a3 5"},
        {"/undeclared-latin1", u"\u00a3 5"},
        {"/empty", u""},
        {"/latin9", u"\u20ac \u00a3"},
        {"/cp1250", u"\u0160\u010d"},
        {"/utf16", u"\u00a3 "},
        {"/largest", std::u16string(MaxReplyBytes, u'x')},
        {"/too-large", u"-2"},
        {"/too-large-unannounced", u"-2"},
        {"/missing", u"-1"},
        {"/broken", u"-1"},
        {"/moved", u"-1"},
        {"/garbage", u"-2"},
        {"/cut", u"-2"},
        {"/silent", u"-2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpGet(server.url(c.path)), c.expected) << c.path;
}

// server.paths() lists each request received, so a list holding only /moved shows the Location
// header was not fetched.
TEST(HttpGet, RedirectsAreNotFollowed) {
    TestHttpServer server(Serve);
    EXPECT_EQ(HttpGet(server.url("/moved")), u"-1");
    EXPECT_EQ(server.paths(), std::vector<std::string>{"/moved"});
}

TEST(HttpGet, UnreachableOrUnusableAddressesGiveMinusTwo) {
    // UnusedLoopbackPort supplies a port with no listener. An unparsable address, an empty one and
    // a file: address give "-2" as well.
    const std::string closed = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/x";
    for (const std::string& url :
         {closed, std::string("not a url"), std::string(""), std::string("file:///etc/hostname")})
        EXPECT_EQ(HttpGet(std::u16string(url.begin(), url.end())), u"-2") << url;
}

TEST(HttpGet, StalledServerGivesUpAfterTheTimeOut) {
    std::optional<TestHttpServer> server(std::in_place, Serve);
    const std::u16string url = server->url("/stall");
    const HttpTimeouts saved = GetHttpTimeouts();
    // Short time-outs make HttpGet give up quickly on the stalled body.
    SetHttpTimeouts({200, 300});
    // Called aside: with no time-out it would only return once the server
    // stops, and the test is to fail, not to hang.
    std::future<std::u16string> result =
        std::async(std::launch::async, [&] { return HttpGet(url); });
    const bool gaveUp = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Resetting the server before get() means get() cannot block either, even if HttpGet has not
    // returned on its own.
    server.reset(); // ends the stall if the call is still waiting
    const std::u16string text = result.get();
    SetHttpTimeouts(saved);
    EXPECT_TRUE(gaveUp) << "HttpGet kept waiting on a server that stalled mid-body";
    EXPECT_EQ(text, u"-2");
}

// A reply that never ends (or one far too long for a version number or a
// notices list) is a failure as soon as it passes the size limit, long before
// the time-out, and what was taken stays small.
TEST(HttpGet, EndlessReplyFailsAtTheSizeLimit) {
    // The reply carries no length, and after the headers the server keeps sending 64 KiB blocks of
    // "y"; endlessSent counts how much went out.
    TestHttpServer server([](const std::string&) {
        return TestHttpServer::Reply{"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", false,
                                     std::string(64 * 1024, 'y')};
    });
    const HttpTimeouts saved = GetHttpTimeouts();
    // With long time-outs, a quick "-2" can only come from the size limit.
    SetHttpTimeouts({4000, 60000});
    const auto start = std::chrono::steady_clock::now();
    const std::u16string text = HttpGet(server.url("/version"));
    const auto took = std::chrono::steady_clock::now() - start;
    SetHttpTimeouts(saved);
    EXPECT_EQ(text, u"-2");
    EXPECT_LT(took, std::chrono::seconds(30)) << "it waited for the time-out";
    EXPECT_LT(server.endlessSent(), 64u * 1024 * 1024) << "it kept taking the reply";
}

// The charset parameter is found whatever its case and spacing, and a leading byte order mark is
// dropped. An unknown or invalid charset name makes the body read as if none had been declared.
TEST(HttpBody, CharsetsDecode) {
    EXPECT_EQ(DecodeHttpBody("\x80\x93", "text/plain;charset=windows-1252"), u"\u20ac\u201c");
    EXPECT_EQ(DecodeHttpBody("\x80", "text/plain; Charset=Latin1"), u"\u0080");
    EXPECT_EQ(DecodeHttpBody("\xEF\xBB\xBF"
                             "BW2AF",
                             "text/csv"),
              u"BW2AF");
    EXPECT_EQ(DecodeHttpBody("\xC3\xA8", "text/plain; charset=unknown-thing"), u"\u00e8");
    // Undeclared bytes that cannot be UTF-8 are windows-1252; declared UTF-8
    // that is broken gets replacement characters and never throws.
    EXPECT_EQ(DecodeHttpBody("caff\xE8 \x80", "text/plain"), u"caff\u00e8 \u20ac");
    EXPECT_EQ(DecodeHttpBody("\xFF", "text/plain; charset=utf-8"), u"\uFFFD");
    // Any charset the C library knows; bytes it cannot decode are marked.
    EXPECT_EQ(DecodeHttpBody("\xA3", "text/plain; charset=iso-8859-15"), u"\u00a3");
    EXPECT_EQ(DecodeHttpBody("\xA3\xA4", "text/plain; charset=latin9"), u"\u00a3\u20ac");
    EXPECT_EQ(DecodeHttpBody("\xB9", "text/plain; charset=windows-1250"), u"\u0105");
    EXPECT_EQ(DecodeHttpBody("\x1B$B$\"\x1B(B", "text/plain; charset=iso-2022-jp"), u"\u3042");
    EXPECT_EQ(DecodeHttpBody("a\xFF"
                             "b",
                             "text/plain; charset=us-ascii"),
              u"a\uFFFDb");
    // A name that is no charset is not handed on, and the body is read as
    // if none were declared.
    EXPECT_EQ(DecodeHttpBody("\xA3", "text/plain; charset=../../x"), u"\u00a3");
}

// The variables change only the host, with its port if given. The path and query of each page stay
// fixed, and the two notices lists differ only in their file name.
TEST(MakerHosts, OnlyTheHostComesFromTheEnvironment) {
    {
        ScopedEnv update("BELLWICK_UPDATE_HOST", "127.0.0.1:8080");
        ScopedEnv main("BELLWICK_MAIN_HOST", "downloads.example.org");
        ScopedEnv notices("BELLWICK_NOTICES_HOST", "news.example.org:81");
        EXPECT_EQ(Narrow(VersionPageUrl()), "http://127.0.0.1:8080/qrvers_new.php");
        EXPECT_EQ(Narrow(DownloadPageUrl()),
                  "http://downloads.example.org/download_new.php?area=PCBW");
        EXPECT_EQ(Narrow(NoticesListUrl(true)), "http://news.example.org:81/temp/tqrn_i.csv");
        EXPECT_EQ(Narrow(NoticesListUrl(false)), "http://news.example.org:81/temp/tqrn_e.csv");
    }
    // Taken after the scoped values above are gone. Each bad value (a path, user info, a port out
    // of range or empty, an empty host, a leading dash, a space, two colons) must fall back to
    // this host.
    const std::string defaultHost = MakerUpdateHost();
    for (const char* bad : {"evil.example/path?x=", "user@host", "host:99999", "host:", "", "-x",
                            "host name", "a:1:2"}) {
        ScopedEnv update("BELLWICK_UPDATE_HOST", bad);
        EXPECT_EQ(MakerUpdateHost(), defaultHost) << bad;
    }
}
