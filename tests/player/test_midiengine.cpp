// The pattern player on the offline device: what a load installs, what
// reaches the drum channel, and how part requests are taken.
#include "PlayerRig.h"
#include "catalogue/Messages.h"
#include "catalogue/UnitLang.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

using namespace rig;

namespace {

[[maybe_unused]] auto* const fixtureFiles = ::testing::AddGlobalTestEnvironment(new FixtureFiles);

constexpr QWORD R = Ppqn;

// Passes of one stream as the mix saw them: a new pass starts where the tick
// of what the stream was handed goes back (the loop, or a restart at the half).
std::vector<std::vector<Sent>> Passes(const std::vector<Sent>& sent, HSTREAM stream) {
    std::vector<std::vector<Sent>> passes;
    QWORD last = 0;
    for (const Sent& s : sent) {
        if (s.stream != stream) continue;
        if (passes.empty() || s.tick < last) passes.emplace_back();
        passes.back().push_back(s);
        last = s.tick;
    }
    return passes;
}

// Keys of the note-ons the player put on the drum channel.
std::set<int> DrumKeys(const std::vector<Sent>& pass) {
    std::set<int> keys;
    for (const Sent& s : pass)
        if (s.chan == 9 && !s.fromFile && s.event == MIDI_EVENT_NOTE && s.velocity() > 0)
            keys.insert(s.key());
    return keys;
}

// The part channels whose identifying key reached the drum channel.
std::set<int> PartsHeard(const std::vector<Sent>& pass) {
    std::set<int> parts;
    for (int key : DrumKeys(pass))
        if (key >= 60 && key <= 75) parts.insert(key - 60);
    return parts;
}

class Engine : public PlayerTest {
protected:
    // Renders until the beat `beat` (1 = first) of pass `pass` (1 = first) is heard.
    bool RenderToHeard(int pass, std::uint32_t beat) {
        return RenderUntil([&] { return heardPasses == pass && BeatInPattern.load() == beat; });
    }
    void SetUp() override {
        PlayerTest::SetUp();
        heardPasses = 0;
    }
    // Counts heard pattern starts (installed after the player's own syncs).
    void WatchPasses() {
        BASS_ChannelSetSync(MidiStream.load(), BASS_SYNC_MIDI_TICK, 0, &Engine::CountPass, this);
    }
    static void CountPass(HSYNC, DWORD, DWORD, void* user) {
        ++static_cast<Engine*>(user)->heardPasses;
    }
    // Loads the style (which sets the standard part), then starts with `part`.
    void Play(Slot slot, int part = PartStandard) {
        Select(slot);
        CurPart = part;
        WatchPasses();
        Start();
    }
    // Plays `slot` and returns the loudest sample of its first half second.
    float PeakOfHalfASecond(Slot slot) {
        Play(slot);
        std::vector<float> out(2 * Rate / 2);
        BassOfflineRender(Rate / 2, out.data());
        float peak = 0;
        for (float v : out)
            peak = std::max(peak, std::abs(v));
        return peak;
    }
    // FILL TO STD / FILL TO VAR while playing.
    static void PressFill(int partAfter) { RequestFill(partAfter, false); }
    // Back to start values between the cases of one test; the old stream is
    // freed so that its callbacks stop.
    void Fresh() {
        BASS_StreamFree(MidiStream.load());
        ResetPlayState();
        sent.clear();
        heardPasses = 0;
    }
    int heardPasses = 0;
};

TEST(PlayerRules, UpdatePeriodIsAThirdOfTheBufferAndAtLeastTen) {
    const std::map<int, int> cases = {{250, 83},   {30, 10}, {15, 10}, {20, 10},
                                      {1000, 333}, {31, 10}, {32, 11}};
    for (auto [buffer, period] : cases)
        EXPECT_EQ(UpdatePeriodFor(buffer), period) << buffer;
}

TEST(PlayerRules, StyleFilesLiveInStylesWithTheirOwnEnding) {
    EXPECT_EQ(StyleFilePath(u"16beat1.mid"), AppFilePath(u"styles/16beat1.wsty"));
    // Every ".mid" is replaced, and only in that spelling.
    EXPECT_EQ(StyleFilePath(u"a.mid.mid"), AppFilePath(u"styles/a.wsty.wsty"));
    EXPECT_EQ(StyleFilePath(u"LOUD.MID"), AppFilePath(u"styles/LOUD.MID"));
}

TEST(PlayerRules, KeysFallIntoTheirInstrumentGroups) {
    const std::map<int, int> cases = {{0, 6},  {34, 6}, {35, 0}, {36, 0}, {37, 1}, {40, 1}, {41, 2},
                                      {42, 3}, {43, 2}, {44, 3}, {46, 3}, {48, 2}, {49, 4}, {50, 2},
                                      {51, 4}, {55, 4}, {56, 5}, {81, 5}, {82, 6}, {127, 6}};
    for (auto [key, group] : cases)
        EXPECT_EQ(GroupOfKey(static_cast<std::uint8_t>(key)), group) << key;
}

TEST(PlayerRules, TrainerStepsOnTheSecondCountThenEveryAccelBars) {
    struct Case {
        int bars;
        float dir;
        int step;
        std::vector<std::uint32_t> tempos; // after each count, from 100
    };
    const Case cases[] = {
        {1, +1, 2, {100, 102, 104, 106, 108}},
        {2, +1, 2, {100, 100, 102, 102, 104}},
        {1, -1, 5, {100, 95, 90, 85, 80}},
        {1, 0, 5, {100, 100, 100, 100, 100}},
    };
    for (const Case& c : cases) {
        ResetPlayState();
        Tempo = 100;
        AccelBars = c.bars;
        AccelDir = c.dir;
        AccelStep = c.step;
        std::vector<std::uint32_t> got;
        for (std::size_t i = 0; i < c.tempos.size(); ++i) {
            TrainerStep();
            got.push_back(Tempo);
        }
        EXPECT_EQ(got, c.tempos) << "AccelBars " << c.bars << " dir " << c.dir;
    }
    // Slowing down below the first beat per minute stops at 1 instead of wrapping.
    ResetPlayState();
    Tempo = 3;
    AccelDir = -1;
    AccelStep = 32;
    AccelCount = 1;
    TrainerStep();
    EXPECT_EQ(Tempo.load(), 1u);
}

TEST_F(Engine, LoadInstallsTheSyncTableForThePatternLength) {
    struct Case {
        Slot slot;
        std::size_t syncs;
        int beats;
        bool longPattern;
        QWORD half; // 0: no half pair
        std::u16string fileSig;
    };
    const Case cases[] = {
        {OneBar, 12, 4, false, 0, u"4/4 "},    {TwoBar, 22, 8, true, 4 * R, u"8/4 "},
        {ThreeFour, 10, 3, false, 0, u"3/4 "}, {SixFour, 16, 6, true, 0, u"6/4 "},
        {OneBeat, 6, 1, false, 0, u"1/4 "},    {NoMark, 12, 4, false, 0, u"N/D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(Fixtures[c.slot].file));
        Select(c.slot);
        ASSERT_NE(MidiStream.load(), 0u);
        const auto& syncs = InstalledSyncs();
        EXPECT_EQ(syncs.size(), c.syncs);
        EXPECT_EQ(PatternBeats.load(), c.beats);
        EXPECT_EQ(PatternBeats2.load(), static_cast<std::uint32_t>(c.beats));
        EXPECT_EQ(LongPattern.load(), c.longPattern);
        EXPECT_EQ(FileTimeSig.get(), c.fileSig);
        ASSERT_GE(syncs.size(), 6u);
        EXPECT_EQ(syncs[4].proc, &SyncPatternEnd);
        EXPECT_EQ(syncs[4].param, c.beats * R);
        for (int k = 1; k < c.beats; ++k) {
            const auto& click = syncs[6 + 2 * (k - 1)];
            const auto& count = syncs[7 + 2 * (k - 1)];
            EXPECT_EQ(click.proc, &SyncBeatClick);
            EXPECT_EQ(click.type, BASS_SYNC_MIDI_TICK | BASS_SYNC_MIXTIME);
            EXPECT_EQ(count.proc, &SyncBeatCount);
            EXPECT_EQ(count.type, BASS_SYNC_MIDI_TICK);
            EXPECT_EQ(click.param, k * R);
            EXPECT_EQ(count.param, k * R);
        }
        if (c.half) {
            EXPECT_EQ(syncs[syncs.size() - 2].proc, &SyncHalfClick);
            EXPECT_EQ(syncs.back().proc, &SyncHalfCount);
            EXPECT_EQ(syncs.back().param, c.half);
        }
    }
}

// A mark that counts no beats would put the end of the pass on its first
// tick: the file plays as one without a mark.
TEST_F(Engine, MarkOfZeroBeatsCountsAsNoMark) {
    FixtureSpec zero = Fixtures[OneBar];
    zero.file = u"zero.mid";
    SmfWriter smf(Ppqn);
    smf.TimeSignature(0, 0, 4);
    smf.Note(Ppqn / 8, Ppqn / 4, 0, KickKey, 90);
    smf.EndOfTrack(4 * Ppqn);
    ASSERT_TRUE(smf.Save(StylePath(zero)));
    WriteCell(StyleDefs[FixtureBank][SlotCount].filename, CatalogueName(zero));
    WriteCell(StyleDefs[FixtureBank][SlotCount].time_sig, u"4/4");
    StyleDefs[FixtureBank][SlotCount].ppqn = Ppqn;
    const bool selected = SelectStyle(FixtureBank, SlotCount);
    std::filesystem::remove(StylePath(zero));
    ASSERT_TRUE(selected);
    ASSERT_NE(MidiStream.load(), 0u);
    EXPECT_EQ(FileTimeSig.get(), u"N/D");
    EXPECT_EQ(PatternBeats.load(), 4);
    EXPECT_EQ(InstalledSyncs().size(), 12u);
}

TEST_F(Engine, InitBassLoadsTheSoundFontNextToTheProgram) {
    if (!std::filesystem::exists(ToUtf8(AppFilePath(u"sbankdrum.dat"))))
        GTEST_SKIP() << "no sound font next to the test program";
    InitBass();
    const HSOUNDFONT first = SoundFont.load();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(FontSpec.preset, -1);
    EXPECT_EQ(FontSpec.bank, 0);
    // Again (a change of output device): the new font replaces the old one.
    InitBass();
    EXPECT_NE(SoundFont.load(), 0u);
    EXPECT_NE(SoundFont.load(), first);
    // Streams created afterwards sound with it.
    EXPECT_GT(PeakOfHalfASecond(OneBar), 0.01f);
    BASS_StreamFree(MidiStream.exchange(0));
    BASS_MIDI_FontFree(SoundFont.exchange(0));
}

// The font opened while the loading window shows is the one InitBass takes:
// its own handle goes again, one font stays open, and streams sound with it.
TEST_F(Engine, InitBassTakesTheFontPreparedAtStart) {
    if (!std::filesystem::exists(ToUtf8(AppFilePath(u"sbankdrum.dat"))))
        GTEST_SKIP() << "no sound font next to the test program";
    const HSOUNDFONT before =
        BASS_MIDI_FontInit(AppFilePath(u"sbankdrum.dat").c_str(), BASS_UNICODE);
    ASSERT_NE(before, 0u);
    ASSERT_TRUE(BASS_MIDI_FontFree(before));
    PrepareStart();
    InitBass();
    const HSOUNDFONT font = SoundFont.load();
    ASSERT_NE(font, 0u);
    // Handles count up: the prepared one lies between, and is closed.
    ASSERT_EQ(font, before + 2);
    EXPECT_FALSE(BASS_MIDI_FontFree(before + 1));
    EXPECT_GT(PeakOfHalfASecond(OneBar), 0.01f);
    BASS_StreamFree(MidiStream.exchange(0));
    BASS_MIDI_FontFree(SoundFont.exchange(0));
}

TEST_F(Engine, MissingStyleFileLeavesNoStreamAndFourBeats) {
    Select(OneBar);
    ASSERT_NE(MidiStream.load(), 0u);
    Select(Missing);
    EXPECT_EQ(MidiStream.load(), 0u);
    EXPECT_EQ(FileTimeSig.get(), u"N/D");
    EXPECT_EQ(PatternBeats.load(), 4);
    EXPECT_TRUE(InstalledSyncs().empty());
    EXPECT_EQ(StreamIsActive(), BASS_ACTIVE_STOPPED);
}

TEST_F(Engine, LoadClearsMutesZeroToSixUnlessKept) {
    for (auto& m : GroupMute)
        m = true;
    Select(OneBar);
    for (int g = 0; g < 7; ++g)
        EXPECT_FALSE(GroupMute[g].load()) << g;
    EXPECT_TRUE(GroupMute[7].load());

    for (auto& m : GroupMute)
        m = true;
    KeepMutes = true;
    Select(OneBar);
    for (int g = 0; g < 8; ++g)
        EXPECT_TRUE(GroupMute[g].load()) << g;
}

TEST_F(Engine, ClicksOnBeatsAndBellsOnBarStartsAndTheHalf) {
    struct Case {
        Slot slot;
        bool click;
        std::vector<QWORD> bells, clicks;
    };
    const Case cases[] = {
        {OneBar, true, {1}, {R, 2 * R, 3 * R}},
        {TwoBar, true, {1, 4 * R}, {R, 2 * R, 3 * R, 5 * R, 6 * R, 7 * R}},
        {OneBeat, true, {1}, {}},
        {TwoBar, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(Fixtures[c.slot].file) + (c.click ? " click on" : " click off"));
        Fresh();
        ClickOn = c.click;
        Play(c.slot);
        ASSERT_TRUE(RenderUntil([&] { return heardPasses == 2; }));
        std::vector<QWORD> bells, clicks;
        const auto passes = Passes(sent, MidiStream.load());
        for (const Sent& s : passes.at(0)) {
            if (s.chan != ClickChannel || s.fromFile || s.event != MIDI_EVENT_NOTE) continue;
            if (s.param == MakeNoteParam(BellKey, 127)) bells.push_back(s.tick);
            if (s.param == MakeNoteParam(ClickKey, 127)) clicks.push_back(s.tick);
        }
        EXPECT_EQ(bells, c.bells);
        EXPECT_EQ(clicks, c.clicks);
    }
}

TEST_F(Engine, OnlyTheSelectedPartReachesTheDrumChannel) {
    for (int part : {PartStandard, PartVariation}) {
        SCOPED_TRACE(part);
        Fresh();
        Play(OneBar, part);
        ASSERT_TRUE(RenderUntil([&] { return heardPasses == 3; }));
        // Every channel of the file plays its own key: only the part's comes
        // through, never one of channels 2, 3, 5, 7 or 11..15.
        for (const auto& pass : Passes(sent, MidiStream.load())) {
            EXPECT_EQ(PartsHeard(pass), std::set<int>{part});
            const bool kick = DrumKeys(pass).count(KickKey) > 0;
            EXPECT_EQ(kick, part == PartStandard); // the kick lives on channel 0
        }
    }
}

TEST(PlayerRules, SelectPartChoosesOneChannelAndFollowsPercOn) {
    struct Case {
        int part;
        bool percOn;
        std::set<int> on;
    };
    const Case cases[] = {
        {0, false, {0}}, {1, true, {1, 10}}, {8, false, {8}}, {10, false, {}}, {6, true, {6, 10}},
    };
    for (const Case& c : cases) {
        ResetPlayState();
        for (auto& on : PartOn)
            on = true;
        PercOn = c.percOn;
        SelectPart(c.part);
        std::set<int> on;
        for (int ch = 0; ch < PartChannels; ++ch)
            if (PartOn[ch]) on.insert(ch);
        EXPECT_EQ(on, c.on) << c.part;
    }
    // -1 leaves the part channels alone and only follows PercOn.
    ResetPlayState();
    PartOn[4] = true;
    PercOn = true;
    SelectPart(-1);
    EXPECT_TRUE(PartOn[4].load());
    EXPECT_TRUE(PartOn[10].load());
}

// The pattern start takes the waiting requests in a fixed order: the last
// channel chosen wins, while every flag a step sets stays set.
TEST_F(Engine, PatternStartTakesWaitingRequestsInOrder) {
    struct Case {
        const char* what;
        bool armed, fill, var, perc, intro, end;
        std::set<int> on;
        bool armedAfter, varAfter, introAfter;
    };
    const Case cases[] = {
        {"fill", false, true, false, false, false, false, {PartFill}, true, false, false},
        {"fill then variation", false, true, true, false, false, false, {1}, true, false, false},
        {"intro", false, false, false, false, true, false, {PartIntro}, false, true, false},
        {"intro and end", false, false, false, false, true, true, {PartEnding}, false, true, false},
        {"percussion",
         false,
         false,
         false,
         true,
         false,
         false,
         {1, PartPercussion},
         false,
         false,
         false},
        {"armed fill ends",
         true,
         true,
         true,
         true,
         true,
         true,
         {1, PartPercussion},
         false,
         true,
         true},
    };
    Select(OneBar);
    const HSTREAM stream = MidiStream.load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetPlayState();
        CurPart = PartVariation;
        PercOn = true;
        PartOn[PartFill] = true; // as a fill button leaves it
        FillArmed = c.armed;
        FillRequest = c.fill;
        VarRequest = c.var;
        PercChanged = c.perc;
        IntroRequest = c.intro;
        EndRequest = c.end;
        if (!c.perc) PercOn = false;
        SyncLoopStart(0, stream, 0, nullptr);
        std::set<int> on;
        for (int ch = 0; ch < PartChannels; ++ch)
            if (PartOn[ch]) on.insert(ch);
        EXPECT_EQ(on, c.on);
        EXPECT_EQ(FillArmed.load(), c.armedAfter);
        EXPECT_EQ(VarRequest.load(), c.varAfter);
        EXPECT_EQ(IntroRequest.load(), c.introAfter);
        // After an armed fill every request waits for the next start.
        EXPECT_EQ(FillRequest.load(), c.armed && c.fill);
        EXPECT_EQ(EndRequest.load(), c.armed && c.end);
        EXPECT_EQ(PercChanged.load(), c.armed && c.perc);
    }
}

// A style switch taken at a beat leaves a waiting fill for a later beat. A
// beat click is installed with its beat number as its user value.
TEST_F(Engine, BeatTakesASwitchBeforeAFill) {
    Select(OneBar);
    const HSTREAM stream = MidiStream.load();
    auto beat = [](std::uintptr_t k) { return reinterpret_cast<void*>(k); };
    SwitchRequested = true;
    FillRequest = true;
    SyncBeatClick(0, stream, R, beat(1));
    EXPECT_FALSE(SwitchRequested.load());
    EXPECT_TRUE(SwitchAtEnd.load());
    EXPECT_TRUE(RewindRequest.load());
    EXPECT_TRUE(FillRequest.load());
    EXPECT_FALSE(PartOn[PartFill].load());
    SyncBeatClick(0, stream, 2 * R, beat(2));
    EXPECT_FALSE(FillRequest.load());
    EXPECT_TRUE(PartOn[PartFill].load());
    EXPECT_FALSE(FillArmed.load()); // beat 2 of 4 is not in the first half
}

TEST_F(Engine, MutedGroupSendsNeitherNotesNorNoteOffs) {
    Play(OneBar);
    GroupMute[0] = true; // BD
    sent.clear();
    ASSERT_TRUE(RenderUntil([&] { return heardPasses == 3; }));
    bool snare = false;
    for (const Sent& s : DrumNotes()) {
        EXPECT_NE(s.key(), KickKey) << "velocity " << s.velocity();
        snare |= s.key() == SnareKey;
    }
    EXPECT_TRUE(snare);
}

TEST_F(Engine, ProgramChangeOnChannelZeroSelectsTheKit) {
    Play(OneBar);
    ASSERT_TRUE(RenderUntil([&] { return heardPasses == 1; }));
    // The drum channel and the click's channel take the kit.
    std::vector<DWORD> programs, clickPrograms;
    for (const Sent& s : sent) {
        if (s.fromFile || s.event != MIDI_EVENT_PROGRAM) continue;
        if (s.chan == 9) programs.push_back(s.param);
        if (s.chan == ClickChannel) clickPrograms.push_back(s.param);
    }
    EXPECT_EQ(programs, std::vector<DWORD>{KitProgram});
    EXPECT_EQ(clickPrograms, std::vector<DWORD>{KitProgram});
    EXPECT_EQ(KitName.get(), KitNames[KitProgram]);
}

TEST_F(Engine, TempoEventsOfTheFileNeverChangeTheTempo) {
    Play(OneBar);
    ASSERT_TRUE(RenderUntil([&] { return heardPasses == 2; }));
    EXPECT_EQ(Tempo.load(), static_cast<std::uint32_t>(StyleTempo));
    int sentTempos = 0;
    for (const Sent& s : sent)
        if (!s.fromFile && s.event == MIDI_EVENT_TEMPO) {
            EXPECT_EQ(s.param, 60000000u / StyleTempo);
            ++sentTempos;
        }
    EXPECT_GE(sentTempos, 3); // the selection, and both file events of the first pass
    // A pass of four beats at 240 lasts one second.
    const auto passes = Passes(sent, MidiStream.load());
    ASSERT_GE(passes.size(), 2u);
    EXPECT_NEAR(static_cast<double>(passes[1].front().blockFrame), Rate, 64.0);
}

TEST_F(Engine, SetTempoSendsMicrosecondsPerBeat) {
    Select(OneBar);
    const std::map<std::uint32_t, DWORD> cases = {{120, 500000}, {7, 8571428}, {300, 200000}};
    for (auto [bpm, micros] : cases) {
        sent.clear();
        SetTempo(bpm);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].event, MIDI_EVENT_TEMPO);
        EXPECT_EQ(sent[0].chan, 0u);
        EXPECT_EQ(sent[0].param, micros);
        EXPECT_EQ(Tempo.load(), bpm);
    }
    sent.clear();
    SetTempo(0); // no beat length: nothing is sent
    EXPECT_TRUE(sent.empty());
}

