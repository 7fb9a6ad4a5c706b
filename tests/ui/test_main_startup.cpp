// Start-up, the version check and the way out of the program.
#include "test_main_env.h"

#include "catalogue/Notices.h"
#include "catalogue/Options.h"
#include "ui/BigDisplay.h"
#include "ui/DrumEditDisplay.h"
#include "ui/Loadscreen.h"
#include "ui/UnitInfo.h"

#include <QDir>
#include <QImage>
#include <QTest>

#include <optional>

using mainrig::VersionPage;

// The fixture has already created the window. The data folder exists, the exit question is armed,
// bank 1 and location 0 are current, and the style name shown is the first entry of StyleDefs[1]
// read through ReadCell.
TEST_F(MainWindowTest, CreationLoadsTheFirstPopStyleAndArmsTheExitQuestion) {
    EXPECT_TRUE(QDir(Q(DataFolder)).exists());
    EXPECT_TRUE(ConfirmExit);
    EXPECT_EQ(CurBank.load(), 1);
    EXPECT_EQ(CurLoc.load(), 0);
    EXPECT_EQ(form->LabelStyleName->text(), Q(ReadCell(StyleDefs[1][0].Name)));
    EXPECT_EQ(StyleName.get(), ReadCell(StyleDefs[1][0].Name));
    // Nothing plays before the user asks.
    EXPECT_FALSE(Playing());
}

TEST_F(MainWindowTest, ShowingSetsCaptionsAndTheSecondStageStartsNoticesOnce) {
    // The title and the caption both put two spaces before v. and the version. Only the caption is
    // upper case.
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Bellwick  v.") + Q(GetVersion()));
    EXPECT_EQ(form->labelwindowscaption1->text(), QStringLiteral("BELLWICK  v.") + Q(GetVersion()));
    EXPECT_TRUE(form->labelwindowscaption1->isVisible());
    EXPECT_FALSE(form->ButtonExitApp->isVisible());

    // The second stage stops its own timer, starts the notices, and sets the OK and Home-exit
    // labels.
    form->TimerInitTimer();
    EXPECT_FALSE(form->TimerInit->isActive());
    EXPECT_TRUE(NoticesStarted);
    ASSERT_NE(form->TimerNotifies, nullptr);
    EXPECT_TRUE(form->TimerNotifies->isActive());
    EXPECT_EQ(form->LabelOk->text(), Q(MsgNoticeOk));
    EXPECT_EQ(form->labelHomeExit->text(), Q(MsgPressHomeToExit));

    // Showing the window again re-runs the second stage, not the notices.
    form->TimerNotifies->stop();
    // KEY_SKIP is set before hiding so that showing the window can be seen to clear it. The
    // notices timer is stopped first so that it can be seen the rerun does not restart it.
    form->KEY_SKIP = true;
    form->hide();
    form->show();
    EXPECT_FALSE(form->KEY_SKIP);
    EXPECT_TRUE(form->TimerInit->isActive());
    form->TimerInitTimer();
    EXPECT_FALSE(form->TimerNotifies->isActive());
}

// Characters 76..80 of the page decide; anything that is not a whole number
// there, and the retrieval's own failure texts, give no question.
TEST_F(MainWindowTest, VersionCheckAsksOnlyForANewerBuild) {
    struct Case {
        std::string reply;
        bool asks;
    };
    // The cases straddle the running build: 1102 or lower gives no question and 1103 or higher
    // does. A leading space or plus sign is accepted, while a trailing space, a letter or a blank
    // field is not. Bodies reading -1 or -2 match the retrieval's failure texts and give no
    // question.
    const Case cases[] = {
        {TestHttpServer::Ok(VersionPage("01102")), false},
        {TestHttpServer::Ok(VersionPage(" 1102")), false},
        {TestHttpServer::Ok(VersionPage("01101")), false},
        {TestHttpServer::Ok(VersionPage("01103")), true},
        {TestHttpServer::Ok(VersionPage(" 1103")), true},
        {TestHttpServer::Ok(VersionPage("+1103")), true},
        {TestHttpServer::Ok(VersionPage("1103 ")), false},
        {TestHttpServer::Ok(VersionPage("11a03")), false},
        {TestHttpServer::Ok(VersionPage("     ")), false},
        {TestHttpServer::Ok(std::string(75, '.') + "2000"), true}, // a short field is read as it is
        {TestHttpServer::Ok(std::string(75, '.')), false},
        {TestHttpServer::Ok("-1"), false},
        {TestHttpServer::Ok("-2"), false},
        {TestHttpServer::Status("404 Not Found"), false}, // the retrieval gives "-1"
        {"garbage that is no HTTP at all", false},        // the retrieval gives "-2"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 100));
        // Each case clears the recorded questions and answers No, so an upgrade is never accepted
        // inside the loop.
        responder->questions.clear();
        responder->answer = Dialogs::Answer::No;
        SetReply(c.reply);
        form->check_Upgrade();
        // check_Upgrade only starts the request. FinishVersionCheck lets the reply be handled, so
        // the responder's record is complete before the checks.
        FinishVersionCheck();
        if (c.asks) {
            ASSERT_EQ(responder->questions.size(), 1);
            EXPECT_EQ(responder->questions[0],
                      QStringLiteral("An upgrade is available for Bellwick, Download it?"));
        } else {
            EXPECT_TRUE(responder->questions.isEmpty());
        }
        // No plain message appears in any case, whether the page parses or the retrieval fails.
        EXPECT_TRUE(responder->messages.isEmpty());
        // Answering No leaves everything running.
        EXPECT_TRUE(ConfirmExit);
        EXPECT_FALSE(form->TerminationRequested);
        EXPECT_TRUE(opened.empty());
    }
}

