#include "catalogue/Http.h"
#include "test_http_server.h"
#include "test_options_temphome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

namespace {

std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

TestHttpServer::Reply Serve(const std::string& path) {
    using S = TestHttpServer;
    if (path == "/ok") return {S::Ok("hello\nworld")};
    if (path == "/utf8") return {S::Ok("\xC2\xA3 5", "text/plain; charset=utf-8")};
    if (path == "/latin1") return {S::Ok("\xA3 5", "text/plain; charset=ISO-8859-1")};
    if (path == "/latin1-quoted") return {S::Ok("\xA3 5", "text/html; charset=\"iso-8859-1\"")};
    if (path == "/undeclared") return {S::Ok("\xC2\xA3 5", "text/plain")};
    if (path == "/undeclared-latin1") return {S::Ok("\xA3 5", "text/csv")};
    if (path == "/empty") return {S::Ok("")};
    if (path == "/missing") return {S::Status("404 Not Found")};
    if (path == "/broken") return {S::Status("500 Internal Server Error")};
    if (path == "/moved") return {S::Status("301 Moved Permanently", "Location: /ok\r\n")};
    if (path == "/garbage") return {"this is not an http reply\r\n\r\n"};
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

TEST(HttpGet, RedirectsAreNotFollowed) {
    TestHttpServer server(Serve);
    EXPECT_EQ(HttpGet(server.url("/moved")), u"-1");
    EXPECT_EQ(server.paths(), std::vector<std::string>{"/moved"});
}

TEST(HttpGet, UnreachableOrUnusableAddressesGiveMinusTwo) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/x";
    for (const std::string& url :
         {closed, std::string("not a url"), std::string(""), std::string("file:///etc/hostname")})
        EXPECT_EQ(HttpGet(std::u16string(url.begin(), url.end())), u"-2") << url;
}

TEST(HttpGet, StalledServerGivesUpAfterTheTimeOut) {
    std::optional<TestHttpServer> server(std::in_place, Serve);
    const std::u16string url = server->url("/stall");
    const HttpTimeouts saved = GetHttpTimeouts();
    SetHttpTimeouts({200, 300});
    // Called aside: with no time-out it would only return once the server
    // stops, and the test is to fail, not to hang.
    std::future<std::u16string> result =
        std::async(std::launch::async, [&] { return HttpGet(url); });
    const bool gaveUp = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    server.reset(); // ends the stall if the call is still waiting
    const std::u16string text = result.get();
    SetHttpTimeouts(saved);
    EXPECT_TRUE(gaveUp) << "HttpGet kept waiting on a server that stalled mid-body";
    EXPECT_EQ(text, u"-2");
}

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
}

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
    const std::string defaultHost = MakerUpdateHost();
    for (const char* bad : {"evil.example/path?x=", "user@host", "host:99999", "host:", "", "-x",
                            "host name", "a:1:2"}) {
        ScopedEnv update("BELLWICK_UPDATE_HOST", bad);
        EXPECT_EQ(MakerUpdateHost(), defaultHost) << bad;
    }
}