TEST_F(Engine, ReverbAtEveryPatternStartFollowsTheMode) {
    const std::map<int, std::vector<DWORD>> cases = {{0, std::vector<DWORD>(16, 0)},
                                                     {1, std::vector<DWORD>(16, 0)},
                                                     {2, std::vector<DWORD>(16, 45)},
                                                     {3, {}}};
    for (const auto& [mode, sends] : cases) {
        SCOPED_TRACE(mode);
        Fresh();
        ReverbMode = mode;
        Play(OneBar);
        // Mode 0 creates the stream without effect processing.
        EXPECT_EQ((BASS_ChannelFlags(MidiStream.load(), 0, 0) & BASS_MIDI_NOFX) != 0, mode == 0);
        ASSERT_TRUE(RenderUntil([&] { return heardPasses == 2; }));
        const auto passes = Passes(sent, MidiStream.load());
        for (std::size_t p = 0; p < 2; ++p) {
            std::vector<DWORD> got;
            for (const Sent& s : passes.at(p))
                if (!s.fromFile && s.event == MIDI_EVENT_REVERB) got.push_back(s.param);
            EXPECT_EQ(got, sends) << "pass " << p;
        }
    }
}

// A fill taken at beat 1 of a one-bar pattern is armed: the next start only
// ends it, and a request waiting meanwhile is applied a start later. Taken at
// beat 2 or 3 it also ends at the next start, which applies the request at once.
// FILL lets the fill's channel sound at once; STANDARD / VARIATION pressed
// before the player took the fill drops it, and with it that channel: the
// part playing goes on alone, and the chosen part follows at the next start.
TEST_F(Engine, AFillDroppedBeforeItIsTakenStopsSoundingAtOnce) {
    struct Case {
        const char* press;
        int fillTo; // the part FILL asks to follow the fill
        int chosen; // what STANDARD / VARIATION then asks for
    };
    for (const Case& c : {Case{"FILL TO VAR, then STANDARD", PartVariation, PartStandard},
                          Case{"FILL TO STD, then VARIATION", PartStandard, PartVariation}}) {
        SCOPED_TRACE(c.press);
        Fresh();
        Play(OneBar);
        // Beat 2 heard: its notes are mixed, beat 3 takes waiting requests.
        ASSERT_TRUE(RenderToHeard(1, 2));
        const std::size_t pressedAt = sent.size();
        PressFill(c.fillTo);
        RequestPart(c.chosen);
        EXPECT_FALSE(FillRequest.load());
        EXPECT_FALSE(PartOn[PartFill].load());
        ASSERT_TRUE(RenderToHeard(2, 2));
        const std::vector<Sent> after(sent.begin() + static_cast<long>(pressedAt), sent.end());
        const auto passes = Passes(after, MidiStream.load());
        ASSERT_EQ(passes.size(), 2u);
        EXPECT_EQ(PartsHeard(passes[0]), std::set<int>{PartStandard}) << "the rest of pass 1";
        EXPECT_EQ(PartsHeard(passes[1]), std::set<int>{c.chosen}) << "pass 2";
    }
}

