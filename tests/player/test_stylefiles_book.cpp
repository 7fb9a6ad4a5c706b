// The pattern book the style files are written from: how parts inherit from
// each other, how short rows and endings fill a pass, what the text may not
// say, and what a rendered style holds.
#include "PatternBook.h"

#include "audio/MidiFile.h"

#include <gtest/gtest.h>

#include <cmath>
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
    std::string Write(const std::string& name, const std::string& text) {
        const auto path = (dir_ / name).string();
        std::ofstream(path) << text;
        return path;
    }

private:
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
intro
use count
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
        // The file's fill starts at its own first stroke: what `until` keeps
        // is left to the part the fill leaves, which the player keeps playing.
        {"until's groove is left to the part before", one, 8, 42, "........"},
        {"the fill's own rows from their first stroke", one, 8, 38, "....~~~o"},
        {"a one-bar row repeats over two bars", two, 0, 42, "x.x.x.x.x.x.x.x."},
        {"a two-bar row plays bar by bar", two, 10, 54, "....x.......o..."},
        {"a short ending lands in the last bar", two, 6, 49, "........X......."},
        {"the fill leads into it", two, 6, 38, "..o.~~~o........"},
        {"a left-out perc stays silent", one, 10, 54, "........"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Grid(c.plan, c.channel, c.key, 2), c.grid) << c.what;

    // A roll is two strokes inside its step, growing into the accent.
    EXPECT_EQ(Grid(one, 8, 38, 4), "........767676o.");
}

TEST(PatternBook, CountInsFollowTheGroupingOfTheBar) {
    // Group heads first, then every stroke with the heads accented; a
    // written pickup takes over the last beat from the sticks.
    struct Case {
        const char* what;
        std::string head, intro;    // family lines before the grooves, the intro's lines
        std::string bar;            // a bar of rests, one per beat
        int steps;                  // grid steps per beat of the expectations
        std::string sticks, pickup; // key 31 and key 38 of the intro
    };
    const Case cases[] = {
        {"4/4 in one bar: every beat, the snare's pickup on the last", "grid 4/4\n",
         "use count\n38 |............x.xo|\n", "....", 4, "o...x...x.......", "............x.xo"},
        {"6/8 in two bars: two dotted quarters, then six eighths; a one-bar pickup row is "
         "heard once, on the last eighth",
         "grid 6/8\nbars 2\n", "use count\n38 |.....o|\n", "......", 1, "o..x..oxxox.",
         "...........o"},
        {"12/8 written in triplets: two dotted quarters, then the eighths",
         "grid 4/4\ncount 1+1+1+1 /3\n", "use count\n38 |...........o|\n", "....", 3,
         "o..x..oxxox.", "...........o"},
        {"a compas: its accents on twelve, three, six, eight and ten, then every beat",
         "grid 12/4\nbars 2\ncount 3+3+2+2+2\n", "use count\n", "............", 1,
         "o..x..x.x.x.oxxoxxoxoxox", "........................"},
        {"2/4 over two bars, the snare's pickup on the last beat", "grid 2/4\nbars 2\n",
         "use count\n38 |........|....xxxo|\n", "..", 4, "o...x...o.......", "............xxxo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Book book;
        const std::string one = "x" + c.bar.substr(1);
        const std::string text = "family f\n" + c.head + "standard\n36 |" + one +
                                 "|\nvariation\n36 |" + one + one +
                                 "|\nfill\nuse standard\nintro\n" + c.intro;
        ASSERT_TRUE(book.Load(text, "f.mid f\n")) << book.Error();
        StyleSpec plan;
        ASSERT_TRUE(book.Resolve("f.mid", plan)) << book.Error();
        EXPECT_EQ(Grid(plan, 4, 31, c.steps), c.sticks);
        EXPECT_EQ(Grid(plan, 4, 38, c.steps), c.pickup);
    }
}

TEST(PatternBook, WrittenFillsBreakBeforeEachEndAndKeepTheTimeLine) {
    // A 3-2 clave over four bars (two cycles) in a 4/4 style: the player can
    // end a fill at the half and at the end, so a one-bar fill breaks in
    // bars two and four, and the clave, a time-line, plays on under the
    // break. Before the break the file leaves the groove to the part the
    // fill leaves, which the player keeps sounding: the fill's channel
    // starts at its first own stroke.
    Book book;
    ASSERT_TRUE(book.Load(R"(
family c
grid 4/4
bars 4
timeline 75
standard
75 Claves |x..x..x.|..x.x...|
42 HHc    |x.x.x.x.|
variation
42 HHc    |xxxxxxxx|
fill
use standard until 3
38 Snare  |....xxxo|
intro
use count
45 TomL   |........|........|........|.......o|

family d from c
fill as c
)",
                          "c.mid c\nd.mid d\n"))
        << book.Error();
    StyleSpec plan;
    ASSERT_TRUE(book.Resolve("c.mid", plan, 120, 4)) << book.Error();
    EXPECT_EQ(Grid(plan, 8, 38, 2), "............xxxo............xxxo");
    EXPECT_EQ(Grid(plan, 8, 42, 2), std::string(32, '.'));
    EXPECT_EQ(Grid(plan, 0, 75, 2), "x..x..x...x.x...x..x..x...x.x...");
    EXPECT_EQ(Grid(plan, 8, 75, 2), "............x...............x...");
    EXPECT_EQ(Grid(plan, 4, 75, 2), Grid(plan, 0, 75, 2));
    EXPECT_EQ(Grid(plan, 4, 45, 2), "...............................o");
    // The left-out ending is led in by the fill's last break, moved a bar
    // earlier; the clave keeps its place up to the last bar's one.
    EXPECT_EQ(Grid(plan, 6, 75, 2).substr(0, 24), Grid(plan, 0, 75, 2).substr(0, 24));
    EXPECT_EQ(Grid(plan, 6, 38, 2), "....................xxxo........");

    // The same text shared by another family plays over that family's groove.
    StyleSpec shared;
    ASSERT_TRUE(book.Resolve("d.mid", shared, 120, 4)) << book.Error();
    EXPECT_EQ(Grid(shared, 8, 38, 2), Grid(plan, 8, 38, 2));

    // A fill longer than the stretch the player lets it play is refused.
    Book tooLong;
    ASSERT_TRUE(tooLong.Load("family l\ngrid 4/4\nbars 2\nstandard\n42 |x.x.|\nvariation\n"
                             "42 |xxxx|\nintro\nuse count\nfill\n38 |....|..xo|\n",
                             "l.mid l\n"));
    EXPECT_FALSE(tooLong.Resolve("l.mid", plan, 120, 4));
    EXPECT_NE(tooLong.Error().find("longer than the player lets it play"), std::string::npos)
        << tooLong.Error();
}

