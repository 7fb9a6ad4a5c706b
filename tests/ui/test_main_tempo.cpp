// The tempo buttons, tap tempo, the reset, lock, trainer and fade.
#include "test_main_env.h"

#include "catalogue/Options.h"

#include <QTest>

TEST_F(MainWindowTest, TempoButtonsStayWithinFortyToThreeHundred) {
    struct Case {
        std::uint32_t from;
        bool up;
        std::uint32_t to;
    };
    const Case cases[] = {{300, true, 300}, {299, true, 300}, {120, true, 121},
                          {40, false, 40},  {41, false, 40},  {120, false, 119}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + (c.up ? " up" : " down"));
        Tempo = c.from;
        if (c.up) {
            form->Button3MouseDown();
            form->Button3MouseUp();
        } else {
            form->Button5MouseDown();
            form->Button5MouseUp();
        }
        EXPECT_EQ(Tempo.load(), c.to);
    }
}

TEST_F(MainWindowTest, HeldTempoButtonRepeatsEveryTickUntilReleased) {
    Tempo = 120;
    form->Button3MouseDown();
    EXPECT_EQ(Tempo.load(), 121u);
    EXPECT_TRUE(
        form->TimerCtrls->isActive()); // restarted, so the first repeat is a full period away
    form->TimerCtrls->stop();
    Tick(10); // one second
    EXPECT_EQ(Tempo.load(), 131u);
    form->Button3MouseUp();
    Tick(5);
    EXPECT_EQ(Tempo.load(), 131u);

    // Holding at 299 gives 300 and nothing more; both held: only + repeats.
    Tempo = 299;
    form->Button3MouseDown();
    Tick(3);
    EXPECT_EQ(Tempo.load(), 300u);
    form->Button5MouseDown(); // its own press still steps once
    EXPECT_EQ(Tempo.load(), 299u);
    Tick();
    EXPECT_EQ(Tempo.load(), 300u);
    form->Button3MouseUp();
    Tick(2);
    EXPECT_EQ(Tempo.load(), 298u);
    form->Button5MouseUp();

    // The button's own press and release drive it, with any mouse button.
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        Tempo = 120;
        QTest::mousePress(form->Button3, button);
        Tick(2);
        QTest::mouseRelease(form->Button3, button);
        Tick(2);
        EXPECT_EQ(Tempo.load(), 123u) << button;
    }
}

// Taps at the given gaps; the tempo after the last tap (0: none set).
TEST_F(MainWindowTest, TapTempoIsTheTruncatedMeanOfTheLastIntervals) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> gaps;
        std::uint32_t tempo;
    };
    const Case cases[] = {
        {"two taps set nothing", {501}, 0},
        {"501 ms truncates to 119", {501, 501}, 119},
        {"500 500 600 gives 113", {500, 500, 600}, 113},
        {"four intervals at most", {100, 1000, 1000, 1000, 1000}, 60},
        {"250 ms gives 240", {250, 250}, 240},
        {"faster taps clamp to 240", {200, 200}, 240},
        {"slow taps clamp to 40", {1900, 1900}, 40},
        {"only zero intervals set nothing", {0, 0}, 0},
        {"a zero interval is left out of the mean", {500, 0}, 120},
        {"also further on", {500, 500, 0, 500}, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tempo = 0;
        now += 5000;
        Tick(); // the pause ends any earlier sequence
        ASSERT_EQ(form->TapCount, 0u);
        form->ButtonTapMouseDown(Qt::LeftButton);
        for (std::uint32_t gap : c.gaps) {
            now += gap;
            form->ButtonTapMouseDown(Qt::LeftButton);
        }
        EXPECT_EQ(Tempo.load(), c.tempo);
    }
}

