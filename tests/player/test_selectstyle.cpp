// Style selection: loading at once while stopped, and the switch at the end
// of the pass while playing, with user-bank entries.
#include "PlayerRig.h"

#include "catalogue/UserBanks.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace rig;

namespace {

constexpr int UserBank = 1; // "USER 2"

class Selection : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        ResetUserBanks();
        for (int b = 0; b < UserBankCount; ++b)
            ClearUserBank(b);
    }
    void TearDown() override {
        ResetUserBanks();
        PlayerTest::TearDown();
    }

    static UserDef& Entry(int slot) { return UserBanks[UserBank][slot]; }
    static void MakeEntry(int slot, Slot style, std::u16string name, std::uint32_t tempo,
                          std::array<std::uint8_t, 8> mutes, std::u16string file = u"") {
        UserDef& e = Entry(slot);
        WriteCell(e.Name, name);
        e.bank = FixtureBank;
        e.loc = static_cast<std::uint8_t>(style);
        e.tempo = tempo;
        e.d_part_off = mutes;
        WriteCell(e.extrafilestring, file);
    }
    // What the style window does when an entry is clicked.
    static bool PickEntry(int slot) {
        SelectedBank = 255 + UserBank;
        UserSlot = slot;
        return SelectStyle(Entry(slot).bank, Entry(slot).loc);
    }
    static bool PickCatalogue(Slot slot) {
        UserSlot = -1;
        return SelectStyle(FixtureBank, slot);
    }

    std::u16string LastLabel() const {
        for (auto it = view.calls.rbegin(); it != view.calls.rend(); ++it)
            if (it->what == "label") return it->label;
        return u"<none>";
    }
    int MetroShown() const {
        for (auto it = view.calls.rbegin(); it != view.calls.rend(); ++it)
            if (it->what == "metro") return it->isMetro ? 1 : 0;
        return -1;
    }
};

TEST_F(Selection, StoppedSelectionLoadsAtOnce) {
    CurPart = PartVariation;
    GroupMute[7] = true;
    ASSERT_TRUE(PickCatalogue(Metro));
    EXPECT_EQ(CurBank.load(), FixtureBank);
    EXPECT_EQ(CurLoc.load(), static_cast<int>(Metro));
    EXPECT_NE(MidiStream.load(), 0u);
    EXPECT_EQ(StyleName.get(), u"Metro");
    EXPECT_EQ(TimeSignature.get(), u"4/4");
    EXPECT_EQ(StylePpqn.load(), static_cast<std::uint32_t>(Ppqn));
    EXPECT_EQ(Tempo.load(), static_cast<std::uint32_t>(StyleTempo));
    EXPECT_EQ(CurPart.load(), PartStandard);
    EXPECT_TRUE(GroupMute[7].load());
    EXPECT_FALSE(SwitchRequested.load());
    EXPECT_EQ(LastLabel(), u"Metro");
    EXPECT_EQ(MetroShown(), 1);

    ASSERT_TRUE(PickCatalogue(OneBar));
    EXPECT_EQ(MetroShown(), 0);
}

TEST_F(Selection, MissingFileStillCompletesTheSelection) {
    ASSERT_TRUE(PickCatalogue(Missing));
    EXPECT_EQ(MidiStream.load(), 0u);
    EXPECT_EQ(LastLabel(), u"Missing");
    EXPECT_EQ(Tempo.load(), static_cast<std::uint32_t>(StyleTempo));
    EXPECT_EQ(MetroShown(), 0);
}

TEST_F(Selection, TempoLockKeepsTheTempoIntoTheNewStream) {
    TempoLock = true;
    Tempo = 150;
    ASSERT_TRUE(PickCatalogue(OtherBar));
    EXPECT_EQ(Tempo.load(), 150u);
    Start();
    RenderSeconds(1.5);
    EXPECT_EQ(Tempo.load(), 150u);
    for (const Sent& s : sent) {
        if (!s.fromFile && s.event == MIDI_EVENT_TEMPO) {
            EXPECT_EQ(s.param, 60000000u / 150);
        }
    }
}

