// The pattern book the style files are written from: how parts inherit from
// each other, how short rows and endings fill a pass, what the text may not
// say, and what a rendered style holds.
#include "PatternBook.h"

#include "audio/MidiFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

using namespace stylegen;

namespace {

class Book {
public:
    Book() {
        dir_ = std::filesystem::temp_directory_path() /
               ("bw_book_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        std::filesystem::create_directories(dir_);
    }
    ~Book() { std::filesystem::remove_all(dir_); }

    // Loads the family text and a style list; false with the error kept.
    bool Load(const std::string& families, const std::string& styles) {
        return book_.LoadPatterns(Write("patterns.txt", families)) &&
               book_.LoadStyleList(Write("styles.txt", styles));
    }
    bool Resolve(const std::string& file, StyleSpec& plan, int tempo = 120, int meterBeats = 0) {
        const StyleEntry* e = book_.FindStyle(file);
        return e && book_.Resolve(*e, tempo, plan, meterBeats);
    }
    const std::string& Error() const { return book_.Error(); }

private:
    std::string Write(const std::string& name, const std::string& text) {
        const auto path = (dir_ / name).string();
        std::ofstream(path) << text;
        return path;
    }
    static inline int counter_ = 0;
    std::filesystem::path dir_;
    PatternBook book_;
};

// One key of a part as symbols, `steps` per beat over the whole pass.
std::string Grid(const StyleSpec& plan, int channel, int key, int steps) {
    const int beats = plan.beatsPerBar * plan.bars;
    std::string out(static_cast<std::size_t>(beats * steps), '.');
    const auto part = plan.parts.find(channel);
    if (part == plan.parts.end() || !part->second.count(key)) return out;
    for (const auto& [unit, sym] : part->second.at(key)) {
        const int step = unit * steps / UnitsPerBeat;
        if (unit * steps % UnitsPerBeat == 0)
            out[static_cast<std::size_t>(step)] = sym;
        else
            out[static_cast<std::size_t>(step)] = '~'; // off this resolution
    }
    return out;
}

const char* const Families = R"(
family f
grid 4/4
fillvoices 38 45
standard
42 HHc   |x.x.x.x.|
38 Snare |..o...o.|
36 Kick  |x...x...|
variation
use standard
42 HHc   |x.x.x.xx|
+36      |......x.|
drop 38
fill
use standard until 3
38 Snare |....rrro|
ending
49 Crash |X...|

family g from f
bars 2
perc
54 Tamb  |..x.|..o.|
)";

} // namespace