TEST_F(MainWindowTest, AcceptedUpgradeOpensTheDownloadPageAndEndsWithoutConfirmation) {
    SetReply(TestHttpServer::Ok(VersionPage("01200")));
    // When a newer build is answered Yes, exactly one URL is opened, the download page for the
    // PCBW area. ConfirmExit is cleared so the program ends without the exit question, and the
    // audio is released.
    responder->answer = Dialogs::Answer::Yes;
    form->check_Upgrade();
    FinishVersionCheck();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], DownloadPageUrl());
    EXPECT_NE(ToUtf8(opened[0]).find("/download_new.php?area=PCBW"), std::string::npos);
    EXPECT_FALSE(ConfirmExit);
    EXPECT_TRUE(form->TerminationRequested);
    EXPECT_TRUE(form->AudioReleased);
    EXPECT_FALSE(form->PanelExit->isVisible());
}

// The window never waits for the version page: a server slow to answer
// leaves the check pending while everything else goes on, and a notices
// check that falls due meanwhile waits for it, so the version's question
// still comes before any notice.
TEST_F(MainWindowTest, ASlowVersionPageHoldsUpNothingAndItsQuestionStillComesFirst) {
    // The notices host is read from this environment variable. Its old value is kept and put back
    // at the end, and meanwhile it points at the test server.
    const char* oldNotices = std::getenv("BELLWICK_NOTICES_HOST");
    const std::optional<std::string> saved =
        oldNotices ? std::optional<std::string>(oldNotices) : std::nullopt;
    setenv("BELLWICK_NOTICES_HOST", ServerHost().c_str(), 1); // its lists: 404
    FirstRun = false;
    ResetNotices();
    responder->questions.clear();
    responder->answer = Dialogs::Answer::No;
    SetReply(TestHttpServer::Ok(VersionPage("01200")));
    // HoldVersionPage(true) keeps the server from answering, so the check stays pending as long as
    // the test needs.
    HoldVersionPage(true);

    form->check_Upgrade();
    EXPECT_TRUE(form->VersionCheckPending);
    form->ButtonStartMouseDown(); // the window works meanwhile
    EXPECT_TRUE(Playing());
    form->TimerNotifiesTimer();
    EXPECT_FALSE(NoticesFetched); // held back behind the question
    EXPECT_TRUE(responder->questions.isEmpty());

    // Letting the page through and finishing the check brings the single question, answered No.
    // Only after that does the held notices fetch complete.
    HoldVersionPage(false);
    FinishVersionCheck();
    EXPECT_EQ(responder->questions.size(), 1);
    FinishNoticesFetch();
    EXPECT_TRUE(NoticesFetched); // then the notices
    EXPECT_TRUE(ConfirmExit);
    // No ASSERT comes before this restore, so it runs whatever the checks found.
    if (saved)
        setenv("BELLWICK_NOTICES_HOST", saved->c_str(), 1);
    else
        unsetenv("BELLWICK_NOTICES_HOST");
}

TEST_F(MainWindowTest, FirstCloseRequestAsksCancelHidesExitEnds) {
    // The first close is refused and shows the exit panel, and Cancel hides it again. A second
    // close shows the 307 x 194 panel centred on the window, and Exit ends the program and
    // releases the audio.
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->PanelExit->isVisible());
    EXPECT_FALSE(form->TerminationRequested);
    form->ButtonCancel->click();
    EXPECT_FALSE(form->PanelExit->isVisible());
    EXPECT_TRUE(form->isVisible());

    form->close();
    EXPECT_EQ(form->PanelExit->size(), QSize(307, 194));
    EXPECT_EQ(form->PanelExit->geometry().center(), form->rect().center());
    form->ButtonExit->click();
    EXPECT_TRUE(form->TerminationRequested);
    EXPECT_TRUE(form->AudioReleased);
    EXPECT_FALSE(form->isVisible());

    // The audio is released once: neither a second close nor the window's
    // end touches a device that was opened since.
    ASSERT_TRUE(BassOfflineInit(mainrig::Rate));
    form->FormClose();
    form.reset();
    EXPECT_TRUE(BASS_Free()); // still open until here
}