TEST(PatternBook, RideLeaningOnTwoAndFourKeepsItsLeanAndEighthsSwing) {
    Book book;
    ASSERT_TRUE(book.Load(R"(
family j
grid 4/4
swing8 60
standard
51 Ride  |x..o.5x..o.5|
variation
42 HHc   |xxxxxxxx|
intro
use count
fill
use standard
)",
                          "j.mid j\n"));
    StyleSpec plan;
    ASSERT_TRUE(book.Resolve("j.mid", plan, 100));
    // A fill with no row of its own is the standard again, written whole.
    EXPECT_EQ(plan.parts.at(8), plan.parts.at(0));
    // Steps and swing count in ticks of the counted beat, whatever the file's
    // ticks per quarter note (twice the beat's in a meter counted in eighths).
    for (const int division : {480, 960}) {
        SCOPED_TRACE(division);
        const std::vector<std::uint8_t> bytes = RenderStyle(plan, 480, 100, division);
        bw::audio::MidiFile mf;
        bw::audio::MidiError error;
        ASSERT_TRUE(bw::audio::ReadMidiFile(bytes.data(), bytes.size(), mf, error));
        EXPECT_EQ(mf.ppqn, std::uint32_t(division));
        EXPECT_EQ(mf.length, 4u * 480u);
        std::map<int, std::map<std::uint32_t, int>> byChannel; // channel -> tick -> velocity
        for (const auto& e : mf.events)
            if (e.kind == bw::audio::MidiEvent::Channel && (e.status & 0xF0) == 0x90 && e.data2 > 0)
                byChannel[e.status & 0x0F][e.tick] = e.data2;
        const auto& ride = byChannel[0];
        ASSERT_TRUE(ride.count(0) && ride.count(480) && ride.count(960) && ride.count(1440));
        EXPECT_GT(std::min(ride.at(480), ride.at(1440)), std::max(ride.at(0), ride.at(960)) + 10)
            << "the one outweighs the ride's two and four";
        // The off-beat eighths of the hat lag by the swing.
        const auto& hat = byChannel[1];
        EXPECT_TRUE(hat.count(0) && hat.count(300) && hat.count(480) && hat.count(780));
    }
}

