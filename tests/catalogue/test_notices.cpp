/*
 * Tests the notice check against a local HTTP server that serves an English and an Italian list.
 * The fixture points BELLWICK_NOTICES_HOST at that server and resets notice and option state
 * around each test. Only lines whose first field is exactly BW2AF are read; their third, fourth,
 * fifth and seventh fields give the title, link, code and text.
 */
#include "catalogue/Notices.h"
#include "catalogue/Options.h"
#include "test_http_server.h"
#include "test_options_temphome.h"

#include <gtest/gtest.h>

namespace {

// Counts panel openings and keeps the notice title seen at the moment of opening.
class CountingPanel : public NoticePanel {
public:
    void Open_Panel_notify() override {
        ++opened;
        shownTitle = Notice.title;
    }
    int opened = 0;
    std::u16string shownTitle;
};

class NoticesTest : public testing::Test {
protected:
    // The handler runs on the server's thread, so it reads the served lists under mutex_; any
    // other path gets a 404.
    NoticesTest()
        : server_([this](const std::string& path) {
              std::lock_guard lock(mutex_);
              if (path == "/temp/tqrn_e.csv")
                  return TestHttpServer::Reply{TestHttpServer::Ok(english_, contentType_)};
              if (path == "/temp/tqrn_i.csv")
                  return TestHttpServer::Reply{TestHttpServer::Ok(italian_, contentType_)};
              return TestHttpServer::Reply{TestHttpServer::Status("404 Not Found")};
          }),
          host_("BELLWICK_NOTICES_HOST", server_.host().c_str()), language_("LANGUAGE", nullptr),
          all_("LC_ALL", nullptr), messages_("LC_MESSAGES", nullptr), lang_("LANG", "en_US.UTF-8") {
        ResetNotices();
        ResetOptions();
        SetNoticePanel(&panel);
    }
    ~NoticesTest() override {
        SetNoticePanel(nullptr);
        ResetNotices();
        ResetOptions();
    }
    void Serve(std::string list, std::string contentType = "text/plain; charset=utf-8") {
        std::lock_guard lock(mutex_);
        english_ = std::move(list);
        contentType_ = std::move(contentType);
    }
    void ServeItalian(std::string list) {
        std::lock_guard lock(mutex_);
        italian_ = std::move(list);
    }
    std::size_t Requests() const { return server_.paths().size(); }

    CountingPanel panel;

private:
    std::mutex mutex_;
    std::string english_, italian_, contentType_ = "text/plain; charset=utf-8";
    // Declared after mutex_ and the lists, so they exist before the server thread can call the
    // handler.
    TestHttpServer server_;
    // Declared after server_ so that host_ can read its port. The locale variables are cleared and
    // LANG is set to English so that the English list is fetched.
    ScopedEnv host_, language_, all_, messages_, lang_;
};

} // namespace

TEST_F(NoticesTest, ANewNoticeOpensThePanelOnce) {
    Serve("OTHER|1|Not ours|http://x|9|y|z\n"
          "BW2AF|1|New styles|http://example.org/new|12|x|Twelve new<br>styles\r\n"
          "bw2af|1|Lower case is not ours|http://x|13|y|z\n");
    CheckNotices();
    EXPECT_EQ(Notice.code, 12u);
    EXPECT_EQ(Notice.title, u"New styles");
    EXPECT_EQ(Notice.link, u"http://example.org/new");
    EXPECT_EQ(Notice.text, u"Twelve new styles\r"); // the CR stays with the last field
    EXPECT_TRUE(NoticesFetched);
    EXPECT_EQ(panel.opened, 1);
    EXPECT_EQ(panel.shownTitle, u"New styles");

    CheckNotices(); // once per run: no second fetch
    EXPECT_EQ(Requests(), 1u);
    EXPECT_EQ(panel.opened, 1);
}

// When several lines match, the fields come from the last one, but the # on the first line still
// leaves showallowed false, and the panel does not open.
TEST_F(NoticesTest, TheLastMatchingLineWinsAndMarkersStayInForce) {
    Serve("BW2AF|a|First|http://one|3|b|first#\n"
          "BW2AF|a|Second|http://two|7|b|two<br>words\n");
    CheckNotices();
    EXPECT_EQ(Notice.code, 7u);
    EXPECT_EQ(Notice.title, u"Second");
    EXPECT_EQ(Notice.link, u"http://two");
    EXPECT_EQ(Notice.text, u"two words");
    EXPECT_FALSE(Notice.showallowed); // from the first line
    EXPECT_EQ(panel.opened, 0);
}

TEST_F(NoticesTest, MarkersAreTakenOutOfTheText) {
    struct Case {
        std::string text;
        std::u16string expected;
        bool showallowed, nowindows;
    };
    // Each # is dropped and makes showallowed false, a pound sign is dropped and sets nowindows,
    // only lower-case <br> becomes a space, and fields after the seventh are ignored.
    const Case cases[] = {
        {"two<br>words#", u"two words", false, false},
        {"#a#b#", u"ab", false, false},
        {"price \xC2\xA3 gone", u"price  gone", true, true},
        {"<BR>kept<br>", u"<BR>kept ", true, false},
    };
    for (const Case& c : cases) {
        ResetNotices();
        Serve("BW2AF|x|T|http://l|7|y|" + c.text + "|ignored\n");
        CheckNotices();
        EXPECT_EQ(Notice.text, c.expected) << c.text;
        EXPECT_EQ(Notice.showallowed, c.showallowed) << c.text;
        EXPECT_EQ(Notice.nowindows, c.nowindows) << c.text;
    }
    EXPECT_EQ(panel.opened, 1); // only for the text without markers
    EXPECT_EQ(LastNotice, 0);
}

