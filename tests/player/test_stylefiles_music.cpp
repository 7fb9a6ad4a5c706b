// The shipped style files against the pattern book's musical rules: the
// time-line of a family (clave, bell, surdo, four on the floor) plays on
// through its fills and intros and across the player's half restart, a
// count-in counts the family's grouping, a fill breaks before each end the
// player gives it, and a variation is heard.
#include "PatternBook.h"

#include "audio/MidiFile.h"
#include "catalogue/FileHelpers.h"
#include "catalogue/StyleDef.h"
#include "catalogue/Utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

struct Note {
    std::uint32_t tick;
    int key;
    int velocity;
};

// One distinct style file: the catalogue's view, the book's plan and what
// the shipped file holds, by channel.
struct Style {
    std::string name, file;
    int numerator = 0, ppqn = 0;
    bool metro = false;
    std::uint32_t length = 0;
    stylegen::StyleSpec plan;
    std::map<int, std::vector<Note>> parts;

    std::set<std::uint32_t> Ticks(int channel, int key) const {
        std::set<std::uint32_t> out;
        if (auto it = parts.find(channel); it != parts.end())
            for (const Note& n : it->second)
                if (n.key == key) out.insert(n.tick);
        return out;
    }
    // Where the player restarts a pass cut at its half (0: no half).
    std::uint32_t Half() const {
        const std::uint32_t beats = length / static_cast<std::uint32_t>(ppqn);
        return beats >= 2u * static_cast<std::uint32_t>(numerator) ? length / 2 : 0;
    }
    // The tick of the fill's first stroke in the stretch (the first half or
    // the rest of the pass) that holds `tick`; the stretch's end when none.
    std::uint32_t FillStartsFor(std::uint32_t tick) const {
        const std::uint32_t half = Half();
        const std::uint32_t from = half && tick >= half ? half : 0;
        const std::uint32_t to = half && tick < half ? half : length;
        std::uint32_t first = to;
        if (auto it = parts.find(8); it != parts.end())
            for (const Note& n : it->second)
                if (n.tick >= from && n.tick < to) first = std::min(first, n.tick);
        return first;
    }
    std::uint32_t Ticks(int units) const {
        return static_cast<std::uint32_t>(static_cast<long long>(units) * ppqn /
                                          stylegen::UnitsPerBeat);
    }
};

const std::vector<Style>& Styles() {
    static const std::vector<Style> styles = [] {
        stylegen::PatternBook book;
        const std::filesystem::path dir = BELLWICK_BOOK_DIR;
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(dir / "patterns"))
            if (e.path().extension() == ".txt") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto& f : files)
            EXPECT_TRUE(book.LoadPatterns(f.string())) << book.Error();
        EXPECT_TRUE(book.LoadStyleList((dir / "styles.txt").string())) << book.Error();

        LoadStyleDefs();
        std::vector<Style> out;
        std::set<std::string> seen;
        for (int b = 0; b < 12; ++b)
            for (const StyleDef& d : StyleDefs[b]) {
                Style s;
                s.file = ToUtf8(CellView(d.filename));
                if (s.file.empty() || !seen.insert(s.file).second) continue;
                s.name = ToUtf8(CellView(d.Name));
                const std::string sig = ToUtf8(CellView(d.time_sig));
                s.numerator = std::stoi(sig.substr(0, sig.find('/')));
                s.ppqn = static_cast<int>(d.ppqn);
                s.metro = d.isMetro;
                const stylegen::StyleEntry* entry = book.FindStyle(s.file);
                EXPECT_TRUE(entry) << s.file;
                if (!entry || !book.Resolve(*entry, static_cast<int>(d.tempo), s.plan, s.numerator))
                    continue;
                std::string path = s.file;
                path.replace(path.rfind(".mid"), 4, ".wsty");
                bw::audio::MidiFile mf;
                bw::audio::MidiError error;
                bool openFailed = false;
                EXPECT_TRUE(bw::audio::ReadMidiFilePath(
                    ToUtf8(AppFilePath(FromUtf8("styles/" + path))), mf, error, openFailed))
                    << path;
                s.length = mf.length;
                for (const auto& e : mf.events)
                    if (e.kind == bw::audio::MidiEvent::Channel && (e.status & 0xF0) == 0x90 &&
                        e.data2 > 0)
                        s.parts[e.status & 0x0F].push_back({e.tick, e.data1, e.data2});
                // A part may strike nothing (a metronome's fill leaves the
                // whole pass to the part it leaves).
                for (int channel : {0, 1, 4, 6, 8, 10})
                    s.parts[channel];
                out.push_back(std::move(s));
            }
        return out;
    }();
    return styles;
}

constexpr int Standard = 0, Variation = 1, Intro = 4, Ending = 6, Fill = 8, Perc = 10;

