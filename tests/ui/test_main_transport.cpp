// START / STOP, the part buttons and their request lights.
#include "test_main_env.h"

#include "catalogue/Options.h"

using mainrig::OneBar;

// The first START press plays at full mix level 100 with only the current part (1 here) switched
// on; the second press while playing acts as stop, putting the MIDI tick back to 0 and clearing
// any armed fade.
TEST_F(MainWindowTest, StartPlaysTheCurrentPartAndStopRewinds) {
    Select(OneBar);
    CurPart = 1;
    form->ButtonStartMouseDown();
    ASSERT_TRUE(Playing());
    EXPECT_EQ(MixLevel.load(), 100);
    EXPECT_TRUE(PartOn[1]);
    EXPECT_FALSE(PartOn[0]);
    // Render(0.7) moves the stream past tick 0, so the zero tick after stopping proves a rewind
    // rather than a stream that never moved.
    Render(0.7);
    EXPECT_GT(BASS_ChannelGetPosition(MidiStream, BASS_POS_MIDI_TICK), 0u);

    // A fade is armed just before stopping so the check after the stop shows that stopping disarms
    // it.
    FadeDir = 1.0f;
    form->ButtonStartMouseDown();
    EXPECT_FALSE(Playing());
    EXPECT_EQ(BASS_ChannelGetPosition(MidiStream, BASS_POS_MIDI_TICK), 0u);
    EXPECT_EQ(FadeDir.load(), 0.0f);
}

// With a fade-in armed (FadeDir 1) before START, playback begins at mix level 0 and the fade stays
// armed so the level can rise from there.
TEST_F(MainWindowTest, StartWithAnArmedFadeInBeginsSilent) {
    Select(OneBar);
    FadeDir = 1.0f;
    form->ButtonStartMouseDown();
    EXPECT_TRUE(Playing());
    EXPECT_EQ(MixLevel.load(), 0);
    EXPECT_EQ(FadeDir.load(), 1.0f);
}

// START while stopped must honour a pending rewind: it consumes RewindRequest, returns the stream
// to tick 0 and sets the loop flag again.
TEST_F(MainWindowTest, StartTakesARewindAndTurnsLoopingBackOn) {
    Select(OneBar);
    form->ButtonStartMouseDown();
    Render(0.6);
    BASS_ChannelStop(MidiStream); // stopped mid-pass, as a style change does
    // Clearing BASS_SAMPLE_LOOP here gives the check at the end something to prove, since START
    // has to set it back.
    BASS_ChannelFlags(MidiStream, 0, BASS_SAMPLE_LOOP);
    RewindRequest = true;
    form->ButtonStartMouseDown();
    EXPECT_FALSE(RewindRequest.load());
    EXPECT_EQ(BASS_ChannelGetPosition(MidiStream, BASS_POS_MIDI_TICK), 0u);
    // BASS_ChannelFlags with a zero mask changes nothing and returns the current flags, so the
    // loop bit can be read back.
    EXPECT_EQ(BASS_ChannelFlags(MidiStream, 0, 0) & BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP);
}