TEST_F(Engine, FillOnOneBarAndTheRequestsWaitingBehindIt) {
    struct Case {
        Slot slot;
        std::uint32_t beat; // the beat callback (1..3) that takes the fill
        bool armed;
        std::size_t endingPass; // index of the pass that plays the ending
    };
    // Without a time-signature mark the fill rule counts the four beats the
    // player plays.
    for (const Case& c :
         {Case{OneBar, 1, true, 2}, Case{OneBar, 2, false, 1}, Case{OneBar, 3, false, 1},
          Case{NoMark, 1, true, 2}, Case{NoMark, 2, false, 1}}) {
        SCOPED_TRACE(ToUtf8(Fixtures[c.slot].file) + " beat " + std::to_string(c.beat));
        Fresh();
        Play(c.slot);
        // BeatInPattern k: the beat before k was heard, beat k is mixed next.
        ASSERT_TRUE(RenderToHeard(1, c.beat));
        PressFill(PartVariation);
        ASSERT_TRUE(RenderToHeard(1, c.beat + 1));
        EXPECT_FALSE(FillRequest.load());
        EXPECT_EQ(FillArmed.load(), c.armed);
        EndRequest = true;
        ASSERT_TRUE(RenderUntil([] { return StreamIsActive() == BASS_ACTIVE_STOPPED; }));
        const auto passes = Passes(sent, MidiStream.load());
        ASSERT_EQ(passes.size(), c.endingPass + 1);
        EXPECT_TRUE(PartsHeard(passes[0]).count(PartFill));
        if (c.endingPass == 2) {
            EXPECT_EQ(PartsHeard(passes[1]), std::set<int>{PartVariation});
        }
        EXPECT_EQ(PartsHeard(passes[c.endingPass]), std::set<int>{PartEnding});
        EXPECT_FALSE(RewindRequest.load());
    }
}