// The pound marker keeps the panel closed whatever charset the list is in.
TEST_F(NoticesTest, PoundMarkerReadInEveryDeclaredCharset) {
    // 0xA3 is the pound sign in each of these single-byte charsets, so markers must be looked for
    // after decoding by the declared charset.
    const std::string line = "BW2AF|x|T|http://l|7|y|no panel \xA3\n";
    const char* charsets[] = {"iso-8859-1", "ISO-8859-15", "windows-1252", "latin9"};
    for (const char* charset : charsets) {
        SCOPED_TRACE(charset);
        ResetNotices();
        Serve(line, std::string("text/plain; charset=") + charset);
        CheckNotices();
        EXPECT_TRUE(Notice.nowindows);
        EXPECT_EQ(Notice.text, u"no panel ");
    }
    EXPECT_EQ(panel.opened, 0);
}

// A matching line with too few fields, or with a code that is not a whole in-range number, stops
// the pass: the code reads 0 and NoticesFetched stays false, but the fields read before it, such
// as the title, are kept.
TEST_F(NoticesTest, MalformedMatchingLineEndsThePass) {
    struct Case {
        std::string list;
        std::u16string title; // what the broken line left behind
    };
    const Case cases[] = {
        {"BW2AF|a|Three fields\n", u"Three fields"},
        {"BW2AF|a|Good|http://l|5|b|ok\nBW2AF|a|Six|http://l|6|b\n", u"Six"},
        {"BW2AF|a|Bad number|http://l|7 |b|text\n", u"Bad number"},
        {"BW2AF|a|Letters|http://l|x7|b|text\n", u"Letters"},
        {"BW2AF|a|Empty number|http://l||b|text\n", u"Empty number"},
        {"BW2AF|a|Too big|http://l|99999999999|b|text\n", u"Too big"},
    };
    for (const Case& c : cases) {
        ResetNotices();
        Serve(c.list);
        CheckNotices();
        EXPECT_EQ(Notice.code, 0u) << c.list;
        EXPECT_FALSE(NoticesFetched) << c.list;
        EXPECT_EQ(Notice.title, c.title) << c.list;
    }
    EXPECT_EQ(panel.opened, 0);
}

// -1 wraps to 0xFFFFFFFF as an unsigned code.
TEST_F(NoticesTest, NumbersMayCarryBlanksAndASign) {
    struct Case {
        std::string number;
        std::uint32_t code;
    };
    const Case cases[] = {{"  7", 7}, {"+8", 8}, {"-1", 0xFFFFFFFFu}, {"2147483647", 2147483647u}};
    for (const Case& c : cases) {
        ResetNotices();
        Serve("BW2AF|a|T|http://l|" + c.number + "|b|text\n");
        FetchNotices(NoticeCode);
        EXPECT_EQ(Notice.code, c.code) << c.number;
        EXPECT_TRUE(NoticesFetched) << c.number;
    }
}

// LastNotice -1 matches code 0xFFFFFFFF, so that notice counts as already seen. Code 0 does not
// open the panel, while a code above LastNotice does.
TEST_F(NoticesTest, DismissedOrZeroNoticesAreNotShown) {
    Serve("BW2AF|a|T|http://l|-1|b|text\n");
    LastNotice = -1; // compared as 32-bit values
    CheckNotices();
    EXPECT_EQ(Notice.code, 0xFFFFFFFFu);
    EXPECT_EQ(panel.opened, 0);

    ResetNotices();
    Serve("BW2AF|a|T|http://l|0|b|text\n");
    CheckNotices();
    EXPECT_TRUE(NoticesFetched);
    EXPECT_EQ(panel.opened, 0);

    ResetNotices();
    LastNotice = 4;
    Serve("BW2AF|a|Newer|http://l|5|b|text\n");
    CheckNotices();
    EXPECT_EQ(panel.opened, 1);
}

// A LANG of it or it_IT.UTF-8 picks the Italian list; case matters, since It_IT gives English, as
// do other languages and an empty LANG.
TEST_F(NoticesTest, ListLanguageFollowsTheSystemLanguage) {
    ServeItalian("BW2AF|a|Italiano|http://l|3|b|testo\n");
    Serve("BW2AF|a|English|http://l|3|b|text\n");
    struct Case {
        const char* lang;
        std::u16string title;
    };
    const Case cases[] = {{"it_IT.UTF-8", u"Italiano"},
                          {"it", u"Italiano"},
                          {"It_IT", u"English"},
                          {"en_GB.UTF-8", u"English"},
                          {"", u"English"}};
    for (const Case& c : cases) {
        ScopedEnv lang("LANG", c.lang);
        ResetNotices();
        FetchNotices(NoticeCode);
        EXPECT_EQ(Notice.title, c.title) << c.lang;
    }
}

// Both a closed port and a 404 reply leave the code at 0 but still mark the pass done; the
// refusing server is asked only for the English list.
TEST_F(NoticesTest, FailedFetchesGiveNoNoticeButCompleteThePass) {
    TestHttpServer refusing([](const std::string&) {
        return TestHttpServer::Reply{TestHttpServer::Status("404 Not Found")};
    });
    const std::string closed = "127.0.0.1:" + std::to_string(UnusedLoopbackPort());
    for (const std::string& host : {closed, refusing.host()}) {
        ScopedEnv notices("BELLWICK_NOTICES_HOST", host.c_str());
        ResetNotices();
        CheckNotices();
        EXPECT_EQ(Notice.code, 0u) << host;
        EXPECT_TRUE(NoticesFetched) << host;
    }
    EXPECT_EQ(refusing.paths(), std::vector<std::string>{"/temp/tqrn_e.csv"});
    EXPECT_EQ(panel.opened, 0);
}
