// The pattern book: drum patterns as step grids in text, one family of
// grooves per rhythm, and the list that gives every style file its family.
// Turns one style of the book into a standard MIDI file laid out the way the
// player reads it (the text format is described in data/PATTERNS.md).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace stylegen {

// Positions inside a pass are kept in units of 1/960 beat, so every grid of
// the book (2, 3, 4, 6, 8, 12 or 16 steps per beat) lands on whole units.
constexpr int UnitsPerBeat = 960;

// Part names of the book and the channels the player takes them from.
struct PartChannel {
    const char* name;
    int channel;
};
inline constexpr PartChannel PartChannels[] = {{"standard", 0}, {"variation", 1}, {"intro", 4},
                                               {"ending", 6},   {"fill", 8},      {"perc", 10}};

struct Row {
    int key = 0;
    bool merge = false;            // "+key": lay over the inherited row instead of replacing it
    std::vector<std::string> bars; // one string of step symbols per bar
};

struct PartText {
    std::string use;  // part this one starts from ("" for none)
    int useUntil = 0; // keep only the inherited hits before this beat of each bar (0: all)
    std::vector<int> removed;
    std::vector<Row> rows;
    int line = 0;
};

struct Family {
    std::string name;
    int beatsPerBar = 4;
    int denominator = 4;
    int bars = 1;
    int kit = 0;
    int swing = 0;             // ticks at 480 per beat added to the off 16ths
    int swing8 = 0;            // ticks at 480 per beat added to the off 8ths
    int downbeat = 12;         // velocity a plain hit gains on the bar's one
    std::vector<int> timeline; // keys every fill and intro keeps as the standard plays them
    std::vector<int> count;    // grouping of the bar in beats of the grid (empty: by meter)
    int countSplit = 1;        // strokes per beat of the grid where the count-in runs on
    std::map<std::string, PartText> parts; // "standard", "standard:b", ...
};

struct StyleEntry {
    std::string file;
    std::string family;
    std::string variant;
    int kit = -1;
    int bars = 0;
    int swing = -1;
    int line = 0;
};

// key -> (unit position in the pass -> symbol)
using Hits = std::map<int, std::map<int, char>>;

struct StyleSpec {
    std::string file;
    int beatsPerBar = 4;
    int denominator = 4;
    int bars = 1;
    int kit = 0;
    int swing = 0;
    int swing8 = 0;
    int downbeat = 12;
    std::vector<int> timeline;
    std::vector<int> count; // the grouping, always filled in
    int countSplit = 1;
    int meterBeats = 0;        // beats of the catalogue's bar (0: the family's bar)
    std::map<int, Hits> parts; // by channel
    // Levels in dB (data/levels.txt): the drum channel's, the click's, and the
    // percussion layer's against the rest.
    double level = 0, clickLevel = 0, percLevel = 0;
};

// One line of the level table: what a style file's channels are set to, in
// dB against a channel's default volume (the percussion layer: against its
// usual three-quarter velocity).
struct StyleLevels {
    double style = 0, click = 0, perc = 0;
    int line = 0;
};

// Reads the level table "FILE STYLE CLICK PERC" (dB, '#' comments); false
// with `error` set on a malformed line. A missing file is an empty table.
bool LoadLevels(const std::string& path, std::map<std::string, StyleLevels>& out,
                std::string& error);

// The channel volume (controller 7) that moves a channel by `db` against the
// default of 100: the synthesiser's volume curve is 40 log10(value / 127).
int VolumeForDb(double db);

class PatternBook {
public:
    // Reads a family file; false with Error() set on a malformed line.
    bool LoadPatterns(const std::string& path);
    bool LoadStyleList(const std::string& path);
    const std::string& Error() const { return error_; }

    const StyleEntry* FindStyle(const std::string& file) const;
    const std::map<std::string, StyleEntry>& Styles() const { return styles_; }

    // The parts of one style, resolved to hits; false with Error() set.
    // `meterBeats` is the beats of the catalogue's bar, which decides where
    // the player cuts a fill (0: the family's own bar).
    bool Resolve(const StyleEntry& entry, int tempo, StyleSpec& out, int meterBeats = 0);

private:
    bool Fail(const std::string& where, int line, const std::string& what);
    // `own`, when given, receives the positions (units) the part's own rows
    // strike, as opposed to what it takes from another part.
    bool ResolvePart(const Family& fam, const std::string& variant, const std::string& part,
                     const StyleSpec& plan, int tempo, Hits& out, int depth,
                     std::set<int>* own = nullptr);
    // The fill as the file holds it: each stretch the player may play it in
    // starts at the fill's first own stroke; until then the part it leaves
    // plays on (the player keeps it). A fill with no own row stays whole.
    static void LeaveLeadInToThePart(const StyleSpec& plan, const std::set<int>& own, Hits& fill);
    // Where the player ends a fill: the half of a pass holding two of the
    // catalogue's bars, and the end of the pass (units).
    static std::vector<int> FillEnds(const StyleSpec& plan);
    // A count-in on the sticks in the family's grouping.
    static void CountIn(const StyleSpec& plan, Hits& out);
    // Lays the standard's strokes of the family's time-line keys under `out`.
    bool KeepTimeline(const Family& fam, const std::string& variant, const StyleSpec& plan,
                      int tempo, Hits& out, int depth);
    // Lays what the fill plays before `until` (units) into `out`.
    bool LeadIn(const Family& fam, const std::string& variant, const StyleSpec& plan, int tempo,
                int until, Hits& out, int depth);
    const PartText* FindPart(const Family& fam, const std::string& variant,
                             const std::string& part) const;

    std::map<std::string, Family> families_;
    std::map<std::string, StyleEntry> styles_;
    std::string error_;
};

// Velocity of a step symbol before accents and humanising; 0 for a rest.
int SymbolVelocity(char symbol);

// The grouping a bar of this meter is counted in, in beats of the grid.
std::vector<int> DefaultCount(int beatsPerBar, int denominator);

// Ticks per quarter note of a style file whose counted beat is `ppqn` ticks
// in a meter of this denominator. A meter counted in eighths keeps a quarter
// of two counted beats, so the file's tempo and the player's, which count
// quarter notes, play its eighths at twice the tempo.
int FileDivision(int ppqn, int denominator);

// The style file: `division` ticks per quarter note, meter, tempo (quarter
// notes a minute), kit and levels at tick 0, the part channels silenced, then every
// part's notes at ppqn ticks a counted beat, ending at beats x ppqn.
std::vector<std::uint8_t> RenderStyle(const StyleSpec& plan, int ppqn, int tempo, int division);

} // namespace stylegen