// In a two-bar pattern a fill from the first half ends at the half, where the
// pass restarts from tick 0; from the second half it runs to the end.
TEST_F(Engine, FillOnTwoBarsEndsAtTheHalfWithARestart) {
    struct Case {
        std::uint32_t heardBeat; // request after this beat of pass 1 was heard; 0: before starting
        bool restart;
    };
    for (const Case& c :
         {Case{0, true}, Case{1, true}, Case{3, true}, Case{4, false}, Case{7, false}}) {
        SCOPED_TRACE(c.heardBeat);
        Fresh();
        Select(TwoBar);
        WatchPasses();
        if (c.heardBeat == 0) {
            PressFill(PartStandard);
            Start();
        } else {
            Start();
            ASSERT_TRUE(RenderToHeard(1, c.heardBeat));
            PressFill(PartStandard);
        }
        ASSERT_TRUE(RenderUntil([&] { return heardPasses == 3; }));
        const auto passes = Passes(sent, MidiStream.load());
        QWORD lastFileTick = 0;
        for (const Sent& s : passes.at(0))
            if (s.fromFile) lastFileTick = std::max(lastFileTick, s.tick);
        if (c.restart) {
            EXPECT_LT(lastFileTick, 4 * R + R / 8) << "the second half was played";
        } else {
            EXPECT_GT(lastFileTick, 7 * R);
        }
        EXPECT_TRUE(PartsHeard(passes.at(0)).count(PartFill));
        // After the fill the pass starts over with the standard part.
        EXPECT_EQ(PartsHeard(passes.at(1)), std::set<int>{PartStandard});
        EXPECT_FALSE(FillArmed.load());
    }
}