TEST(PatternBook, FillsEndWhereThePlayerCutsThemAndLeadIntoTheEnding) {
    // A waltz whose fill is one snare stroke on three: it closes each half the
    // player can cut a fill at, or else only the pass.
    const char* const waltz = R"(
family w
grid 3/4
standard
36 Kick  |x..|
42 HHc   |.xx|
variation
36 Kick  |x..|
fill
use standard until 3
38 Snare |..o|
intro
use count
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
intro
use count
ending
49 Crash |X...|
)",
                         "s.mid s\n"));
    StyleSpec plan;
    ASSERT_TRUE(own.Resolve("s.mid", plan, 120, 8)) << own.Error();
    EXPECT_EQ(Grid(plan, 6, 38, 1), "..xo....");
    EXPECT_EQ(Grid(plan, 6, 51, 1), "x.......");
    EXPECT_EQ(Grid(plan, 6, 49, 1), "....X...");
    // A fill written over its whole length is its own groove from the first beat.
    EXPECT_EQ(Grid(plan, 8, 51, 1), "x.x.x...");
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
        {"no intro", head + "42 |x...|\nvariation\n42 |xx..|\n", "a.mid f\n",
         "family has no intro"},
        {"no fill", head + "42 |x...|\nvariation\n42 |xx..|\nintro\nuse count\n", "a.mid f\n",
         "family has no fill"},
        {"a grouping that does not fill the bar",
         "family f\ngrid 4/4\ncount 3+3\nstandard\n42 |x...|\n", "a.mid f\n",
         "counts 6 beats in a bar of 4"},
        {"a shared part of an unknown family", head + "42 |x...|\nfill as nobody\n", "a.mid f\n",
         "patterns.txt:5: unknown family nobody"},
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
intro
use count
fill
use standard
perc
54 Tamb  |o...|
)",
                          "s.mid s\n"));
    StyleSpec plan;
    ASSERT_TRUE(book.Resolve("s.mid", plan, 100));
    const std::vector<std::uint8_t> bytes = RenderStyle(plan, 96, 100, 96);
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

// The level table moves the drum channel's and the click's volume and the
// percussion layer's velocities; a line that is no level is refused with its
// number.
TEST(PatternBook, LevelsSetTheChannelVolumesAndThePercussionVelocities) {
    Book book;
    ASSERT_TRUE(book.Load(R"(
family s
grid 4/4
standard
36 Kick  |o...|
variation
36 Kick  |o.o.|
intro
use count
fill
use standard
perc
54 Tamb  |o...|
)",
                          "s.mid s\n"));
    std::map<std::string, StyleLevels> levels;
    std::string error;
    ASSERT_TRUE(
        LoadLevels(book.Write("levels.txt", "# comment\ns.mid  -4.0  +6  -8.0\n"), levels, error))
        << error;
    ASSERT_TRUE(levels.count("s.mid"));
    struct Written {
        int drum = -1, click = -1, perc = 0;
    };
    auto write = [&](const StyleLevels& l) {
        StyleSpec plan;
        EXPECT_TRUE(book.Resolve("s.mid", plan, 100));
        plan.level = l.style;
        plan.clickLevel = l.click;
        plan.percLevel = l.perc;
        const std::vector<std::uint8_t> bytes = RenderStyle(plan, 96, 100, 96);
        bw::audio::MidiFile mf;
        bw::audio::MidiError midiError;
        EXPECT_TRUE(bw::audio::ReadMidiFile(bytes.data(), bytes.size(), mf, midiError));
        Written w;
        for (const auto& e : mf.events) {
            if (e.kind != bw::audio::MidiEvent::Channel) continue;
            if (e.status == 0xB9 && e.data1 == 7) w.drum = e.data2;
            if (e.status == 0xBF && e.data1 == 7) w.click = e.data2;
            if (e.status == 0x9A && e.data2 > 0) w.perc = e.data2;
        }
        return w;
    };
    const Written plain = write(StyleLevels{});
    EXPECT_EQ(plain.drum, 100) << "the channels' own default";
    EXPECT_EQ(plain.click, 100);
    const Written moved = write(levels["s.mid"]);
    EXPECT_EQ(moved.drum, 79) << "-4 dB on the curve 40 log10(value / 127)";
    EXPECT_EQ(moved.click, 127) << "+6 dB is more than a channel volume gives: its most";
    EXPECT_NEAR(moved.perc, plain.perc * std::pow(10.0, -8.0 / 40), 1.0);

    for (const char* bad : {"s.mid -4\n", "s.mid a 0 0\n", "s.mid 0 0 0 0\n", "s.mid 50 0 0\n",
                            "s.mid 0 0 0\ns.mid 1 1 1\n"}) {
        SCOPED_TRACE(bad);
        std::map<std::string, StyleLevels> table;
        EXPECT_FALSE(
            LoadLevels(book.Write("bad.txt", std::string("# levels\n") + bad), table, error));
        EXPECT_NE(error.find("bad.txt:"), std::string::npos) << error;
    }
    std::map<std::string, StyleLevels> none;
    EXPECT_TRUE(LoadLevels(book.Write("x", "") + ".missing", none, error)) << "no table: no levels";
    EXPECT_TRUE(none.empty());
}