TEST_F(MainWindowTest, TapSequenceEndsAfterTwoSecondsAndWrapsAt256) {
    Tempo = 0;
    form->ButtonTapMouseDown(Qt::LeftButton);
    now += 500;
    form->ButtonTapMouseDown(Qt::LeftButton);
    now += 2000;
    Tick(); // 2100 ms after the last tap
    EXPECT_EQ(form->TapCount, 0u);
    form->ButtonTapMouseDown(Qt::MiddleButton);
    now += 500;
    form->ButtonTapMouseDown(Qt::MiddleButton);
    EXPECT_EQ(Tempo.load(), 0u); // a new sequence: two taps set nothing

    form->TapCount = 254;
    now += 500;
    form->ButtonTapMouseDown(Qt::LeftButton); // index 255
    now += 500;
    form->ButtonTapMouseDown(Qt::LeftButton); // wraps to 0
    EXPECT_EQ(form->TapCount, 0u);
    EXPECT_EQ(form->TapTimes[0], now);
}

// The pause is measured as elapsed time: exactly two seconds keeps the
// sequence, also when the tick counter wraps within those two seconds.
TEST_F(MainWindowTest, TapTimeOutIsMeasuredFromTheLastTap) {
    for (std::uint32_t start : {1'000'000u, 0xFFFFFA00u}) {
        SCOPED_TRACE(start);
        Tempo = 0;
        form->TapCount = 0;
        now = start;
        form->ButtonTapMouseDown(Qt::LeftButton);
        now += 500;
        form->ButtonTapMouseDown(Qt::LeftButton);
        for (std::uint32_t step : {100u, 1900u}) { // the second start wraps in here
            now += step;
            form->TimerCtrlsTimer();
            EXPECT_EQ(form->TapCount, 2u);
        }
        form->ButtonTapMouseDown(Qt::LeftButton);
        EXPECT_EQ(Tempo.load(), 75u); // the mean of 120 and 30
        now += 2001;
        form->TimerCtrlsTimer();
        EXPECT_EQ(form->TapCount, 0u);
    }
}

TEST_F(MainWindowTest, ResetRestoresTheBuiltInTempoEvenWhenLocked) {
    Select(mainrig::ThreeFour);
    const std::uint32_t builtIn = StyleDefs[mainrig::Bank][mainrig::ThreeFour].tempo;
    form->ButtonTlockClick();
    EXPECT_TRUE(TempoLock.load());
    EXPECT_TRUE(form->RectangleTlook->isVisible());
    Tempo = 77;
    form->ButtonTapMouseDown(Qt::RightButton);
    EXPECT_EQ(Tempo.load(), builtIn);
    Tempo = 77;
    form->ButtonTapGesture(263); // other gestures do nothing
    EXPECT_EQ(Tempo.load(), 77u);
    form->ButtonTapGesture(TFormMain::igiLongTap);
    EXPECT_EQ(Tempo.load(), builtIn);
    // Through the button itself: any right press, or a long press.
    Tempo = 77;
    QTest::mousePress(form->ButtonTap, Qt::RightButton);
    EXPECT_EQ(Tempo.load(), builtIn);
    Tempo = 77;
    emit form->ButtonTap->longTap();
    EXPECT_EQ(Tempo.load(), builtIn);
    form->ButtonTlockClick();
    EXPECT_FALSE(TempoLock.load());
    EXPECT_FALSE(form->RectangleTlook->isVisible());
}

// Qt turns a mouse button held on a widget into its tap-and-hold gesture
// too: the third tap of a sequence, held a moment, must stay a tap. Only a
// finger held on a touch screen resets.
TEST_F(MainWindowTest, HeldMouseTapStaysATapOnlyAHeldFingerResets) {
    Select(mainrig::OneBar);
    const std::uint32_t builtIn = StyleDefs[mainrig::Bank][mainrig::OneBar].tempo;
    ASSERT_EQ(Tempo.load(), builtIn);
    QTest::mouseClick(form->ButtonTap, Qt::LeftButton);
    now += 666;
    QTest::mouseClick(form->ButtonTap, Qt::LeftButton);
    now += 666;
    QTest::mousePress(form->ButtonTap, Qt::LeftButton);
    EXPECT_EQ(Tempo.load(), 90u);
    QTest::qWait(1100);
    QTest::mouseRelease(form->ButtonTap, Qt::LeftButton);
    EXPECT_EQ(Tempo.load(), 90u) << "a slow click reset the tapped tempo";

    QPointingDevice* finger = QTest::createTouchDevice();
    const QPoint centre = form->ButtonTap->rect().center();
    QTest::touchEvent(form->ButtonTap, finger).press(0, centre, form->ButtonTap);
    QTest::qWait(1100);
    QTest::touchEvent(form->ButtonTap, finger).release(0, centre, form->ButtonTap);
    EXPECT_EQ(Tempo.load(), builtIn) << "a held finger is the reset";
}