// Keys a drummer strikes with the hands on the kit: snare and its rim, toms,
// hi-hat, cymbals. Hand percussion (cowbell, congas, claves ...) is another
// player's, and the bass drum and the hat's pedal are the feet's.
const std::set<int> KitHandKeys{37, 38, 40, 41, 42, 43, 45, 46, 47,
                                48, 49, 50, 51, 52, 53, 55, 57, 59};

} // namespace

TEST(StyleMusic, TimeLinesPlayOnThroughFillsIntrosAndEndings) {
    int checked = 0;
    for (const Style& s : Styles()) {
        SCOPED_TRACE(s.name + " (" + s.file + ")");
        // An ending keeps the time-line up to its last stroke, where it lands.
        std::uint32_t landing = 0;
        for (const Note& n : s.parts.at(Ending))
            landing = std::max(landing, n.tick);
        for (int key : s.plan.timeline) {
            const std::set<std::uint32_t> line = s.Ticks(Standard, key);
            if (line.empty()) continue;
            ++checked;
            for (int part : {Fill, Intro, Ending}) {
                const std::set<std::uint32_t> played = s.Ticks(part, key);
                for (std::uint32_t t : line) {
                    if (part == Ending && t >= landing) break;
                    // Up to its first stroke the fill leaves the time to the
                    // part it follows, which the player keeps sounding.
                    if (part == Fill && t < s.FillStartsFor(t)) continue;
                    EXPECT_TRUE(played.count(t))
                        << "key " << key << " of channel " << part << " leaves out tick " << t;
                }
            }
        }
    }
    EXPECT_GT(checked, 0) << "no family names a time-line";
}

TEST(StyleMusic, ADrummerCanPlayEveryKitPart) {
    // At one moment: no more than two strokes of the hands on the kit, a
    // hi-hat either open or closed, a ride struck either on its bow or on its bell.
    for (const Style& s : Styles()) {
        SCOPED_TRACE(s.name + " (" + s.file + ")");
        for (int part : {Standard, Variation, Intro, Ending, Fill}) {
            std::map<std::uint32_t, std::set<int>> byTick;
            for (const Note& n : s.parts.at(part))
                byTick[n.tick].insert(n.key);
            for (const auto& [tick, keys] : byTick) {
                const auto hands = std::count_if(keys.begin(), keys.end(),
                                                 [](int k) { return KitHandKeys.count(k) > 0; });
                EXPECT_LE(hands, 2) << "channel " << part << " at tick " << tick;
                EXPECT_FALSE(keys.count(46) && (keys.count(42) || keys.count(44)))
                    << "channel " << part << ": the hi-hat open and closed at tick " << tick;
                EXPECT_FALSE(keys.count(51) && keys.count(53))
                    << "channel " << part << ": the ride's bow and bell at tick " << tick;
            }
        }
    }
}

TEST(StyleMusic, TimeLinesStayInPlaceAcrossTheHalfRestart) {
    // A fill taken in the first half of a pass ends at the half and the pass
    // starts again from its beginning: the time-line must read the same from
    // the half as from the start, or the restart crosses it (a two-bar clave
    // then plays one side twice).
    for (const Style& s : Styles()) {
        const std::uint32_t half = s.Half();
        if (half == 0) continue;
        SCOPED_TRACE(s.name + " (" + s.file + ")");
        for (int key : s.plan.timeline) {
            const std::set<std::uint32_t> line = s.Ticks(Standard, key);
            std::set<std::uint32_t> shifted;
            for (std::uint32_t t : line)
                shifted.insert((t + half) % s.length);
            EXPECT_EQ(shifted, line) << "key " << key << " is crossed at the half";
        }
    }
}

TEST(StyleMusic, IntrosCountTheGroupingAndLeadIntoTheGroove) {
    for (const Style& s : Styles()) {
        if (s.metro) continue;
        SCOPED_TRACE(s.name + " (" + s.file + ")");
        const auto& intro = s.parts.at(Intro);
        const std::uint32_t lastBeat = s.length - static_cast<std::uint32_t>(s.ppqn);
        EXPECT_TRUE(std::any_of(intro.begin(), intro.end(), [](const Note& n) {
            return n.tick == 0;
        })) << "the intro does not start on the one";
        EXPECT_TRUE(std::any_of(intro.begin(), intro.end(), [&](const Note& n) {
            return n.tick >= lastBeat;
        })) << "the intro does not lead into the groove";

        // A count on the sticks: the group heads of the family's grouping.
        std::set<std::uint32_t> heads;
        const int barUnits = s.plan.beatsPerBar * stylegen::UnitsPerBeat;
        for (int bar = 0; bar < s.plan.bars; ++bar) {
            int at = bar * barUnits;
            for (int g : s.plan.count) {
                heads.insert(s.Ticks(at));
                at += g * stylegen::UnitsPerBeat;
            }
        }
        const std::uint32_t firstBarEnd = s.Ticks(barUnits);
        for (const Note& n : intro) {
            if (n.key != 31) continue;
            if (n.velocity >= 100) {
                EXPECT_TRUE(heads.count(n.tick)) << "an accent off the grouping at tick " << n.tick;
            }
            if (s.plan.bars > 1 && n.tick < firstBarEnd) {
                EXPECT_TRUE(heads.count(n.tick))
                    << "the first bar counts off the grouping at tick " << n.tick;
            }
        }
        const std::set<std::uint32_t> sticks = s.Ticks(Intro, 31);
        if (!sticks.empty() && s.plan.bars > 1) {
            for (std::uint32_t h : heads)
                if (h < firstBarEnd) {
                    EXPECT_TRUE(sticks.count(h)) << "group head " << h << " not counted";
                }
        }
        // Over a count the pickup is heard once, in the last bar: not in
        // every bar the sticks count (the time-line plays on under the count).
        if (!sticks.empty()) {
            const std::uint32_t lastBar = s.length - s.Ticks(barUnits);
            const std::set<int> timeline(s.plan.timeline.begin(), s.plan.timeline.end());
            for (const Note& n : intro)
                if (n.key != 31 && !timeline.count(n.key)) {
                    EXPECT_GE(n.tick, lastBar)
                        << "key " << n.key << " picks up before the last bar";
                }
        }
    }
}