TEST_F(Selection, UserEntryBringsItsTempoNameFileAndMutes) {
    const std::array<std::uint8_t, 8> mutes = {1, 0, 1, 0, 0, 0, 0, 1};
    MakeEntry(3, OneBar, u"My groove", 133, mutes, u"/music/chart.pdf");
    struct Case {
        bool keepMutes;
        std::array<bool, 8> expected;
    };
    const std::array<bool, 8> before = {false, true, false, false, false, false, true, false};
    for (const Case& c :
         {Case{false, {true, false, true, false, false, false, false, true}}, Case{true, before}}) {
        SCOPED_TRACE(c.keepMutes);
        KeepMutes = c.keepMutes;
        for (int g = 0; g < 8; ++g)
            GroupMute[g] = before[g];
        ASSERT_TRUE(PickEntry(3));
        for (int g = 0; g < 8; ++g)
            EXPECT_EQ(GroupMute[g].load(), c.expected[g]) << g;
        EXPECT_EQ(Tempo.load(), 133u);
        EXPECT_EQ(LastLabel(), u"My groove");
        EXPECT_EQ(ExtraFile.get(), u"/music/chart.pdf");
        EXPECT_EQ(StyleName.get(), u"One Bar");
    }
    // A catalogue style afterwards shows its own name and keeps the attached file.
    ASSERT_TRUE(PickCatalogue(OtherBar));
    EXPECT_EQ(LastLabel(), u"Other");
    EXPECT_EQ(ExtraFile.get(), u"/music/chart.pdf");
    EXPECT_EQ(Tempo.load(), 200u);
}

// An entry's tempo comes from a file that may hold anything: it is played
// within the range of the tempo controls, and the entry keeps what it holds.
TEST_F(Selection, UserEntryTempoIsPlayedWithinTheTempoRange) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {133, 133}, {0, 40},    {39, 40},      {40, 40},
        {300, 300}, {301, 300}, {100000, 300}, {0xFFFFFFFF, 300}};
    for (const auto& [stored, played] : cases) {
        SCOPED_TRACE(stored);
        MakeEntry(3, OneBar, u"Stored", stored, {});
        ASSERT_TRUE(PickEntry(3));
        EXPECT_EQ(Tempo.load(), played);
        EXPECT_EQ(Entry(3).tempo, stored);
    }
}

TEST_F(Selection, EmptyOrDamagedUserEntryIsNeverSelected) {
    ASSERT_TRUE(PickCatalogue(OneBar));
    const HSTREAM before = MidiStream.load();
    struct Case {
        std::uint8_t bank, loc;
    };
    for (const Case& c : {Case{255, 255}, Case{200, 3}, Case{FixtureBank, 64}}) {
        SCOPED_TRACE(int(c.bank));
        Entry(9).bank = c.bank;
        Entry(9).loc = c.loc;
        EXPECT_FALSE(PickEntry(9));
        EXPECT_EQ(MidiStream.load(), before);
        EXPECT_EQ(CurBank.load(), FixtureBank);
        EXPECT_EQ(CurLoc.load(), static_cast<int>(OneBar));
    }
}