TEST_F(MainWindowTest, CloseRequestWithOptionsOpenOnlyClosesTheOptions) {
    form->ButtonOptionsClick();
    ASSERT_TRUE(form->PanelOptions->isVisible());
    bool canClose = true;
    // FormCloseQuery reports through its argument. With the options panel open, it only closes
    // that panel.
    form->FormCloseQuery(canClose);
    EXPECT_FALSE(canClose);
    EXPECT_FALSE(form->PanelOptions->isVisible());
    EXPECT_FALSE(form->PanelExit->isVisible());
    EXPECT_FALSE(form->TerminationRequested);
}

TEST_F(MainWindowTest, CloseRequestShrinksAFullAttachedFilePanel) {
    const QString picture = HomePath() + QStringLiteral("/sheet.png");
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    ASSERT_TRUE(image.save(picture));
    ExtraFile.set(picture.toStdU16String());
    form->Timer1Timer(); // hands the new file to the panel
    ASSERT_TRUE(form->PanelExtraFile->isVisible());
    ASSERT_FALSE(form->ExtraSmall);

    bool canClose = true;
    // With the full attached file panel open, a close request shrinks it to the 180 wide small
    // panel and also shows the exit question.
    form->FormCloseQuery(canClose);
    EXPECT_FALSE(canClose);
    EXPECT_TRUE(form->ExtraSmall);
    EXPECT_TRUE(form->PanelExtraFile->isVisible());
    EXPECT_EQ(form->PanelExtraFile->width(), 180);
    EXPECT_TRUE(form->PanelExit->isVisible());
}

TEST_F(MainWindowTest, ExitButtonOfTheCaptionRowClosesOptionsFirst) {
    form->ButtonOptionsClick();
    // Cleared so that the first click can be seen to arm it while only closing the options.
    ConfirmExit = false;
    form->ButtonExitAppClick();
    EXPECT_FALSE(form->PanelOptions->isVisible());
    EXPECT_TRUE(ConfirmExit);
    EXPECT_FALSE(form->PanelExit->isVisible());
    form->ButtonExitAppClick();
    EXPECT_TRUE(form->PanelExit->isVisible());
}

// The loading window creates every other window once, then steps aside.
TEST_F(MainWindowTest, LoadingWindowCreatesTheWindowsAndShowsTheMainOne) {
    // The fixture's window is dropped first, because the loading window creates its own and
    // reaches it through the global FormMain.
    form.reset();
    TFormLoad load;
    EXPECT_EQ(load.windowTitle(), QStringLiteral("Loading Bellwick"));
    EXPECT_EQ(load.size(), QSize(720, 477));
    EXPECT_EQ(load.Image1->geometry(), QRect(0, 0, 820, 477));
    EXPECT_EQ(load.Timer1->interval(), 3000);
    EXPECT_TRUE(load.Timer1->isActive());
    load.show();

    // Firing the 3000 ms timer by hand stops it and creates the main, display, drum edit and info
    // windows. Of these, only the main window is shown.
    load.Timer1Timer();
    EXPECT_FALSE(load.Timer1->isActive());
    ASSERT_NE(FormMain, nullptr);
    // The display timers run from creation; the second stage waits a second.
    const std::tuple<QTimer*, int, bool> timers[] = {{FormMain->Timer1, 75, true},
                                                     {FormMain->TimerLed, 150, true},
                                                     {FormMain->TimerCtrls, 100, true},
                                                     {FormMain->TimerInit, 1000, true},
                                                     {FormMain->TimerHomeExit, 2000, false}};
    for (const auto& [timer, interval, running] : timers) {
        EXPECT_EQ(timer->interval(), interval) << timer->objectName().toStdString();
        EXPECT_EQ(timer->isActive(), running) << timer->objectName().toStdString();
    }
    ASSERT_NE(formDisplay, nullptr);
    ASSERT_NE(FormEditDrum, nullptr);
    ASSERT_NE(FormInfo, nullptr);
    EXPECT_TRUE(FormMain->isVisible());
    EXPECT_FALSE(formDisplay->isVisible());
    EXPECT_FALSE(load.isVisible());
    EXPECT_EQ(FormMain->LabelStyleName->text(), Q(ReadCell(StyleDefs[1][0].Name)));
    // The windows the loading window made are deleted here. The three helper windows also have
    // their global pointers set back to null.
    delete FormInfo;
    FormInfo = nullptr;
    delete FormEditDrum;
    FormEditDrum = nullptr;
    delete formDisplay;
    formDisplay = nullptr;
    delete FormMain;
}