TEST_F(MainWindowTest, TrainerButtonsToggleAndEitherSwitchesItOff) {
    AccelCount = 5;
    form->ButtonRitClick();
    EXPECT_EQ(AccelDir.load(), -1.0f);
    EXPECT_EQ(AccelCount.load(), 0); // stopped: the count starts over
    form->ButtonAccClick();
    EXPECT_EQ(AccelDir.load(), 0.0f);
    form->ButtonAccClick();
    EXPECT_EQ(AccelDir.load(), 1.0f);

    Select(mainrig::OneBar);
    form->ButtonStartMouseDown();
    AccelCount = 3;
    form->ButtonAccClick();
    EXPECT_EQ(AccelCount.load(), 3); // playing: the count runs on
    form->ButtonAccClick();
    Tempo = 305;
    Tick();
    EXPECT_EQ(AccelDir.load(), 0.0f); // switched off again at the limit
}

TEST_F(MainWindowTest, FadeInRampsFromSilenceToFullLevel) {
    Select(mainrig::OneBar);
    form->ButtonFadeClick();
    EXPECT_EQ(FadeDir.load(), 1.0f);
    form->ButtonFadeClick();
    EXPECT_EQ(FadeDir.load(), 0.0f); // disarmed
    form->ButtonFadeClick();
    form->ButtonStartMouseDown();
    EXPECT_EQ(MixLevel.load(), 0);
    Tick(50);
    EXPECT_EQ(MixLevel.load(), 50);
    Tick(50);
    EXPECT_EQ(MixLevel.load(), 100);
    EXPECT_EQ(FadeDir.load(), 1.0f);
    Tick();
    EXPECT_EQ(FadeDir.load(), 0.0f);
    EXPECT_EQ(MixLevel.load(), 100);
    EXPECT_TRUE(Playing());
}

TEST_F(MainWindowTest, FadeOutStopsAndRewindsAtSilence) {
    Select(mainrig::OneBar);
    form->ButtonStartMouseDown();
    Render(0.3);
    form->ButtonFadeClick();
    EXPECT_EQ(FadeDir.load(), -1.0f);
    Tick(100);
    EXPECT_EQ(MixLevel.load(), 0);
    EXPECT_TRUE(Playing());
    Tick();
    EXPECT_FALSE(Playing());
    EXPECT_EQ(FadeDir.load(), 0.0f);
    EXPECT_EQ(BASS_ChannelGetPosition(MidiStream, BASS_POS_MIDI_TICK), 0u);
    form->ButtonStartMouseDown();
    EXPECT_EQ(MixLevel.load(), 100);
}

TEST_F(MainWindowTest, FadePressedDuringAFadeFreezesTheLevel) {
    Select(mainrig::OneBar);
    form->ButtonStartMouseDown();
    form->ButtonFadeClick();
    Tick(30);
    form->ButtonFadeClick();
    EXPECT_EQ(FadeDir.load(), 0.0f);
    Tick(10);
    EXPECT_EQ(MixLevel.load(), 70);
    EXPECT_TRUE(Playing());
}

TEST_F(MainWindowTest, TrainerPeriodCheckKeepsOneToOneHundred) {
    struct Case {
        const char* text;
        bool converts;
        std::int32_t bars;
        const char* textAfter;
    };
    const Case cases[] = {{"1", true, 1, "1"},  {"100", true, 100, "100"},
                          {"0", true, 7, "7"},  {"101", true, 7, "7"},
                          {"-3", true, 7, "7"}, {"abc", false, 7, "abc"},
                          {"", false, 7, ""},   {"5 ", false, 7, "5 "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        AccelBars = 7;
        QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(form->EditAccBarsValidate(text), c.converts);
        EXPECT_EQ(AccelBars.load(), c.bars);
        EXPECT_EQ(text, QString::fromLatin1(c.textAfter));
    }
}