// The options panel reloads the current style with CurBank/CurLoc while the
// style window may have moved SelectedBank and UserSlot without a pick (bank
// buttons, a save, a rename): the reload keeps what was picked.
TEST_F(Selection, ReloadKeepsThePickWhateverTheWindowPointsAt) {
    MakeEntry(3, OneBar, u"My groove", 133, {1, 0, 0, 0, 0, 0, 0, 0});
    UserDef& elsewhere = UserBanks[UserBank + 1][3];
    WriteCell(elsewhere.Name, u"Elsewhere");
    elsewhere.bank = FixtureBank;
    elsewhere.loc = TwoBar;
    elsewhere.tempo = 99;
    struct Case {
        const char* what;
        bool pickEntry;             // else the catalogue style One Bar
        int selectedBank, userSlot; // what the window holds at the reload
        std::u16string label;
        std::uint32_t tempo;
    };
    const Case cases[] = {
        {"bank button to another user bank", true, 255 + UserBank + 1, 3, u"My groove", 133},
        {"rename of an empty entry", true, 255 + UserBank, 9, u"My groove", 133},
        {"bank button to a built-in bank", true, 2, 3, u"My groove", 133},
        {"rename after a catalogue pick", false, 255 + UserBank + 1, 3, u"One Bar", StyleTempo},
        {"empty entry after a catalogue pick", false, 255 + UserBank, 9, u"One Bar", StyleTempo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.pickEntry ? PickEntry(3) : PickCatalogue(OneBar));
        SelectedBank = c.selectedBank;
        UserSlot = c.userSlot;
        Tempo = 0;
        GroupMute[0] = false;
        ASSERT_TRUE(SelectStyle(CurBank.load(), CurLoc.load()));
        EXPECT_NE(MidiStream.load(), 0u);
        EXPECT_EQ(CurLoc.load(), static_cast<int>(OneBar));
        EXPECT_EQ(StyleName.get(), u"One Bar");
        EXPECT_EQ(LastLabel(), c.label);
        EXPECT_EQ(Tempo.load(), c.tempo);
        EXPECT_EQ(GroupMute[0].load(), c.pickEntry);
    }
}

// Frames of one beat at `tempo`, and where a fixture's first stroke lies
// (an eighth of a beat into the pass).
double BeatFrames(int tempo) {
    return 60.0 * Rate / tempo;
}

class Switch : public Selection {
protected:
    static void CountPass(HSYNC, DWORD, DWORD, void* user) { ++static_cast<Switch*>(user)->passes; }
    void PlayOneBar() {
        ASSERT_TRUE(PickCatalogue(OneBar));
        BASS_ChannelSetSync(MidiStream.load(), BASS_SYNC_MIDI_TICK, 0, &Switch::CountPass, this);
        Start();
        started = BassOfflineFrame();
    }
    // Renders in update-period blocks until the stream handle changes.
    bool RenderToSwitch(HSTREAM old) {
        const int period = UpdatePeriodFor(BufferLen.load()) * Rate / 1000;
        for (int i = 0; i < 200; ++i) {
            RenderBlock(period);
            if (MidiStream.load() != old) return true;
        }
        return false;
    }
    int passes = 0;
    QWORD started = 0;
};

TEST_F(Switch, ChoiceWhilePlayingTakesEffectWhenThePassEndIsHeard) {
    PlayOneBar();
    const HSTREAM old = MidiStream.load();
    ASSERT_TRUE(RenderUntil([&] { return BeatInPattern.load() == 2; }));
    FadeDir = -1;
    MixLevel = 40;
    ASSERT_TRUE(PickCatalogue(OtherBar));
    // Only recorded: the old style plays on.
    EXPECT_EQ(MidiStream.load(), old);
    EXPECT_TRUE(SwitchRequested.load());
    EXPECT_EQ(CurLoc.load(), static_cast<int>(OtherBar));
    EXPECT_EQ(FadeDir.load(), 0.0f);
    EXPECT_EQ(MixLevel.load(), 100);
    const std::size_t viewCalls = view.calls.size();

    ASSERT_TRUE(RenderToSwitch(old));
    EXPECT_TRUE(RewindRequest.load());
    EXPECT_FALSE(SwitchAtEnd.load());
    EXPECT_FALSE(SwitchRequested.load());
    EXPECT_EQ(StreamIsActive(), BASS_ACTIVE_PLAYING);
    EXPECT_EQ(Tempo.load(), 200u);
    EXPECT_EQ(LastLabel(), u"Other");
    EXPECT_EQ(view.calls.size(), viewCalls + 2);
    // The window's part state is set before the new stream plays.
    for (std::size_t i = viewCalls; i < view.calls.size(); ++i)
        EXPECT_FALSE(view.calls[i].streamPlaying) << view.calls[i].what;
    // The fade-out was stopped without touching the old stream's level.
    for (const Sent& s : sent) {
        if (s.stream == old && s.event == MIDI_EVENT_MIXLEVEL) {
            EXPECT_EQ(s.param, 100u);
        }
    }

    // The old style sounded to the end of its pass, and no further.
    RenderSeconds(1.5);
    QWORD lastOld = 0;
    int oldStarts = 0;
    for (const Sent& s : sent)
        if (s.stream == old && s.fromFile) {
            lastOld = std::max(lastOld, s.tick);
            oldStarts += s.tick == 0 && s.event == MIDI_EVENT_PROGRAM && s.chan == 0;
        }
    EXPECT_GT(lastOld, static_cast<QWORD>(3 * Ppqn + Ppqn / 8));
    EXPECT_EQ(oldStarts, 1);
}