TEST_F(Engine, IntroPlaysOnePassThenTheCurrentPart) {
    Play(OneBar, PartVariation);
    ASSERT_TRUE(RenderToHeard(1, 2));
    IntroRequest = true;
    ASSERT_TRUE(RenderUntil([&] { return heardPasses == 4; }));
    const auto passes = Passes(sent, MidiStream.load());
    EXPECT_EQ(PartsHeard(passes.at(0)), std::set<int>{PartVariation});
    EXPECT_EQ(PartsHeard(passes.at(1)), std::set<int>{PartIntro});
    EXPECT_EQ(PartsHeard(passes.at(2)), std::set<int>{PartVariation});
    EXPECT_FALSE(IntroRequest.load());
    EXPECT_FALSE(VarRequest.load());
}

TEST_F(Engine, PercussionLayerJoinsAtTheNextStart) {
    Play(OneBar);
    ASSERT_TRUE(RenderToHeard(1, 2));
    PercOn = true;
    PercChanged = true;
    ASSERT_TRUE(RenderUntil([&] { return heardPasses == 3; }));
    const auto passes = Passes(sent, MidiStream.load());
    EXPECT_EQ(PartsHeard(passes.at(0)), std::set<int>{PartStandard});
    EXPECT_EQ(PartsHeard(passes.at(1)), (std::set<int>{PartStandard, PartPercussion}));
}