// Each part button while stopped and while playing: which requests it
// leaves and which of the four request lights is on.
TEST_F(MainWindowTest, PartButtonsSetRequestsAndLights) {
    // None means no request light at all; the other four values line up with Rectangle2 to
    // Rectangle5 in the checks below.
    enum Light { None, Intro, Fill1, Fill2, End };
    struct Case {
        const char* what;
        bool playing;
        // Member-function pointers to the button handlers, pressed in this order on the form.
        std::vector<void (TFormMain::*)()> presses;
        // The request flags and CurPart each case expects after its presses.
        bool intro, fill, end, var;
        int part;
        Light light;
    };
    // The cases show that stopped and playing differ: a second Intro press cancels the first only
    // while stopped, yet stays pending while playing. Var2 pressed twice still leaves VarRequest
    // set with part 1, unlike Var1, which toggles back to part 0.
    const Case cases[] = {
        {"intro stopped",
         false,
         {&TFormMain::ButtonIntroMouseDown},
         true,
         false,
         false,
         false,
         0,
         Intro},
        {"intro twice stopped",
         false,
         {&TFormMain::ButtonIntroMouseDown, &TFormMain::ButtonIntroMouseDown},
         false,
         false,
         false,
         false,
         0,
         None},
        {"intro twice playing",
         true,
         {&TFormMain::ButtonIntroMouseDown, &TFormMain::ButtonIntroMouseDown},
         true,
         false,
         false,
         false,
         0,
         Intro},
        {"end twice stopped",
         false,
         {&TFormMain::ButtonEndMouseDown, &TFormMain::ButtonEndMouseDown},
         false,
         false,
         false,
         false,
         0,
         None},
        {"fill cancels intro and end when stopped",
         false,
         {&TFormMain::ButtonIntroMouseDown, &TFormMain::ButtonFill2MouseDown},
         false,
         true,
         false,
         false,
         1,
         Fill2},
        {"end cancels intro and fill when stopped",
         false,
         {&TFormMain::ButtonFill1MouseDown, &TFormMain::ButtonIntroMouseDown,
          &TFormMain::ButtonEndMouseDown},
         false,
         false,
         true,
         false,
         0,
         End},
        {"intro and end pending while playing",
         true,
         {&TFormMain::ButtonIntroMouseDown, &TFormMain::ButtonEndMouseDown},
         true,
         false,
         true,
         false,
         0,
         End},
        {"intro over fill while playing",
         true,
         {&TFormMain::ButtonFill1MouseDown, &TFormMain::ButtonIntroMouseDown},
         true,
         true,
         false,
         false,
         0,
         Intro},
        {"variation drops a fill",
         true,
         {&TFormMain::ButtonFill1MouseDown, &TFormMain::ButtonVar1MouseDown},
         false,
         false,
         false,
         true,
         1,
         None},
        {"toggle twice comes back",
         false,
         {&TFormMain::ButtonVar1MouseDown, &TFormMain::ButtonVar1MouseDown},
         false,
         false,
         false,
         true,
         0,
         None},
        {"key-only variation always asks for it",
         false,
         {&TFormMain::ButtonVar2MouseDown, &TFormMain::ButtonVar2MouseDown},
         false,
         false,
         false,
         true,
         1,
         None},
        {"fill clears a waiting variation",
         false,
         {&TFormMain::ButtonVar1MouseDown, &TFormMain::ButtonFill1MouseDown},
         false,
         true,
         false,
         false,
         0,
         Fill1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a cleared play state so requests from the case before it cannot
        // leak in.
        ResetPlayState();
        Select(OneBar);
        if (c.playing) form->ButtonStartMouseDown();
        for (auto press : c.presses)
            (form.get()->*press)();
        EXPECT_EQ(IntroRequest.load(), c.intro);
        EXPECT_EQ(FillRequest.load(), c.fill);
        EXPECT_EQ(EndRequest.load(), c.end);
        EXPECT_EQ(VarRequest.load(), c.var);
        EXPECT_EQ(CurPart.load(), c.part);
        // Each light is compared with a single enum value, so at most one of the four lights may
        // be on in any case.
        EXPECT_EQ(form->Rectangle2->isVisible(), c.light == Intro);
        EXPECT_EQ(form->Rectangle3->isVisible(), c.light == Fill1);
        EXPECT_EQ(form->Rectangle4->isVisible(), c.light == Fill2);
        EXPECT_EQ(form->Rectangle5->isVisible(), c.light == End);
        // Stopping again leaves the transport stopped for the next case.
        if (c.playing) form->ButtonStartMouseDown();
    }
}

// A fill sounds at once even while stopped (its part switches on); START then switches the fill
// channel off and plays part 0.
TEST_F(MainWindowTest, FillSoundsAtOnceAndStartResetsTheFillChannel) {
    Select(OneBar);
    form->ButtonFill1MouseDown();
    EXPECT_TRUE(PartOn[PartFill]);
    form->ButtonStartMouseDown();
    EXPECT_FALSE(PartOn[PartFill]);
    EXPECT_TRUE(PartOn[0]);
}

// Var1 switches between two lights, and exactly one of V1 and V2 is visible after each press.
TEST_F(MainWindowTest, VariationToggleSwitchesItsTwoLights) {
    form->ButtonVar1MouseDown();
    EXPECT_TRUE(form->RectangleV2->isVisible());
    EXPECT_FALSE(form->RectangleV1->isVisible());
    form->ButtonVar1MouseDown();
    EXPECT_TRUE(form->RectangleV1->isVisible());
    EXPECT_FALSE(form->RectangleV2->isVisible());
}

// Each press flips PercOn and its light at once; PercChanged is set so the change gets noticed
// elsewhere.
TEST_F(MainWindowTest, PercsTogglesTheLayerAndItsLightAtOnce) {
    form->ButtonPercMouseDown();
    EXPECT_TRUE(PercOn.load());
    EXPECT_TRUE(PercChanged.load());
    EXPECT_TRUE(form->RectanglePerc->isVisible());
    form->ButtonPercMouseDown();
    EXPECT_FALSE(PercOn.load());
    EXPECT_FALSE(form->RectanglePerc->isVisible());
}

// Every request and PercOn is set up front so that selecting the metronome style must visibly
// clear them.
TEST_F(MainWindowTest, MetronomeStyleLocksThePartButtonsAndDropsRequests) {
    PercOn = true;
    IntroRequest = true;
    FillRequest = true;
    EndRequest = true;
    CurPart = 1;
    Select(mainrig::Metro);
    // All six part and layer buttons must be disabled, while START stays usable.
    for (TButton* b : {form->ButtonIntro, form->ButtonVar1, form->ButtonFill1, form->ButtonFill2,
                       form->ButtonEnd, form->ButtonPerc})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_TRUE(form->ButtonStart->isEnabled());
    EXPECT_FALSE(IntroRequest.load());
    EXPECT_FALSE(FillRequest.load());
    EXPECT_FALSE(EndRequest.load());
    EXPECT_FALSE(PercOn.load());
    // The metronome leaves a variation requested and puts CurPart back to 0.
    EXPECT_TRUE(VarRequest.load());
    EXPECT_EQ(CurPart.load(), 0);
    // The key still reaches the handler.
    form->FormKeyDown(0, u'1');
    EXPECT_TRUE(IntroRequest.load());

    // Choosing a normal style enables the buttons again.
    Select(OneBar);
    EXPECT_TRUE(form->ButtonIntro->isEnabled());
    EXPECT_TRUE(form->ButtonPerc->isEnabled());
}

// The style selection may run on the heard-position thread: the label and
// the buttons change only once the interface thread runs its queue.
TEST_F(MainWindowTest, SelectionFromAnotherThreadReachesWidgetsThroughTheQueue) {
    // The calls run on a second thread and are joined before any check, so every effect has to
    // come from that thread.
    std::thread other([this] {
        form->SetStyleNameLabel(u"From afar");
        form->MetronomeConfig(true);
    });
    other.join();
    // Until the interface thread drains its queue, the label and the buttons keep their old state.
    EXPECT_NE(form->LabelStyleName->text(), QStringLiteral("From afar"));
    EXPECT_TRUE(form->ButtonIntro->isEnabled());
    EXPECT_FALSE(IntroRequest.load()); // the flags themselves change at once
    // Draining the event queue runs the queued widget updates, after which the label and the
    // disabled button both show up.
    QCoreApplication::processEvents();
    EXPECT_EQ(form->LabelStyleName->text(), QStringLiteral("From afar"));
    EXPECT_FALSE(form->ButtonIntro->isEnabled());
}