// A style switch at a pattern end starts the new style on the frame where the
// old pass ends: the device takes the new stream's first frame right there,
// and its first stroke sounds within FluidSynth's block of where it belongs.
// Whatever the pair of styles, the render-ahead and the size of the device's
// reads, and however long loading the new style takes.
TEST_F(Switch, TheNewStyleStartsOnTheFrameWhereTheOldPassEnds) {
    struct SlowView : StyleSelectionView {
        void SetStyleNameLabel(const std::u16string&) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        void MetronomeConfig(bool) override {}
    } slow;
    const struct {
        Slot from, to;
        int latency, block;
        bool slowLoad;
    } cases[] = {
        {OneBar, OtherBar, Latency, Block, false}, {OtherBar, TwoBar, Latency, 64, false},
        {TwoBar, ThreeFour, 11025, 1000, false},  // a render-ahead of a whole beat
        {ThreeFour, OneBar, 0, Block, false},     // rendered just in time
        {OneBar, Metro, 8820, 4410, false},       // reads longer than the render-ahead
        {SixFour, OneBar, Latency, 333, false},   // reads off the block grid
        {OneBar, OtherBar, Latency, Block, true}, // loading takes longer than a beat
        {TwoBar, OneBar, 11025, 64, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "slot " << c.from << " to " << c.to << ", latency " << c.latency
                     << ", reads of " << c.block << (c.slowLoad ? ", slow load" : ""));
        BASS_StreamFree(MidiStream.load());
        BASS_Free();
        ResetPlayState();
        ResetStyleSelection();
        ASSERT_TRUE(BassOfflineInit(Rate));
        BassOfflineSetLatency(static_cast<DWORD>(c.latency));
        SetStyleSelectionView(&view);
        sent.clear();
        passes = 0;

        ASSERT_TRUE(PickCatalogue(c.from));
        const HSTREAM old = MidiStream.load();
        BASS_ChannelSetSync(old, BASS_SYNC_MIDI_TICK, 0, &Switch::CountPass, this);
        const int fromTempo = static_cast<int>(Tempo.load());
        Start();
        auto render = [&] {
            callStart = BassOfflineFrame();
            BassOfflineRender(static_cast<DWORD>(c.block), nullptr);
        };
        for (int i = 0; i < 100000 && BeatInPattern.load() < 2; ++i)
            render();
        if (c.slowLoad) SetStyleSelectionView(&slow);
        ASSERT_TRUE(PickCatalogue(c.to));
        for (int i = 0; i < 100000 && MidiStream.load() == old; ++i)
            render();
        const HSTREAM next = MidiStream.load();
        ASSERT_NE(next, old);
        SetStyleSelectionView(&view);
        const QWORD oldStart = BassOfflineStreamStart(old);
        for (int i = 0; i < 100000 && BassOfflineStreamStart(next) == static_cast<QWORD>(-1); ++i)
            render();
        RenderSeconds(0.5);

        const int passFrames =
            static_cast<int>(std::lround(Fixtures[c.from].beats * BeatFrames(fromTempo)));
        const QWORD oldEnd = oldStart + static_cast<QWORD>(passes) * passFrames;
        EXPECT_EQ(BassOfflineStreamStart(next), oldEnd);
        const Sent* first = nullptr;
        for (const Sent& s : sent)
            if (s.stream == next && s.chan == 9 && !s.fromFile && s.event == MIDI_EVENT_NOTE) {
                first = &s;
                break;
            }
        ASSERT_NE(first, nullptr);
        const double stroke = static_cast<double>(BassOfflineStreamStart(next) + first->blockFrame);
        const double due =
            static_cast<double>(oldEnd) + BeatFrames(static_cast<int>(Tempo.load())) / 8;
        EXPECT_NEAR(stroke, due, 64 / 2.0 + 1); // half a block
        // Nothing of the old style's next pass was played.
        for (const Sent& s : sent)
            if (s.stream == old && s.fromFile) {
                EXPECT_LT(s.tick, static_cast<QWORD>(Fixtures[c.from].beats * Ppqn));
            }
    }
}