TEST_F(Engine, OneBeatPatternTakesAFillOnlyAtTheNextStart) {
    Play(OneBeat);
    ASSERT_TRUE(RenderUntil([&] { return heardPasses == 2; }));
    PressFill(PartStandard);
    ASSERT_TRUE(RenderUntil([&] { return !FillRequest.load(); }));
    // Taken by a pattern start, so it is armed and ends at the start after it.
    EXPECT_TRUE(FillArmed.load());
    ASSERT_TRUE(RenderUntil([&] { return !FillArmed.load(); }));
}

// A bar where the parts meet on shared keys: the standard's hat and the
// variation's ride in eighths over a bass drum on one and three; a fill that
// breaks on beat 3 with the snare and the hat; an ending that lands on beat 2;
// a counted intro; and a percussion layer whose tambourine plays the
// off-beats and which doubles the bass drum and the crash on the one.
class PartsMeet : public Engine {
protected:
    static constexpr int Hat = 42, Ride = 51, Crash = 49, Tamb = 54, Sticks = 31;
    void SetUp() override {
        Engine::SetUp();
        spec_ = Fixtures[OneBar];
        spec_.file = u"meet.mid";
        SmfWriter smf(Ppqn);
        smf.TimeSignature(0, 4, 4);
        smf.ProgramChange(0, 0, KitProgram);
        const std::uint32_t r = Ppqn, e = Ppqn / 2;
        for (std::uint32_t t = 0; t < 4 * r; t += e) {
            smf.Note(t, e / 2, PartStandard, Hat, 80);
            smf.Note(t, e / 2, PartVariation, Ride, 80);
            if (t % r != 0) smf.Note(t, e / 2, PartPercussion, Tamb, 60);
            if (t >= 2 * r) {
                smf.Note(t, e / 2, PartFill, SnareKey, 100);
                smf.Note(t, e / 2, PartFill, Hat, 90);
            }
        }
        for (const std::uint32_t t : {0u, 2 * r}) {
            smf.Note(t, e, PartStandard, KickKey, 100);
            smf.Note(t, e, PartVariation, KickKey, 100);
        }
        for (std::uint32_t k = 0; k < 4; ++k)
            smf.Note(k * r, e / 2, PartIntro, Sticks, 100);
        smf.Note(0, e, PartPercussion, KickKey, 70);
        smf.Note(0, e, PartPercussion, Crash, 70);
        smf.Note(0, e, PartEnding, Crash, 120);
        smf.Note(0, e, PartEnding, KickKey, 110);
        smf.Note(r, 2 * r, PartEnding, Crash, 127);
        smf.EndOfTrack(4 * r);
        ASSERT_TRUE(smf.Save(StylePath(spec_)));
        StyleDef& d = StyleDefs[FixtureBank][SlotCount];
        WriteCell(d.filename, CatalogueName(spec_));
        WriteCell(d.time_sig, u"4/4");
        d.ppqn = Ppqn;
        d.tempo = StyleTempo;
    }
    void TearDown() override {
        std::filesystem::remove(StylePath(spec_));
        Engine::TearDown();
    }
    void PlayMeet(int part) {
        ASSERT_TRUE(SelectStyle(FixtureBank, SlotCount));
        CurPart = part;
        WatchPasses();
        Start();
    }
    // The note-ons of one pass on the drum channel: tick -> keys, each as
    // often as it was struck.
    static std::map<QWORD, std::multiset<int>> Strokes(const std::vector<Sent>& pass) {
        std::map<QWORD, std::multiset<int>> out;
        for (const Sent& s : pass)
            if (s.chan == 9 && !s.fromFile && s.event == MIDI_EVENT_NOTE && s.velocity() > 0)
                out[s.tick].insert(s.key());
        return out;
    }
    static std::set<QWORD> TicksOf(const std::map<QWORD, std::multiset<int>>& strokes, int key) {
        std::set<QWORD> out;
        for (const auto& [tick, keys] : strokes)
            if (keys.count(key)) out.insert(tick);
        return out;
    }
    FixtureSpec spec_;
};

