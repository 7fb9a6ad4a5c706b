// The notice panel: opening dims the middle of the window, the three choices,
// the link rule, and the one-shot check that skips a first run.
#include "test_windows_env.h"

#include "catalogue/test_http_server.h"

#include <QImage>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <mutex>

namespace {

using NoticeAnswer = MainWindowEnv;

// Fills the shared Notice that Open_Panel_notify reads. Only the code and the link vary between
// tests, and the fixed title and text let the label checks compare exact strings.
void SetNotice(std::uint32_t code, const std::u16string& link) {
    Notice.code = code;
    Notice.title = u"New styles";
    Notice.text = u"Forty new grooves are out.";
    Notice.link = link;
}

TEST_F(NoticeAnswer, OpeningShowsNoticeAndDimsTheMiddle) {
    SetNotice(7, u"http://example.org/news");
    main->show();
    // Opening the panel is called directly, with no timer or fetch, so the shown texts come only
    // from what SetNotice stored.
    main->Open_Panel_notify();
    EXPECT_TRUE(main->PanelNotify->isVisible());
    EXPECT_TRUE(main->LabelDontShowAgain->isVisible());
    EXPECT_EQ(main->LabelTitle->text(), "New styles");
    EXPECT_EQ(main->LabelMsg->text(), "Forty new grooves are out.");
    // While the notice is up, the middle layout is drawn at 0.1 opacity and disabled, but the
    // caption row outside it stays enabled.
    EXPECT_DOUBLE_EQ(WidgetOpacity(main->LayoutMiddle), 0.1);
    EXPECT_FALSE(main->LayoutMiddle->isEnabled());
    EXPECT_TRUE(main->ButtonOptions->isEnabled()) << "the caption row stays usable";

    // Tempo is read before the click so that an unchanged value shows the click on Button3 inside
    // the disabled middle had no effect.
    const int tempo = static_cast<int>(Tempo.load());
    QTest::mouseClick(main->Button3, Qt::LeftButton);
    EXPECT_EQ(static_cast<int>(Tempo.load()), tempo) << "buttons of the middle ignore the mouse";
}

// The title and text come from the maker's server: markup in them is text
// to show, never formatting, and no picture of this computer is loaded.
TEST_F(NoticeAnswer, NoticeTextFromTheNetworkIsShownAsPlainText) {
    // A red picture is saved in the throw-away home. A label that read the text as rich text would
    // load it through the img tag and draw red, which would make the grab below differ.
    const QString picture = HomePath() + "/local.png";
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(picture));
    SetNotice(7, u"http://example.org/news");
    Notice.title = u"<b>Bold</b> <font color=\"red\">title</font>";
    Notice.text = (u"<img src=\"" + picture.toStdU16String() + u"\"> <i>text</i>");
    main->show();
    main->Open_Panel_notify();
    // Each label is checked against a QLabel with the same geometry, alignment, wrapping and style
    // sheet, forced to plain text. Equal pixels mean the tags were drawn as literal characters.
    for (TLabel* label : {main->LabelTitle, main->LabelMsg}) {
        SCOPED_TRACE(label->objectName().toStdString());
        // The same words drawn as plain text by a label set up alike.
        QLabel plain(label->parentWidget());
        plain.setGeometry(label->geometry());
        plain.setAlignment(label->alignment());
        plain.setWordWrap(label->wordWrap());
        plain.setStyleSheet(label->styleSheet());
        plain.setTextFormat(Qt::PlainText);
        plain.setText(label->text());
        EXPECT_EQ(label->grab().toImage(), plain.grab().toImage());
    }
}

// Each case is a choice, the code it should leave in LastNotice, and whether the link is opened.
// "ok" and "message" store 7 and open the link. "later" stores nothing, so the value stays 0.
// "dont" stores 7 without opening the link.
TEST_F(NoticeAnswer, ThreeChoicesCloseAndOnlyAcceptOrRefuseRemember) {
    struct Case {
        const char* choice;
        std::int32_t remembered;
        bool linkOpened;
    };
    for (const Case c : {Case{"ok", 7, true}, Case{"message", 7, true}, Case{"later", 0, false},
                         Case{"dont", 7, false}}) {
        SCOPED_TRACE(c.choice);
        // LastNotice is reset to 0 and saved on each pass, so the reload below shows only what
        // this click wrote and nothing from the previous case.
        LastNotice = 0;
        SaveOptions();
        opened.clear();
        SetNotice(7, u"http://example.org/news");
        main->show();
        main->Open_Panel_notify();
        const std::string choice = c.choice;
        // A click on the message text counts the same as OK.
        TLabel* label = choice == "ok"        ? main->LabelOk
                        : choice == "message" ? main->LabelMsg
                        : choice == "later"   ? main->LabelLater
                                              : main->LabelDontShowAgain;
        QTest::mouseClick(label, Qt::LeftButton);
        EXPECT_FALSE(main->PanelNotify->isVisible());
        EXPECT_FALSE(main->LabelDontShowAgain->isVisible());
        EXPECT_TRUE(main->LayoutMiddle->isEnabled());
        EXPECT_DOUBLE_EQ(WidgetOpacity(main->LayoutMiddle), 1.0);
        EXPECT_EQ(LastNotice.load(), c.remembered);
        // ResetOptions followed by LoadOptions reads the value back from the file, which proves
        // the choice was saved and not only held in memory.
        ResetOptions();
        LoadOptions();
        EXPECT_EQ(LastNotice.load(), c.remembered) << "written to the options file";
        // opened collects the links that the fixture's OpenLink hook receives instead of opening
        // them.
        EXPECT_EQ(opened.size(), c.linkOpened ? 1u : 0u);
    }
}

