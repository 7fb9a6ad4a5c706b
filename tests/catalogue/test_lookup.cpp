/*
 * Tests the lookup helpers: the kit name table and its shared string for each program, tempo terms
 * by beat range, the mute text built from group flags, packing of note parameters and 16-bit
 * halves, and the pulse chosen for each feedback mode. Several of these work on process-wide
 * state, so each test restores what it changes or, for the unfilled kit table, checks it in a
 * child process.
 */
#include "catalogue/Lookup.h"
#include "catalogue/Options.h"
#include "catalogue/Utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

// The threadsafe style starts a new run of the test program for the child, so the child sees the
// table before any other test has filled it; exit code 0 means all three checks held.
TEST(KitNamesDeathTest, EmptyInAFreshProcessUntilFilled) {
    // The table is process-wide and other tests fill it: look at it from a
    // freshly started copy of this program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool empty =
                std::all_of(KitNames.begin(), KitNames.end(), [](auto& n) { return n.empty(); });
            const bool sharedEmpty = KitNameShared(0)->empty() && KitNameShared(127)->empty();
            FillKitNames();
            const bool filled =
                KitNames[0] == u"Kit Real Std 1" && *KitNameShared(0) == KitNames[0];
            std::exit(empty && sharedEmpty && filled ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Filling every slot with junk first shows that FillKitNames overwrites every slot, unnamed ones
// included, and does not only fill the empty ones.
TEST(KitNames, FillAssignsEveryProgramWhateverItHeld) {
    KitNames.fill(u"junk");
    FillKitNames();
    const struct {
        int program;
        const char16_t* name;
    } cases[] = {
        {0, u"Kit Real Std 1"},   {3, u"Kit Acustic"},     {9, u"Kit Room GM"},
        {10, u"* UNKNOWN KIT"},   {49, u"* UNKNOWN KIT"},  {50, u"Kick And Snare 1"},
        {67, u"Kit Power"},       {68, u"* UNKNOWN KIT"},  {96, u"Rock Kit ICE"},
        {101, u"HipHop Kit ICE"}, {102, u"* UNKNOWN KIT"}, {127, u"* UNKNOWN KIT"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KitNames[c.program], c.name) << c.program;
    // Counting the unknown label fixes how many programs are named without listing them all.
    EXPECT_EQ(std::count(KitNames.begin(), KitNames.end(), u"* UNKNOWN KIT"), 87);
}

TEST(KitNames, SharedFormMatchesTheTableAndIsPrepared) {
    FillKitNames();
    for (int p = 0; p < KitCount; ++p) {
        const auto program = static_cast<std::uint8_t>(p);
        ASSERT_EQ(*KitNameShared(program), KitNames[p]) << p;
        // The same prepared object every time: handing it over allocates nothing.
        EXPECT_EQ(KitNameShared(program).get(), KitNameShared(program).get());
    }
    EXPECT_TRUE(KitNameShared(200)->empty()) << "outside the MIDI program range";
    // SharedText is given the prepared string for program 25 through set and reads its text back
    // through get.
    SharedText shown(u"-");
    shown.set(KitNameShared(25));
    EXPECT_EQ(shown.get(), u"Kit TR808");
}

// Each range is checked at both ends, so an off-by-one at any boundary fails; 0 and values from
// 1000 up give an empty term.
TEST(TempoName, EveryRangeFromItsFirstToItsLastTempo) {
    const struct {
        std::uint32_t from, to;
        const char16_t* term;
    } ranges[] = {
        {1, 24, u"Larghissimo"},    {25, 35, u"Grave"},
        {36, 49, u"Largo"},         {50, 59, u"Lento"},
        {60, 65, u"Larghetto"},     {66, 70, u"Adagio"},
        {71, 75, u"Adagietto"},     {76, 85, u"Andante"},
        {86, 96, u"Andantino"},     {97, 109, u"Andante moderato"},
        {110, 118, u"Moderato"},    {119, 125, u"Allegro moderato"},
        {126, 167, u"Allegro"},     {168, 171, u"Vivace"},
        {172, 176, u"Vivacissimo"}, {177, 199, u"Presto"},
        {200, 310, u"Prestissimo"}, {311, 999, u"!!Aliens!!"},
    };
    for (const auto& r : ranges) {
        EXPECT_EQ(TempoName(r.from), r.term) << r.from;
        EXPECT_EQ(TempoName(r.to), r.term) << r.to;
    }
    for (std::uint32_t none : {0u, 1000u, 4294967295u})
        EXPECT_EQ(TempoName(none), u"") << none;
}

TEST(PartMuteText, JoinsTheWordsOfSetGroupsInOrder) {
    const struct {
        std::array<bool, 8> flags;
        const char16_t* text;
    } cases[] = {
        {{}, u""},
        {{0, 0, 0, 0, 0, 0, 0, 1}, u""}, // group 7 has no word
        {{1, 0, 0, 1, 0, 0, 0, 0}, u"BD HAT "},
        {{0, 1, 1, 0, 1, 1, 1, 0}, u"SN TOM CRH PCS OTH "},
        {{1, 1, 1, 1, 1, 1, 1, 1}, u"BD SN TOM HAT CRH PCS OTH "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PartMuteText(std::span<const bool>(c.flags)), c.text);

        std::array<std::atomic<bool>, 8> atomics;
        std::array<std::uint8_t, 8> bytes{};
        for (int g = 0; g < 8; ++g) {
            atomics[g] = c.flags[g];
            bytes[g] = c.flags[g] ? 2 : 0; // any nonzero byte counts as set
        }
        EXPECT_EQ(PartMuteText(atomics), c.text);
        EXPECT_EQ(PartMuteText(std::span<const std::uint8_t>(bytes)), c.text);
    }
    const bool three[] = {false, false, true};
    EXPECT_EQ(PartMuteText(three), u"TOM ") << "reads no further than the flags given";
}

// The first argument fills the low byte and the second the high byte: 33 is 0x21 and 127 is 0x7F,
// giving 0x7F21, which is 32545.
TEST(Packing, NoteParamsAndDataWords) {
    EXPECT_EQ(MakeNoteParam(33, 127), 32545);
    EXPECT_EQ(MakeNoteParam(33, 127), 0x7F21);
    EXPECT_EQ(MakeNoteParam(255, 255), 0xFFFF);
    EXPECT_EQ(MakeNoteParam(0, 1), 256);

    // The word is split into 16-bit halves with no sign extension: -2 is 0xFFFFFFFE, which gives
    // 0xFFFF and 0xFFFE.
    const std::uint32_t word = 0x8001FFFEu;
    EXPECT_EQ(HiWordOf(word), 0x8001) << "no sign carried in";
    EXPECT_EQ(LoWordOf(word), 0xFFFE);
    const std::int32_t negative = -2; // callers may hand a signed word
    EXPECT_EQ(HiWordOf(static_cast<std::uint32_t>(negative)), 0xFFFF);
    EXPECT_EQ(LoWordOf(static_cast<std::uint32_t>(negative)), 0xFFFE);
}

namespace {
std::vector<std::int32_t> Pulses;
void RecordPulse(std::int32_t ms) {
    Pulses.push_back(ms);
}
} // namespace

// Modes 1 to 4 give single pulses of 35, 60, 150 and 250 ms, while 0, 5 and 255 give none. The
// mode and handler are restored so that later tests see the start state.
TEST(ButtonFeedback, PulsesForTheLengthClassOfTheOption) {
    const std::uint8_t saved = FeedbackMode.load();
    SetVibrateHandler(&RecordPulse);
    const struct {
        std::uint8_t mode;
        std::vector<std::int32_t> pulses;
    } cases[] = {
        {0, {}}, {1, {35}}, {2, {60}}, {3, {150}}, {4, {250}}, {5, {}}, {255, {}},
    };
    for (const auto& c : cases) {
        Pulses.clear();
        FeedbackMode = c.mode;
        ButtonFeedback();
        EXPECT_EQ(Pulses, c.pulses) << int(c.mode);
    }
    SetVibrateHandler(nullptr);
    FeedbackMode = saved;
    Pulses.clear();
    Vibrate(150); // the desktop has no haptics: nothing happens
    EXPECT_TRUE(Pulses.empty());
}