TEST(PatternBook, PartsInheritReplaceMergeAndRepeat) {
    Book book;
    ASSERT_TRUE(book.Load(Families, "one.mid f\ntwo.mid g kit=25\n")) << book.Error();
    StyleSpec one, two;
    ASSERT_TRUE(book.Resolve("one.mid", one)) << book.Error();
    ASSERT_TRUE(book.Resolve("two.mid", two)) << book.Error();
    EXPECT_EQ(one.kit, 0);
    EXPECT_EQ(two.kit, 25);
    EXPECT_EQ(two.bars, 2);

    struct Case {
        const char* what;
        const StyleSpec& plan;
        int channel, key;
        std::string grid; // 2 steps per beat; '~' marks a stroke between steps
    };
    const Case cases[] = {
        {"standard as written", one, 0, 42, "x.x.x.x."},
        {"a row of the same key replaces", one, 1, 42, "x.x.x.xx"},
        {"a + row lays over", one, 1, 36, "x...x.x."},
        {"drop removes", one, 1, 38, "........"},
        {"until keeps what comes before beat 3", one, 8, 42, "x.x....."},
        {"until lays the fill over the kept hits", one, 8, 38, "..o.~~~o"},
        {"a one-bar row repeats over two bars", two, 0, 42, "x.x.x.x.x.x.x.x."},
        {"a two-bar row plays bar by bar", two, 10, 54, "....x.......o..."},
        {"a short ending lands in the last bar", two, 6, 49, "........X......."},
        {"the fill leads into it", two, 6, 38, "..o.~~~o........"},
        {"a left-out perc stays silent", one, 10, 54, "........"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Grid(c.plan, c.channel, c.key, 2), c.grid) << c.what;

    // A roll is two strokes inside its step, growing into the accent.
    EXPECT_EQ(Grid(one, 8, 38, 4), "....o...767676o.");
}

TEST(PatternBook, LeftOutIntroIsACountInWithAPickup) {
    Book book;
    ASSERT_TRUE(book.Load(Families, "one.mid f\ntwo.mid g\n")) << book.Error();
    StyleSpec one, two;
    ASSERT_TRUE(book.Resolve("one.mid", one));
    ASSERT_TRUE(book.Resolve("two.mid", two));
    EXPECT_EQ(Grid(one, 4, 31, 2), "o.x.x...");
    EXPECT_EQ(Grid(one, 4, 38, 2), "......5o"); // the first fill voice, growing
    EXPECT_EQ(Grid(two, 4, 31, 2), "o...x...o.x.x...");

    // Three-beat bars count only their one before the last bar.
    Book waltz;
    ASSERT_TRUE(waltz.Load("family w\ngrid 3/4\nbars 2\nstandard\n36 |x..|\nvariation\n36 |x.x|\n",
                           "w.mid w\n"))
        << waltz.Error();
    StyleSpec three;
    ASSERT_TRUE(waltz.Resolve("w.mid", three)) << waltz.Error();
    EXPECT_EQ(Grid(three, 4, 31, 1), "o..ox.");
    EXPECT_EQ(Grid(three, 4, 38, 1), ".....o");
}

TEST(PatternBook, FillsEndWhereThePlayerCutsThemAndLeadIntoTheEnding) {
    // A waltz without a fill of its own: its figure is one snare stroke, and it
    // closes each half the player can cut a fill at, or else only the pass.
    const char* const waltz = R"(
family w
grid 3/4
fillvoices 38
standard
36 Kick  |x..|
42 HHc   |.xx|
variation
36 Kick  |x..|
)";
    struct Case {
        const char* what;
        int bars, meterBeats, channel;
        std::string snare; // one step per beat
    };
    const Case cases[] = {
        {"four waltz bars in a 4/4 style: two halves", 4, 4, 8, ".....o.....o"},
        {"two waltz bars in a 6/4 style: one figure at the end", 2, 6, 8, ".....o"},
        {"two waltz bars in a 3/4 style: each bar a half", 2, 3, 8, "..o..o"},
        {"the ending's lead-in comes just before its last bar", 4, 4, 6, "........o..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Book book;
        ASSERT_TRUE(book.Load(waltz, "w.mid w bars=" + std::to_string(c.bars) + "\n"));
        StyleSpec plan;
        ASSERT_TRUE(book.Resolve("w.mid", plan, 120, c.meterBeats)) << book.Error();
        EXPECT_EQ(Grid(plan, c.channel, 38, 1), c.snare);
    }

    // A two-bar fill of the family's own that breaks only at its end: a short
    // ending is led in by that break, not by the bar that keeps time.
    Book own;
    ASSERT_TRUE(own.Load(R"(
family s
grid 4/4
bars 2
standard
51 Ride  |x.x.|
variation
51 Ride  |x...|
fill
51 Ride  |x.x.|x...|
38 Snare |....|..xo|
ending
49 Crash |X...|
)",
                         "s.mid s\n"));
    StyleSpec plan;
    ASSERT_TRUE(own.Resolve("s.mid", plan, 120, 8)) << own.Error();
    EXPECT_EQ(Grid(plan, 6, 38, 1), "..xo....");
    EXPECT_EQ(Grid(plan, 6, 51, 1), "x.......");
    EXPECT_EQ(Grid(plan, 6, 49, 1), "....X...");
}