// The cutoff lies between five and six characters: an empty link and "abcde" are not opened, while
// "abcdef" is. Code 9 is stored whatever the link.
TEST_F(NoticeAnswer, LinkOfFiveCharactersIsNotOpened) {
    struct Case {
        std::u16string link;
        bool opened;
    };
    for (const Case& c : {Case{u"", false}, Case{u"abcde", false}, Case{u"abcdef", true}}) {
        opened.clear();
        SetNotice(9, c.link);
        main->Open_Panel_notify();
        main->LabelOkClick();
        EXPECT_EQ(opened.size(), c.opened ? 1u : 0u);
        EXPECT_EQ(LastNotice.load(), 9) << "the code is kept either way";
    }
}

// A notice with code 0 does not overwrite LastNotice, even after "don't show again", so the
// earlier 4 stays.
TEST_F(NoticeAnswer, NoticeWithCodeZeroIsNeverStored) {
    LastNotice = 4;
    SetNotice(0, u"http://example.org");
    main->Open_Panel_notify();
    main->LabelDontShowAgainClick();
    EXPECT_EQ(LastNotice.load(), 4);
}

// Serves a two-line notice list from a local server whose handler can be held back. The window
// takes the second line, so the expected title is "Studio news", and the <br> in that line is
// expected to reach the label as a space.
class NoticeTimer : public MainWindowEnv {
protected:
    void SetUp() override {
        // The handler runs on the server's side and blocks on the condition variable while hold is
        // true. The predicate rechecks hold after each wake.
        server = std::make_unique<TestHttpServer>([this](const std::string&) {
            std::unique_lock lock(mutex);
            released.wait(lock, [this] { return !hold; });
            return TestHttpServer::Reply{TestHttpServer::Ok(
                "XX|a|b|c|1|d|e\nBW2AF|x|Studio news|http://example.org/n|12|y|Two<br>lines\n")};
        });
        MainWindowEnv::SetUp();
        // This is set after the base SetUp has pointed the host at the closed port, so this value
        // wins. The base TearDown restores variables in reverse order, which undoes both settings.
        SaveEnvVar("BELLWICK_NOTICES_HOST", server->host().c_str());
    }
    void TearDown() override {
        // The server is released first so that a handler still waiting returns before the window
        // and then the server are destroyed.
        Hold(false);
        MainWindowEnv::TearDown();
        server.reset();
    }
    // The server keeps the list back until released.
    void Hold(bool on) {
        {
            // hold changes under the mutex so the waiting predicate sees it consistently.
            // notify_all runs after the lock is dropped.
            std::lock_guard lock(mutex);
            hold = on;
        }
        released.notify_all();
    }
    // The list is fetched in the background: waits until the window took it.
    void FinishFetch() {
        // Polls up to 2500 times with 2 ms sleeps, about five seconds, while the reply timer runs.
        // processEvents lets the window pick up the reply.
        for (int i = 0; i < 2500 && main->TimerNoticesReply->isActive(); ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        ASSERT_FALSE(main->TimerNoticesReply->isActive());
    }
    std::unique_ptr<TestHttpServer> server;
    std::mutex mutex;
    std::condition_variable released;
    bool hold = false;
};

// The timer is single-shot at 1500 ms. On a first run the timer makes no request. Otherwise it
// makes exactly one, and a third call fetches nothing more.
TEST_F(NoticeTimer, FiresOnceAndNeverOnAFirstRun) {
    EXPECT_TRUE(main->TimerNotifies->isSingleShot());
    EXPECT_EQ(main->TimerNotifies->interval(), 1500);

    FirstRun = true;
    main->TimerNotifiesTimer();
    FinishFetch();
    EXPECT_TRUE(server->paths().empty());
    EXPECT_FALSE(main->PanelNotify->isVisibleTo(main.get()));

    FirstRun = false;
    main->TimerNotifiesTimer();
    FinishFetch();
    ASSERT_EQ(server->paths().size(), 1u);
    EXPECT_TRUE(main->PanelNotify->isVisibleTo(main.get()));
    EXPECT_EQ(main->LabelTitle->text(), "Studio news");
    EXPECT_EQ(main->LabelMsg->text(), "Two lines");
    main->LabelLaterClick();

    main->TimerNotifiesTimer();
    FinishFetch();
    EXPECT_EQ(server->paths().size(), 1u) << "one fetch per run";
    EXPECT_FALSE(main->TimerNotifies->isActive());
}

// A server slow to send the list holds up nothing: the window goes on, and
// the panel opens once the list is in.
TEST_F(NoticeTimer, ASlowListHoldsUpNothing) {
    FirstRun = false;
    // With the server held, TimerNotifiesTimer must return at once: nothing is fetched, no panel
    // is shown, and the reply timer keeps waiting while events run.
    Hold(true);
    main->TimerNotifiesTimer();
    EXPECT_FALSE(NoticesFetched);
    EXPECT_FALSE(main->PanelNotify->isVisibleTo(main.get()));
    for (int i = 0; i < 20; ++i) { // the window's events go on meanwhile
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    EXPECT_FALSE(main->PanelNotify->isVisibleTo(main.get()));
    EXPECT_TRUE(main->TimerNoticesReply->isActive());
    Hold(false);
    FinishFetch();
    EXPECT_TRUE(NoticesFetched);
    EXPECT_TRUE(main->PanelNotify->isVisibleTo(main.get()));
    EXPECT_EQ(main->LabelTitle->text(), "Studio news");
}

} // namespace