TEST_F(PartsMeet, AKeyTwoPartsStrikeAtOneMomentSoundsOnce) {
    // FILL TO STD while beat 3 is mixed: the fill sounds over the standard
    // until beat 4 takes it. The percussion layer doubles the one.
    PercOn = true;
    PlayMeet(PartStandard);
    ASSERT_TRUE(RenderToHeard(1, 3));
    PressFill(PartStandard);
    ASSERT_TRUE(RenderUntil([&] { return heardPasses == 3; }));
    const auto passes = Passes(sent, MidiStream.load());
    ASSERT_GE(passes.size(), 2u);
    for (std::size_t p = 0; p < 2; ++p) {
        SCOPED_TRACE("pass " + std::to_string(p + 1));
        for (const auto& [tick, keys] : Strokes(passes[p]))
            for (int key : keys)
                EXPECT_EQ(keys.count(key), 1u) << "key " << key << " at tick " << tick;
    }
    const auto first = Strokes(passes[0]);
    // The hat the fill shares with the standard on the "and" of three, and
    // the fill's own snare there, both sounded.
    EXPECT_TRUE(first.at(2 * R + R / 2).count(Hat));
    EXPECT_TRUE(first.at(2 * R + R / 2).count(SnareKey));
    EXPECT_EQ(first.at(0), (std::multiset<int>{Hat, KickKey, Crash}));
}