TEST(StyleMusic, FillsBreakBeforeEveryEndThePlayerGivesThem) {
    // The last two beats before the half (where the player may cut a fill)
    // and before the end of the pass play something other than the groove.
    for (const Style& s : Styles()) {
        if (s.metro) continue;
        SCOPED_TRACE(s.name + " (" + s.file + ")");
        std::vector<std::uint32_t> ends{s.length};
        if (s.Half()) ends.push_back(s.Half());
        for (std::uint32_t end : ends) {
            const std::uint32_t from = end - 2 * static_cast<std::uint32_t>(s.ppqn);
            auto window = [&](int channel) {
                std::set<std::pair<std::uint32_t, int>> out;
                for (const Note& n : s.parts.at(channel))
                    if (n.tick >= from && n.tick < end) out.insert({n.tick, n.key});
                return out;
            };
            EXPECT_NE(window(Fill), window(Standard)) << "no break before tick " << end;
        }
    }
}

TEST(StyleMusic, EveryFileHasAPercussionLayerAndAVariationThatIsHeard) {
    for (const Style& s : Styles()) {
        SCOPED_TRACE(s.name + " (" + s.file + ")");
        EXPECT_TRUE(s.parts.count(Perc) && !s.parts.at(Perc).empty()) << "no percussion layer";
        // The layer adds strokes of its own over whatever part plays: one a
        // part already plays (same key, same moment) is only heard louder.
        if (auto perc = s.parts.find(Perc); perc != s.parts.end()) {
            for (int part : {Standard, Variation, Intro, Fill, Ending})
                for (const Note& n : perc->second) {
                    EXPECT_FALSE(s.Ticks(part, n.key).count(n.tick))
                        << "the percussion layer doubles key " << n.key << " of channel " << part
                        << " at tick " << n.tick;
                }
        }
        if (s.metro) continue;
        // The variation changes at least a few strokes a bar, or an instrument.
        std::set<std::pair<std::uint32_t, int>> a, b;
        std::set<int> keysA, keysB;
        for (const Note& n : s.parts.at(Standard))
            a.insert({n.tick, n.key}), keysA.insert(n.key);
        for (const Note& n : s.parts.at(Variation))
            b.insert({n.tick, n.key}), keysB.insert(n.key);
        std::vector<std::pair<std::uint32_t, int>> diff;
        std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(),
                                      std::back_inserter(diff));
        EXPECT_TRUE(keysA != keysB || static_cast<int>(diff.size()) >= 3 * s.plan.bars)
            << "the variation is almost the standard (" << diff.size() << " strokes differ)";
    }
}

TEST(StyleMusic, DifferentlyNamedStylesHaveGroovesOfTheirOwn) {
    // The standard part in beats and keys, whatever the kit or tempo. Two
    // files of one name (a trailing blank aside) may share their groove.
    std::map<std::set<std::pair<long long, int>>, std::map<std::string, std::string>> byGroove;
    for (const Style& s : Styles()) {
        if (s.metro) continue;
        std::set<std::pair<long long, int>> groove;
        for (const Note& n : s.parts.at(Standard))
            groove.insert({static_cast<long long>(n.tick) * 960 / s.ppqn, n.key});
        const std::string name = s.name.substr(0, s.name.find_last_not_of(' ') + 1);
        byGroove[groove][name] = s.file;
    }
    for (const auto& [groove, names] : byGroove) {
        if (names.size() < 2) continue;
        std::string list;
        for (const auto& [name, file] : names)
            list += "\n  " + name + " (" + file + ")";
        ADD_FAILURE() << "one standard groove for" << list;
    }
}
