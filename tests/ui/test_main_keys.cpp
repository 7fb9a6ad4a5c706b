// The keyboard bindings.
#include "test_main_env.h"

#include <QTest>

// Each binding, typed into the window, does what its button does.
TEST_F(MainWindowTest, EveryBindingActsLikeItsButton) {
    // Each case names itself for the trace, gives the key code and text the press event carries,
    // and afterwards checks through done the shared state that the matching button sets.
    struct Case {
        const char* what;
        Qt::Key key;
        QString text;
        std::function<bool()> done;
    };
    // Tempo starts each case at 120, so one step up reads 121 and one step down 119. Page Up and
    // Page Down carry no text, so they act by key code alone. The letter A is bound to nothing and
    // must leave tempo, intro and fade as they were.
    const Case cases[] = {
        {"1 intro", Qt::Key_1, "1", [] { return IntroRequest.load(); }},
        {"2 toggles variation", Qt::Key_2, "2", [] { return CurPart == 1 && VarRequest; }},
        {"3 asks for variation", Qt::Key_3, "3", [] { return CurPart == 1 && VarRequest; }},
        {"4 fill to standard", Qt::Key_4, "4", [] { return FillRequest && CurPart == 0; }},
        {"5 fill to variation", Qt::Key_5, "5", [] { return FillRequest && CurPart == 1; }},
        {"6 end", Qt::Key_6, "6", [] { return EndRequest.load(); }},
        {"7 percussion", Qt::Key_7, "7", [] { return PercOn.load(); }},
        {"+ tempo up", Qt::Key_Plus, "+", [] { return Tempo == 121; }},
        {"- tempo down", Qt::Key_Minus, "-", [] { return Tempo == 119; }},
        {"page up", Qt::Key_PageUp, "", [] { return Tempo == 121; }},
        {"page down", Qt::Key_PageDown, "", [] { return Tempo == 119; }},
        {"Q fades", Qt::Key_Q, "Q", [] { return FadeDir == 1.0f; }},
        {"q fades", Qt::Key_Q, "q", [] { return FadeDir == 1.0f; }},
        {"other letters do nothing", Qt::Key_A, "a",
         [] { return Tempo == 120 && !IntroRequest && FadeDir == 0.0f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears whatever the previous case set, so each done check sees only its own key.
        ResetPlayState();
        Tempo = 120;
        Select(mainrig::OneBar);
        // Set again because selecting a style loads that style's own tempo, and the 121 and 119
        // checks need 120.
        Tempo = 120;
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier, c.text);
        QCoreApplication::sendEvent(form.get(), &press);
        EXPECT_TRUE(c.done());
    }
}

TEST_F(MainWindowTest, SpaceZeroAndReturnEachStartAndStop) {
    Select(mainrig::OneBar);
    const std::pair<Qt::Key, QString> keys[] = {
        {Qt::Key_Space, " "}, {Qt::Key_0, "0"}, {Qt::Key_Return, "\r"}, {Qt::Key_Enter, "\r"}};
    for (const auto& [key, text] : keys) {
        // The trace joins the text and the numeric key code, since Return and Enter carry the same
        // text \r.
        SCOPED_TRACE(text.toStdString() + std::to_string(key));
        QTest::keyPress(form.get(), key, Qt::NoModifier);
        EXPECT_TRUE(Playing());
        QTest::keyPress(form.get(), key, Qt::NoModifier);
        EXPECT_FALSE(Playing());
    }
}

TEST_F(MainWindowTest, TempoKeysStopAtTheLimits) {
    // FormKeyDown takes a key code and a character. Each case fills one and leaves the other zero,
    // so the + and - characters and the vkPrior and vkNext codes are each held at 300 and 40.
    const struct {
        std::uint16_t key;
        char16_t ch;
        std::uint32_t from;
    } cases[] = {{0, u'+', 300}, {vkPrior, 0, 300}, {0, u'-', 40}, {vkNext, 0, 40}};
    for (const auto& c : cases) {
        Tempo = c.from;
        form->FormKeyDown(c.key, c.ch);
        EXPECT_EQ(Tempo.load(), c.from);
    }
}

TEST_F(MainWindowTest, TKeyTapsLikeTheLeftButton) {
    Tempo = 0;
    // Three taps 500 ms apart on the test clock now give two intervals of 500 ms, and 60000 / 500
    // is 120. Upper and lower case t both tap.
    for (char16_t ch : {u'T', u't', u'T'}) {
        form->FormKeyDown(0, ch);
        now += 500;
    }
    EXPECT_EQ(Tempo.load(), 120u);
}

// Escape on release: the options panel first, then playback, then the exit question.
TEST_F(MainWindowTest, EscapeClosesOptionsThenStopsThenAsksToExit) {
    Select(mainrig::OneBar);
    form->ButtonStartMouseDown();
    form->ButtonFadeClick(); // a fade-out running
    form->ButtonOptionsClick();
    // Cleared so that the first Escape release can be seen to arm it again.
    ConfirmExit = false;

    QTest::keyPress(form.get(), Qt::Key_Escape);
    EXPECT_TRUE(form->PanelOptions->isVisible()); // nothing on key-down
    QTest::keyRelease(form.get(), Qt::Key_Escape);
    EXPECT_FALSE(form->PanelOptions->isVisible());
    EXPECT_TRUE(ConfirmExit);
    EXPECT_TRUE(Playing());

    QTest::keyRelease(form.get(), Qt::Key_Escape);
    EXPECT_FALSE(Playing());
    EXPECT_EQ(FadeDir.load(), -1.0f); // the fade stays set for the next start
    EXPECT_EQ(BASS_ChannelGetPosition(MidiStream, BASS_POS_MIDI_TICK), 0u);
    EXPECT_FALSE(form->PanelExit->isVisible());

    QTest::keyRelease(form.get(), Qt::Key_Escape);
    EXPECT_TRUE(form->PanelExit->isVisible());
}

TEST_F(MainWindowTest, KeySkipSilencesEveryKey) {
    Select(mainrig::OneBar);
    // With KEY_SKIP set, neither FormKeyDown nor FormKeyUp acts: the start, intro, tempo and fade
    // characters, Return and the Escape release all leave the state untouched.
    form->KEY_SKIP = true;
    for (char16_t ch : {u'0', u' ', u'1', u'+', u'q'})
        form->FormKeyDown(0, ch);
    form->FormKeyDown(vkReturn, u'\r');
    form->FormKeyUp(vkEscape, 0);
    EXPECT_FALSE(Playing());
    EXPECT_FALSE(IntroRequest.load());
    EXPECT_EQ(FadeDir.load(), 0.0f);
    EXPECT_FALSE(form->PanelExit->isVisible());
}

TEST_F(MainWindowTest, ButtonsNameTheirKeys) {
    // Tooltips are compared character for character, trailing spaces and spelling included.
    const std::pair<TButton*, const char*> hints[] = {
        {form->ButtonStart, "KEY: [0] or Spacebar or Enter"},
        {form->ButtonIntro, "KEY: [1] "},
        {form->ButtonVar1, "KEY: [2] "},
        {form->ButtonFill1, "KEY: [4] "},
        {form->ButtonFill2, "KEY: [5] "},
        {form->ButtonEnd, "KEY: [6] "},
        {form->ButtonPerc, "KEY: [7] "},
        {form->ButtonFade, "KEY [Q]"},
        {form->Button5, "KEY: [Pag Down] or [-]"},
        {form->Button3, "KEY: [Pag UP] or [+]"},
        {form->ButtonTap, "KEY: [T] "},
    };
    for (const auto& [button, hint] : hints) {
        EXPECT_EQ(button->toolTip(), QString::fromLatin1(hint))
            << button->objectName().toStdString();
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    }
}

// A held Escape repeats its release events: only the real release acts.
TEST_F(MainWindowTest, HeldEscapeActsOnce) {
    // The fifth argument marks this release as an auto-repeat, the kind a held key produces. The
    // second event leaves it out and so counts as the real release.
    QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(form.get(), &repeat);
    EXPECT_FALSE(form->PanelExit->isVisible());
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &release);
    EXPECT_TRUE(form->PanelExit->isVisible());
}