TEST_F(PartsMeet, AFillLeadsInWithThePartItLeaves) {
    struct Case {
        const char* what;
        std::uint32_t heardBeat; // press after this beat of pass 1 was heard
        int from, to;
        std::size_t fillPass; // 0: taken at beat 2 of pass 1; 1: at the start of pass 2
    };
    const Case cases[] = {
        {"from the variation, taken at beat 2", 1, PartVariation, PartVariation, 0},
        {"from the variation, taken at a pattern start", 4, PartVariation, PartStandard, 1},
        {"from the standard, taken at beat 2", 1, PartStandard, PartVariation, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        PlayMeet(c.from);
        ASSERT_TRUE(RenderToHeard(1, c.heardBeat));
        PressFill(c.to);
        ASSERT_TRUE(RenderUntil([&] { return heardPasses == 4; }));
        const auto passes = Passes(sent, MidiStream.load());
        ASSERT_GE(passes.size(), c.fillPass + 2);
        const auto fill = Strokes(passes[c.fillPass]);
        // The leaving part's groove up to the break on beat 3 (from the take
        // on), nothing of the other part's, then the fill alone.
        std::set<QWORD> groove, brk;
        for (QWORD t = 0; t < 4 * R; t += R / 2)
            (t < 2 * R ? groove : brk).insert(t);
        if (c.from == PartVariation) {
            EXPECT_EQ(TicksOf(fill, Ride), groove);
            EXPECT_EQ(TicksOf(fill, Hat), brk) << "the standard's hat, or the fill's missing";
        } else {
            std::set<QWORD> hats = groove;
            hats.insert(brk.begin(), brk.end()); // the fill's own hat from beat 3
            EXPECT_EQ(TicksOf(fill, Hat), hats);
            EXPECT_TRUE(TicksOf(fill, Ride).empty());
        }
        EXPECT_EQ(TicksOf(fill, SnareKey), brk);
        EXPECT_EQ(TicksOf(fill, KickKey), std::set<QWORD>{0}) << "the groove's kick on three";
        // After the fill, the part it goes to.
        const auto after = Strokes(passes[c.fillPass + 1]);
        EXPECT_EQ(TicksOf(after, c.to == PartVariation ? Ride : Hat).size(), 8u);
        EXPECT_TRUE(TicksOf(after, SnareKey).empty());
    }
}

TEST_F(PartsMeet, PercussionLayerWaitsOutACountAndStopsWithTheEnding) {
    PercOn = true;
    IntroRequest = true;
    PlayMeet(PartStandard);
    ASSERT_TRUE(RenderToHeard(2, 2));
    EndRequest = true;
    ASSERT_TRUE(RenderUntil([] { return StreamIsActive() == BASS_ACTIVE_STOPPED; }));
    const auto passes = Passes(sent, MidiStream.load());
    ASSERT_EQ(passes.size(), 3u);
    const auto intro = Strokes(passes[0]), groove = Strokes(passes[1]), ending = Strokes(passes[2]);
    EXPECT_EQ(TicksOf(intro, Sticks).size(), 4u);
    EXPECT_TRUE(TicksOf(intro, Tamb).empty()) << "the layer plays over the count";
    EXPECT_EQ(TicksOf(groove, Tamb).size(), 4u);
    // The ending's crash on one (shared with the layer) once, the layer's
    // tambourine on the "and" of one, then the last crash on two and nothing after.
    EXPECT_EQ(ending.at(0), (std::multiset<int>{KickKey, Crash}));
    EXPECT_EQ(TicksOf(ending, Tamb), std::set<QWORD>{R / 2});
    EXPECT_EQ(ending.rbegin()->first, R);
    EXPECT_EQ(ending.rbegin()->second, std::multiset<int>{Crash});
}

TEST_F(Engine, TrainerCountsPatternStartsAndHalves) {
    Play(TwoBar);
    AccelDir = 1;
    AccelStep = 4;
    AccelBars = 1;
    // Heard: start (count 1), half (count 2: +4), start, half, start (+4 each).
    ASSERT_TRUE(RenderUntil([&] { return heardPasses == 3; }));
    EXPECT_EQ(Tempo.load(), static_cast<std::uint32_t>(StyleTempo + 4 * 4));
    EXPECT_EQ(BeatInBar.load(), 1u);
}

// A long Audio Buffer at a fast tempo: the mix runs more than a beat ahead of
// what is heard, so the heard beat count lags the beat being mixed.
class LongBuffer : public Engine {
protected:
    static constexpr DWORD Ahead = Rate * 2 / 5; // 400 ms: 1.6 beats at the rig's tempo

    void SetUp() override {
        Engine::SetUp();
        BASS_SetConfig(BASS_CONFIG_BUFFER, 1000); // streams made from now on hold 1 s
        BassOfflineSetLatency(Ahead);
    }
    void TearDown() override {
        Engine::TearDown();
        BASS_SetConfig(BASS_CONFIG_BUFFER, 500);
    }
    void PlayCounted(Slot slot) {
        Play(slot);
        mixedPasses = 0;
        BASS_ChannelSetSync(MidiStream.load(), BASS_SYNC_MIDI_TICK | BASS_SYNC_MIXTIME, 0,
                            &LongBuffer::CountMixed, this);
    }
    static void CountMixed(HSYNC, DWORD, DWORD, void* user) {
        ++static_cast<LongBuffer*>(user)->mixedPasses;
    }
    // Renders until the mix has reached `tick` of pass `pass` (1 = first).
    bool RenderToMixed(int pass, QWORD tick) {
        return RenderUntil([&] {
            return mixedPasses > pass ||
                   (mixedPasses == pass &&
                    BASS_ChannelGetPosition(MidiStream.load(), BASS_POS_MIDI_TICK) >= tick);
        });
    }
    int mixedPasses = 0;
};

TEST_F(LongBuffer, ClicksAndBellsOfATwoBarPassGoByTheBeatMixed) {
    ClickOn = true;
    PlayCounted(TwoBar);
    ASSERT_TRUE(RenderUntil([&] { return heardPasses == 4; }));
    const auto passes = Passes(sent, MidiStream.load());
    ASSERT_GE(passes.size(), 3u);
    for (std::size_t p = 0; p < 3; ++p) {
        SCOPED_TRACE("pass " + std::to_string(p + 1));
        std::vector<QWORD> bells, clicks;
        for (const Sent& s : passes[p]) {
            if (s.chan != ClickChannel || s.fromFile || s.event != MIDI_EVENT_NOTE) continue;
            if (s.param == MakeNoteParam(BellKey, 127)) bells.push_back(s.tick);
            if (s.param == MakeNoteParam(ClickKey, 127)) clicks.push_back(s.tick);
        }
        EXPECT_EQ(bells, (std::vector<QWORD>{1, 4 * R}));
        EXPECT_EQ(clicks, (std::vector<QWORD>{R, 2 * R, 3 * R, 5 * R, 6 * R, 7 * R}));
    }
}

// The fill is pressed while the mix is inside the beat before `beat` of the
// second pass, so that beat takes it: taken in the first half it ends at the
// half with a restart, in the second half it runs to the end of the pass.
TEST_F(LongBuffer, FillIsArmedExactlyInTheFirstHalf) {
    for (std::uint32_t beat = 1; beat <= 7; ++beat) {
        SCOPED_TRACE("taken at beat " + std::to_string(beat));
        Fresh();
        PlayCounted(TwoBar);
        ASSERT_TRUE(RenderToMixed(2, (beat - 1) * R + R / 2));
        PressFill(PartStandard);
        ASSERT_TRUE(RenderUntil([&] { return heardPasses == 4; }));
        const auto passes = Passes(sent, MidiStream.load());
        ASSERT_GE(passes.size(), 3u);
        const std::vector<Sent>& second = passes[1];
        // The standard part plays up to the beat that took the fill.
        QWORD lastStandard = 0, lastFileTick = 0;
        for (const Sent& s : second) {
            if (s.fromFile) lastFileTick = std::max(lastFileTick, s.tick);
            if (s.chan == 9 && !s.fromFile && s.event == MIDI_EVENT_NOTE && s.velocity() > 0 &&
                s.key() == ChannelKey(PartStandard))
                lastStandard = s.tick;
        }
        EXPECT_EQ(lastStandard, (beat - 1) * R + R / 8);
        if (beat < 4) {
            EXPECT_LT(lastFileTick, 4 * R + R / 8) << "the fill ran past the half";
        } else {
            EXPECT_GT(lastFileTick, 7 * R) << "the pass restarted at the half";
        }
        EXPECT_EQ(PartsHeard(passes[2]), std::set<int>{PartStandard});
    }
}

TEST_F(Engine, HalfOfATwoBarPassStartsTheSecondBar) {
    Play(TwoBar);
    // Beat 4 and the half share a tick: the beat counts first, then the half
    // brings the bar count back to 1.
    ASSERT_TRUE(RenderToHeard(1, 5));
    EXPECT_EQ(BeatInBar.load(), 1u);
    BeatFlag = false; // as the display does once it has shown the beat
    ASSERT_TRUE(RenderToHeard(1, 8));
    EXPECT_EQ(BeatInBar.load(), 4u);
    EXPECT_TRUE(BeatFlag.load());
}

TEST_F(Engine, NoStreamMeansNoCallbacksAndRequestsWait) {
    Select(Missing);
    FillRequest = true;
    IntroRequest = true;
    Start();
    RenderSeconds(1.5);
    EXPECT_TRUE(FillRequest.load());
    EXPECT_TRUE(IntroRequest.load());
    EXPECT_EQ(BeatInPattern.load(), 0u);
}

} // namespace

TEST(PlayerDevice, DeviceThatCannotOpenFallsBackToSilenceAndSaysSo) {
    ResetPlayState();
    BASS_Free();
    RecordingMessages messages;
    ScopedMessageSink sink(&messages);
    AudioDevice = 250; // no such device
    InitBass();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0], MsgNoAudioDevice);
    // The layer runs (on the silent device): a second start is refused as such.
    EXPECT_FALSE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    EXPECT_EQ(AudioDevice.load(), 250) << "the stored choice is kept";

    // A device that opens says nothing.
    BASS_Free();
    messages.shown.clear();
    AudioDevice = 0;
    InitBass();
    EXPECT_TRUE(messages.shown.empty());
    BASS_MIDI_FontFree(SoundFont.exchange(0));
    BASS_Free();
    ResetOptions();
}