TEST(PatternBook, MistakesInTheTextAreReportedWithTheirLine) {
    struct Case {
        const char* what;
        std::string families, styles;
        std::string error; // a part of the message
    };
    const std::string head = "family f\ngrid 4/4\nstandard\n";
    const Case cases[] = {
        {"unknown step symbol", head + "42 |x?x.|\n", "a.mid f\n",
         "patterns.txt:4: unknown step symbol '?'"},
        {"steps that are no whole number per beat", head + "42 |x.x|\nvariation\n42 |x...|\n",
         "a.mid f\n", "3 steps are not a whole number per beat"},
        {"a two-bar row in a one-bar pass", head + "42 |x...|x...|\nvariation\n42 |x...|\n",
         "a.mid f\n", "has 2 bars, which does not fit a pass of 1"},
        {"a part that uses itself", head + "42 |x...|\nvariation\nuse variation\n", "a.mid f\n",
         "part uses itself"},
        {"no variation", head + "42 |x...|\n", "a.mid f\n", "family has no variation"},
        {"an unknown parent", "family g from nothing\n", "",
         "patterns.txt:1: unknown parent family"},
        {"an unknown family in the style list", head + "42 |x...|\n", "a.mid nofamily\n",
         "styles.txt:1: unknown family nofamily"},
        {"a bad option", head + "42 |x...|\n", "a.mid f kit=x\n", "styles.txt:1: bad option kit=x"},
        {"a file listed twice", head + "42 |x...|\n", "a.mid f\na.mid f\n", "a.mid listed twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Book book;
        StyleSpec plan;
        const bool ok = book.Load(c.families, c.styles) && book.Resolve("a.mid", plan);
        EXPECT_FALSE(ok);
        EXPECT_NE(book.Error().find(c.error), std::string::npos) << book.Error();
    }
}

TEST(PatternBook, RenderedStyleHoldsTimingLengthsAndAccents) {
    Book book;
    ASSERT_TRUE(book.Load(R"(
family s
grid 4/4
kit 16
swing 20
standard
42 HHc   |xxxxxxxxxxxxxxxx|
49 Crash |X...............|
variation
42 HHc   |x...............|
perc
54 Tamb  |o...|
)",
                          "s.mid s\n"));
    StyleSpec plan;
    ASSERT_TRUE(book.Resolve("s.mid", plan, 100));
    const std::vector<std::uint8_t> bytes = RenderStyle(plan, 96, 100);
    bw::audio::MidiFile mf;
    bw::audio::MidiError error;
    ASSERT_TRUE(bw::audio::ReadMidiFile(bytes.data(), bytes.size(), mf, error));
    EXPECT_EQ(mf.ppqn, 96u);
    EXPECT_EQ(mf.length, 384u);
    ASSERT_EQ(mf.timeSigs.size(), 1u);
    EXPECT_EQ(mf.timeSigs[0].text.substr(0, 4), "4/4 ");

    std::map<std::uint32_t, int> hatVelocity;    // standard hi-hat by tick
    std::map<std::uint32_t, std::uint32_t> offs; // note-on tick -> note-off tick, channel 0
    std::map<int, std::uint32_t> open;
    int silenced = 0;
    int percVelocity = 0; // an accented tambourine of the percussion layer
    for (const auto& e : mf.events) {
        if (e.kind != bw::audio::MidiEvent::Channel) continue;
        if ((e.status & 0xF0) == 0xB0 && e.data1 == 7 && e.data2 == 0) ++silenced;
        if (e.status == 0x9A && e.data2 > 0 && e.tick == 0) percVelocity = e.data2;
        if (e.status == 0x90 && e.data2 > 0) {
            open[e.data1] = e.tick;
            if (e.data1 == 42) hatVelocity[e.tick] = e.data2;
        }
        if (e.status == 0x80 || (e.status == 0x90 && e.data2 == 0))
            offs[open[e.data1] * 1000 + e.data1] = e.tick;
    }
    EXPECT_EQ(silenced, 6) << "every part channel starts at volume 0";
    EXPECT_GE(percVelocity, 78) << "the percussion layer keeps its accents";
    EXPECT_LE(percVelocity, 90) << "the percussion layer sits under the kit";
    // Off sixteenths lag by the swing (20 ticks at 480 = 4 at 96).
    EXPECT_TRUE(hatVelocity.count(0) && hatVelocity.count(28) && hatVelocity.count(48) &&
                hatVelocity.count(76));
    // Plain hits lean on the bar's one and the beats: on average the beats
    // are louder than the "&"s, and those than the sixteenths between.
    double beats = 0, ands = 0, sixteenths = 0;
    for (const auto& [tick, velocity] : hatVelocity) {
        const std::uint32_t inBeat = tick % 96;
        (inBeat == 0 ? beats : inBeat == 48 ? ands : sixteenths) += velocity;
    }
    EXPECT_GT(hatVelocity[0], hatVelocity[96]);
    EXPECT_GT(beats / 4, ands / 4);
    EXPECT_GT(ands / 4, sixteenths / 8);
    // A hat ends where the next begins; the crash rings to the end of the bar.
    EXPECT_EQ(offs[0 * 1000 + 42], 28u);
    EXPECT_EQ(offs[0 * 1000 + 49], 383u);
}