TEST_F(Switch, SeveralChoicesGiveOneSwitchToTheLast) {
    PlayOneBar();
    const HSTREAM old = MidiStream.load();
    ASSERT_TRUE(RenderUntil([&] { return BeatInPattern.load() == 2; }));
    ASSERT_TRUE(PickCatalogue(TwoBar));
    ASSERT_TRUE(PickCatalogue(Metro));
    // After the last beat of the pass took the first choices.
    ASSERT_TRUE(RenderUntil([&] { return BeatInPattern.load() == 4; }));
    ASSERT_TRUE(PickCatalogue(OtherBar));
    ASSERT_TRUE(RenderToSwitch(old));
    const HSTREAM next = MidiStream.load();
    EXPECT_EQ(StyleName.get(), u"Other");
    // No second switch follows: the later choice was carried out with the first.
    RenderSeconds(3.0);
    EXPECT_EQ(MidiStream.load(), next);
    EXPECT_EQ(StreamIsActive(), BASS_ACTIVE_PLAYING);
    // It follows the first pass, where the first choices would have.
    EXPECT_EQ(BassOfflineStreamStart(next),
              started + 4 * static_cast<QWORD>(BeatFrames(StyleTempo)));
}

TEST_F(Switch, UserEntryRecordedAtThePickIsTheOneThatLoads) {
    MakeEntry(3, OtherBar, u"Late set", 111, {0, 1, 0, 0, 0, 0, 0, 0});
    MakeEntry(5, TwoBar, u"Other entry", 99, {});
    PlayOneBar();
    const HSTREAM old = MidiStream.load();
    ASSERT_TRUE(RenderUntil([&] { return BeatInPattern.load() == 2; }));
    ASSERT_TRUE(PickEntry(3));
    // Before the end of the pass the window shows a catalogue bank, and a
    // save puts UserSlot on another entry without selecting it.
    SelectedBank = 2;
    UserSlot = 5;
    ASSERT_TRUE(RenderToSwitch(old));
    EXPECT_EQ(LastLabel(), u"Late set");
    EXPECT_EQ(Tempo.load(), 111u);
    EXPECT_TRUE(GroupMute[1].load());
    EXPECT_EQ(StyleName.get(), u"Other");
}

TEST_F(Switch, ChoiceAfterTheLastBeatSwitchesAtTheEndOfTheNextPass) {
    PlayOneBar();
    const HSTREAM old = MidiStream.load();
    ASSERT_TRUE(RenderUntil([&] { return BeatInPattern.load() == 4; }));
    ASSERT_TRUE(PickCatalogue(OtherBar)); // after the last beat callback of the pass
    EXPECT_TRUE(SwitchRequested.load());
    // Taken by a beat of the next pass, and switched at that pass's end.
    ASSERT_TRUE(RenderToSwitch(old));
    EXPECT_GE(passes, 2);
    EXPECT_EQ(StyleName.get(), u"Other");
}

// Stopped after the beat took the choice, the user picks again: that style
// loads at once and plays on without a second switch undoing the tempo.
TEST_F(Switch, ChoiceWhileStoppedReplacesAWaitingSwitch) {
    PlayOneBar();
    const HSTREAM old = MidiStream.load();
    ASSERT_TRUE(PickCatalogue(OtherBar));
    ASSERT_TRUE(RenderUntil([old] { return MidiStream.load() != old; }));
    EXPECT_TRUE(StopStream());
    EXPECT_EQ(BASS_ChannelIsActive(old), BASS_ACTIVE_STOPPED);
    BASS_ChannelSetPosition(MidiStream.load(), 0, BASS_POS_BYTE);
    ASSERT_TRUE(PickCatalogue(TwoBar));
    const HSTREAM chosen = MidiStream.load();
    EXPECT_EQ(StyleName.get(), u"Two Bar");
    Start();
    SetTempo(180);
    RenderSeconds(5.0);
    EXPECT_EQ(MidiStream.load(), chosen);
    EXPECT_EQ(Tempo.load(), 180u);
}