// The first Pop style plays from the button, Space and Return alike, and
// the display follows it.
TEST_F(MainWindowTest, FirstStylePlaysOnStartSpaceAndReturn) {
    // A zero MidiStream means the style did not load, and nothing below could play.
    ASSERT_NE(MidiStream.load(), 0u) << "the shipped style files are built next to the tests";
    // The same press both starts and stops playback: each round uses it twice.
    const std::function<void()> starts[] = {
        [this] { QTest::mousePress(form->ButtonStart, Qt::LeftButton); },
        [this] { QTest::mousePress(form->ButtonStart, Qt::RightButton); }, // any mouse button
        [this] { QTest::keyPress(form.get(), Qt::Key_Space); },
        [this] { QTest::keyPress(form.get(), Qt::Key_Return); },
    };
    for (const auto& press : starts) {
        press();
        ASSERT_TRUE(Playing());
        // Render moves playback on far enough for the beat to pass 1, and Tick lets the window
        // update its status and position labels.
        Render(1.2);
        Tick();
        EXPECT_EQ(form->LabelStatus->text(), QStringLiteral("Playing STD"));
        EXPECT_GT(BeatInPattern.load(), 1u);
        EXPECT_EQ(form->LabelPos->text(), QString::number(BeatInPattern.load()) + QLatin1Char('/') +
                                              QString::number(PatternBeats.load()));
        press();
        EXPECT_FALSE(Playing());
        EXPECT_EQ(BASS_ChannelGetPosition(MidiStream, BASS_POS_MIDI_TICK), 0u);
        Tick();
        EXPECT_EQ(form->LabelStatus->text(), QStringLiteral("Ready STD"));
    }
}

// The bank grid and the two button rows hold their buttons in this order.
TEST_F(MainWindowTest, GridAndRowsHoldTheirButtonsInOrder) {
    // Lists the TButton children in child order as objectName=text. Any other children are
    // skipped.
    const auto texts = [](QWidget* parent) {
        QStringList out;
        for (QObject* child : parent->children())
            if (auto* button = qobject_cast<TButton*>(child))
                out << button->objectName() + QLatin1Char('=') + button->text();
        return out;
    };
    // Odd-numbered style banks come first, then the even ones and Metronome, then the four user
    // banks and the four tool buttons. The texts are compared exactly, spelling included.
    EXPECT_EQ(
        texts(form->GridLayoutFamily),
        QStringList(
            {"ButtonBank1=Pop",           "ButtonBank3=Jazz",        "ButtonBank5=Ballad",
             "ButtonBank7=Ballroom",      "ButtonBank9=Traditional", "ButtonBank11=World",
             "ButtonBank2=Rock",          "ButtonBank4=Latin",       "ButtonBank6=Rhytm and blues",
             "ButtonBank8=Country",       "ButtonBank10=Dance",      "ButtonBank0=Metronome",
             "ButtonBank255=USER 1",      "ButtonBank256=USER 2",    "ButtonBank257=USER 3",
             "ButtonBank258=USER 4",      "ButtonTap=Tap / Reset",   "ButtonTlock=Tempo LOCK",
             "ButtonEditDrum=Drum Parts", "ButtonFile=File [...]"}));
    EXPECT_EQ(texts(form->LayoutCupper),
              QStringList({"ButtonFade=FADE IN/OUT", "ButtonRit=RIT.", "ButtonAcc=ACC.",
                           "ButtonPerc=PERCS", "Button5=TEMPO -", "Button3=TEMPO +"}));
    EXPECT_EQ(texts(form->LayoutCBottom),
              QStringList({"ButtonStart=START / STOP", "ButtonIntro=INTRO",
                           "ButtonVar1=STANDARD / VARIATION", "ButtonFill1=FILL TO STD",
                           "ButtonFill2=FILL TO VAR", "ButtonEnd=END"}));
    // Left to right on screen as well.
    for (QWidget* row : {form->LayoutCupper, form->LayoutCBottom}) {
        // Child order must also match left-to-right position on screen: each button's x is greater
        // than the one before it.
        int x = -1;
        for (QObject* child : row->children())
            if (auto* button = qobject_cast<TButton*>(child)) {
                EXPECT_GT(button->x(), x) << button->objectName().toStdString();
                x = button->x();
            }
    }
}