// START / STOP pressed while the next style is being made ready (the new
// stream made, not yet following the old one) acts on the stream that will
// play: once the switch is ready, playback is stopped, the old style with
// it, and nothing plays on.
TEST_F(Switch, StopDuringTheSwitchStopsTheStreamThatWillPlay) {
    // Holds the switch in its view call until the test has pressed.
    struct PausingView : StyleSelectionView {
        std::atomic<bool> inSwitch{false}, pressed{false};
        void SetStyleNameLabel(const std::u16string&) override {
            inSwitch = true;
            for (int i = 0; i < 200 && !pressed; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Time for the press to run, or to wait for the switch.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        void MetronomeConfig(bool) override {}
    } pausing;

    PlayOneBar();
    const HSTREAM old = MidiStream.load();
    ASSERT_TRUE(PickCatalogue(OtherBar));
    SetStyleSelectionView(&pausing);
    BassSetDispatchObserver(nullptr, nullptr);
    // The pass is played on another thread, as on a real device.
    std::thread heard([&] { RenderToSwitch(old); });
    for (int i = 0; i < 1000 && !pausing.inSwitch; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool reached = pausing.inSwitch;
    pausing.pressed = true;
    const bool startedByPress = StartOrStopStream();
    heard.join();
    SetStyleSelectionView(&view);
    ASSERT_TRUE(reached);
    EXPECT_FALSE(startedByPress) << "the press must be a STOP";
    EXPECT_NE(MidiStream.load(), old);
    EXPECT_EQ(StyleName.get(), u"Other");
    EXPECT_EQ(StreamIsActive(), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(BASS_ChannelIsActive(old), BASS_ACTIVE_STOPPED);
    RenderSeconds(1.0);
    EXPECT_EQ(StreamIsActive(), BASS_ACTIVE_STOPPED);
}

// STOP after the beat took the choice ends the old style's pass and leaves
// the new style ready: START plays it from its start, and nothing else plays.
TEST_F(Switch, StopAfterTheChoiceWasTakenLeavesTheNewStyleToStart) {
    PlayOneBar();
    const HSTREAM old = MidiStream.load();
    ASSERT_TRUE(PickCatalogue(OtherBar));
    ASSERT_TRUE(RenderUntil([old] { return MidiStream.load() != old; }));
    const HSTREAM next = MidiStream.load();
    EXPECT_FALSE(StartOrStopStream());
    RenderSeconds(1.5);
    EXPECT_EQ(BASS_ChannelIsActive(old), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(StreamIsActive(), BASS_ACTIVE_STOPPED);
    EXPECT_TRUE(StartOrStopStream());
    RenderSeconds(1.0);
    EXPECT_EQ(MidiStream.load(), next);
    EXPECT_EQ(StyleName.get(), u"Other");
    EXPECT_EQ(StreamIsActive(), BASS_ACTIVE_PLAYING);
    EXPECT_FALSE(StartOrStopStream());
    EXPECT_EQ(StreamIsActive(), BASS_ACTIVE_STOPPED);
}

TEST_F(Switch, OneBeatPatternNeverTakesAChoice) {
    ASSERT_TRUE(PickCatalogue(OneBeat));
    Start();
    const HSTREAM old = MidiStream.load();
    RenderSeconds(0.3);
    ASSERT_TRUE(PickCatalogue(OtherBar));
    RenderSeconds(3.0);
    EXPECT_EQ(MidiStream.load(), old);
    EXPECT_TRUE(SwitchRequested.load());
    EXPECT_EQ(CurLoc.load(), static_cast<int>(OtherBar));
}

} // namespace
