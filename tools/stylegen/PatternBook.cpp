/*
 * Turns a text pattern book into drum styles and renders each style as a one-track Standard MIDI
 * File. LoadPatterns must run before LoadStyleList, since style entries name families that must
 * already exist. Resolve then merges an entry's options with its family and builds per-part hit
 * maps through ResolvePart. ResolvePart relies on ExpandRow, CountIn, LeadIn, KeepTimeline and
 * FillEnds, and tracks depth so parts that refer to each other stop. RenderStyle turns the
 * resulting StyleSpec into note events, adding swing, accents and velocity jitter. Every failure
 * is recorded in error_ through Fail, and the caller sees false.
 */
#include "PatternBook.h"

#include "audio/SmfWriter.h"
#include "player/midiengine.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace stylegen {

namespace {

// Keys that ring: their note-off waits for the next hit or the end of the bar,
// since the font cuts a sample at its release.
constexpr int PercChannel = 10;

// RenderStyle looks these up by note number alone, on every channel. A key outside the set is cut
// at most one beat (ppqn ticks) after its onset.
const std::set<int> RingingKeys{49, 51, 52, 53, 55, 57, 59, 58, 72, 81, 79};

// Strips spaces, tabs and carriage returns from both ends. A line of only those characters becomes
// the empty string.
std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Splits on any whitespace, so runs of blanks between words count as one separator.
std::vector<std::string> Words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// Accepts one to six decimal digits with no sign, so negatives are rejected and 999999 is the
// largest value, which cannot overflow int. On failure `v` is left untouched.
bool ToInt(const std::string& s, int& v) {
    if (s.empty() || s.size() > 6) return false;
    int r = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        r = r * 10 + (c - '0');
    }
    v = r;
    return true;
}

// A ":variant" suffix is cut off before matching, so "fill:b" is a part name when "fill" is. With
// no ':' the whole word is compared.
bool IsPartName(const std::string& word) {
    const std::string base = word.substr(0, word.find(':'));
    for (const PartChannel& p : PartChannels)
        if (base == p.name) return true;
    return false;
}

// Spaces are not listed here; the row parser skips them separately.
bool ValidSymbol(char c) {
    return c == '.' || c == 'o' || c == 'x' || c == 'g' || c == 'X' || c == 'r' || c == 'z' ||
           (c >= '1' && c <= '9');
}

// A 32-bit FNV-1a hash over the string's bytes, then each integer fed as four bytes, low byte
// first. Equal inputs give equal output, so the velocity jitter is the same on every render.
std::uint32_t Hash(const std::string& s, int a, int b, int c) {
    std::uint32_t h = 2166136261u;
    auto mix = [&h](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 16777619u;
        }
    };
    for (unsigned char ch : s)
        mix(ch);
    mix(static_cast<std::uint32_t>(a));
    mix(static_cast<std::uint32_t>(b));
    mix(static_cast<std::uint32_t>(c));
    return h;
}

} // namespace

// Digits scale by 14, from '1' = 14 to '9' = 126. Rolls expand to digits: 'r' becomes '7' (98)
// then '6' (84), and 'z' becomes '5' (70) then two '4' (56). '.' and anything unknown give 0.
int SymbolVelocity(char symbol) {
    switch (symbol) {
    case 'X':
        return 124;
    case 'o':
        return 112;
    case 'x':
        return 88;
    case 'g':
        return 40;
    default:
        if (symbol >= '1' && symbol <= '9') return 14 * (symbol - '0');
        return 0;
    }
}

// Groups are measured in grid beats, and Resolve requires them to sum to beatsPerBar. Examples:
// 12/8 gives {3,3,3,3}, 6/8 gives {3,3} through the first rule, 5/4 gives {3,2}, and 4/4 gives
// {1,1,1,1}.
std::vector<int> DefaultCount(int beatsPerBar, int denominator) {
    // Compound meters in dotted quarters; the odd meters in their usual groups.
    if (denominator == 8 && beatsPerBar % 3 == 0) return std::vector<int>(beatsPerBar / 3, 3);
    if (denominator == 8 && beatsPerBar == 7) return {2, 2, 3};
    if (denominator == 8 && beatsPerBar == 5) return {2, 3};
    if (beatsPerBar == 5) return {3, 2};
    if (beatsPerBar == 6) return {3, 3};
    if (beatsPerBar == 7) return {4, 3};
    if (beatsPerBar == 9) return {3, 3, 3};
    return std::vector<int>(beatsPerBar, 1);
}

// Always returns false, so a parser can write `return Fail(...)`. A later Fail overwrites the
// earlier message.
bool PatternBook::Fail(const std::string& where, int line, const std::string& what) {
    error_ = where + ":" + std::to_string(line) + ": " + what;
    return false;
}

// `fam` and `part` hold the current family and the current part inside it; rows and settings go to
// whichever is open. Text after '#' is dropped before a line is parsed.
bool PatternBook::LoadPatterns(const std::string& path) {
    std::ifstream in(path);
    if (!in) return Fail(path, 0, "cannot read");
    Family* fam = nullptr;
    PartText* part = nullptr;
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        const std::string line = Trim(raw.substr(0, raw.find('#')));
        if (line.empty()) continue;
        const std::vector<std::string> w = Words(line);
        // `w` cannot be empty here, because blank lines were skipped above.
        const std::string& head = w[0];
        if (head == "family") {
            if (w.size() != 2 && !(w.size() == 4 && w[2] == "from"))
                return Fail(path, lineNo, "family NAME [from PARENT]");
            if (families_.count(w[1]))
                return Fail(path, lineNo, "family " + w[1] + " defined twice");
            Family f;
            if (w.size() == 4) {
                auto it = families_.find(w[3]);
                if (it == families_.end())
                    return Fail(path, lineNo, "unknown parent family " + w[3]);
                // A child copies everything from its parent, its parts and rows included; only the
                // name is replaced.
                f = it->second;
            }
            f.name = w[1];
            fam = &(families_[w[1]] = f);
            // Closed so that rows cannot fall into a part of the family before.
            part = nullptr;
            continue;
        }
        if (!fam) return Fail(path, lineNo, "text before the first family");
        if (head == "grid") {
            // Expects exactly one word such as "4/4". Without it, `slash` stays npos and the line
            // fails.
            const auto slash = w.size() == 2 ? w[1].find('/') : std::string::npos;
            if (slash == std::string::npos || !ToInt(w[1].substr(0, slash), fam->beatsPerBar) ||
                !ToInt(w[1].substr(slash + 1), fam->denominator) || fam->beatsPerBar < 1)
                return Fail(path, lineNo, "grid N/D");
            continue;
        }
        if (head == "bars" || head == "kit" || head == "swing" || head == "swing8" ||
            head == "downbeat") {
            int v = 0;
            if (w.size() != 2 || !ToInt(w[1], v))
                return Fail(path, lineNo, head + " needs a number");
            (head == "bars"     ? fam->bars
             : head == "kit"    ? fam->kit
             : head == "swing"  ? fam->swing
             : head == "swing8" ? fam->swing8
                                : fam->downbeat) = v;
            // Checks all three fields whatever setting was just read. Since ToInt rejects
            // negatives, only bars below 1 and the upper bounds can fail.
            if (fam->bars < 1 || fam->kit > 127 || fam->downbeat > 40)
                return Fail(path, lineNo, head + " out of range");
            continue;
        }
        if (head == "timeline") {
            // Replaces any inherited time-line. A bare "timeline" line leaves it empty, which
            // turns KeepTimeline off.
            fam->timeline.clear();
            for (std::size_t i = 1; i < w.size(); ++i) {
                int k = 0;
                if (!ToInt(w[i], k) || k > 127) return Fail(path, lineNo, "timeline needs keys");
                fam->timeline.push_back(k);
            }
            continue;
        }
        if (head == "count") {
            // count 3+3+2 [/N]: groups in beats of the grid, N strokes a beat
            // where the count runs on.
            std::vector<int> groups;
            // Stays 1 when no "/N" is given, so a run-on bar then strikes once per beat.
            int split = 1;
            // Example: "count 3+3+2 /2" passes with split 2 and yields groups {3,3,2}. "count 3+3
            // /" fails, because the slash must be followed by digits.
            bool ok = w.size() == 2 || (w.size() == 3 && w[2].size() > 1 && w[2][0] == '/' &&
                                        ToInt(w[2].substr(1), split) && split >= 1);
            std::istringstream groupsText(w.size() > 1 ? w[1] : "");
            std::string g;
            while (ok && std::getline(groupsText, g, '+')) {
                int v = 0;
                // A zero, an empty group ("3++2") or a non-number stops the loop and fails the
                // line.
                ok = ToInt(g, v) && v >= 1;
                groups.push_back(v);
            }
            if (!ok || groups.empty()) return Fail(path, lineNo, "count GROUP+GROUP... [/N]");
            fam->count = groups;
            fam->countSplit = split;
            continue;
        }
        if (w.size() == 1 && IsPartName(head)) {
            // A fresh PartText replaces any text inherited from a parent, so later rows do not
            // append to the parent's rows.
            part = &(fam->parts[head] = PartText{});
            part->line = lineNo;
            continue;
        }
        if (w.size() == 3 && IsPartName(head) && w[1] == "as") {
            // The same part text as another family's, played over this family's grooves.
            auto other = families_.find(w[2]);
            if (other == families_.end()) return Fail(path, lineNo, "unknown family " + w[2]);
            auto text = other->second.parts.find(head);
            if (text == other->second.parts.end())
                return Fail(path, lineNo, "family " + w[2] + " has no " + head);
            // Rows that follow are appended to this copy, on top of the other family's rows.
            part = &(fam->parts[head] = text->second);
            continue;
        }
        if (!part) return Fail(path, lineNo, "row outside a part");
        // A part may start from another part or from the generated count-in. "until B" keeps only
        // the strokes before beat B of each bar; ResolvePart applies this.
        if (head == "use") {
            if (!(w.size() == 2 || (w.size() == 4 && w[2] == "until")) ||
                !(IsPartName(w[1]) || w[1] == "count"))
                return Fail(path, lineNo, "use PART [until BEAT]");
            part->use = w[1];
            if (w.size() == 4 && (!ToInt(w[3], part->useUntil) || part->useUntil < 1))
                return Fail(path, lineNo, "until needs a beat number");
            continue;
        }
        if (head == "drop") {
            for (std::size_t i = 1; i < w.size(); ++i) {
                int k = 0;
                if (!ToInt(w[i], k)) return Fail(path, lineNo, "drop needs keys");
                // Keys are not range-checked. ResolvePart erases them from the used part before
                // this part's own rows are laid down.
                part->removed.push_back(k);
            }
            continue;
        }
        // A row: [+]KEY [name] |grid|grid|
        Row row;
        std::string keyText = head;
        if (!keyText.empty() && keyText[0] == '+') {
            row.merge = true;
            keyText.erase(0, 1);
        }
        if (!ToInt(keyText, row.key) || row.key > 127)
            return Fail(path, lineNo, "unknown line '" + line + "'");
        const auto first = line.find('|');
        const auto last = line.rfind('|');
        if (first == std::string::npos || last == first)
            return Fail(path, lineNo, "a row needs |steps|");
        std::string seg;
        // Each '|' closes the steps collected since the one before. A row therefore has at least
        // one bar, and no bar is empty.
        for (std::size_t i = first + 1; i <= last; ++i) {
            if (line[i] == '|') {
                if (seg.empty()) return Fail(path, lineNo, "empty bar");
                row.bars.push_back(seg);
                seg.clear();
            } else if (ValidSymbol(line[i])) {
                seg += line[i];
            } else if (line[i] != ' ') {
                return Fail(path, lineNo, std::string("unknown step symbol '") + line[i] + "'");
            }
        }
        part->rows.push_back(row);
    }
    return true;
}

// Entry lines are "FILE FAMILY" plus key=value options. An option with no '=' or an empty value is
// rejected, "var=" included.
bool PatternBook::LoadStyleList(const std::string& path) {
    std::ifstream in(path);
    if (!in) return Fail(path, 0, "cannot read");
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        const std::string line = Trim(raw.substr(0, raw.find('#')));
        if (line.empty()) continue;
        const std::vector<std::string> w = Words(line);
        if (w.size() < 2) return Fail(path, lineNo, "FILE FAMILY [kit=N bars=N swing=N var=X]");
        StyleEntry e;
        e.file = w[0];
        e.family = w[1];
        e.line = lineNo;
        // The family must already be loaded, so LoadPatterns has to run first.
        if (!families_.count(e.family)) return Fail(path, lineNo, "unknown family " + e.family);
        for (std::size_t i = 2; i < w.size(); ++i) {
            const auto eq = w[i].find('=');
            const std::string k = w[i].substr(0, eq);
            const std::string v = eq == std::string::npos ? "" : w[i].substr(eq + 1);
            bool ok = !v.empty();
            if (k == "var")
                e.variant = v;
            else if (k == "kit")
                ok = ok && ToInt(v, e.kit) && e.kit <= 127;
            else if (k == "bars")
                ok = ok && ToInt(v, e.bars) && e.bars >= 1;
            else if (k == "swing")
                ok = ok && ToInt(v, e.swing);
            else
                ok = false;
            if (!ok) return Fail(path, lineNo, "bad option " + w[i]);
        }
        if (styles_.count(e.file)) return Fail(path, lineNo, e.file + " listed twice");
        styles_[e.file] = e;
    }
    return true;
}

const StyleEntry* PatternBook::FindStyle(const std::string& file) const {
    auto it = styles_.find(file);
    // The pointer is into styles_ and is only valid while that map is not changed.
    return it == styles_.end() ? nullptr : &it->second;
}

// A variant's own text, e.g. "fill:b", wins; otherwise the plain part name is used, and nullptr is
// returned when neither exists.
const PartText* PatternBook::FindPart(const Family& fam, const std::string& variant,
                                      const std::string& part) const {
    if (!variant.empty()) {
        auto it = fam.parts.find(part + ":" + variant);
        if (it != fam.parts.end()) return &it->second;
    }
    auto it = fam.parts.find(part);
    return it == fam.parts.end() ? nullptr : &it->second;
}

namespace {

// Lays a row's bars over `bars` bars starting at bar `firstBar`, repeating a
// shorter row. Rolls become two or three strokes inside their step.
bool ExpandRow(const Row& row, int beatsPerBar, int firstBar, int bars, std::map<int, char>& out,
               std::string& error) {
    // `n` is at least one, because LoadPatterns rejects rows without a closed bar.
    const int n = static_cast<int>(row.bars.size());
    // A row repeats a whole number of times: a two-bar row fits a four-bar pass but not a
    // three-bar one.
    if (bars % n != 0) {
        error = "row of key " + std::to_string(row.key) + " has " + std::to_string(n) +
                " bars, which does not fit a pass of " + std::to_string(bars);
        return false;
    }
    // Positions are absolute units counted from the pass's start, so different bars never collide.
    const int barUnits = beatsPerBar * UnitsPerBeat;
    for (int b = 0; b < bars; ++b) {
        const std::string& seg = row.bars[static_cast<std::size_t>(b % n)];
        const int steps = static_cast<int>(seg.size());
        if (barUnits % steps != 0) {
            error = "row of key " + std::to_string(row.key) + ": " + std::to_string(steps) +
                    " steps do not divide a bar of " + std::to_string(beatsPerBar) + " beats";
            return false;
        }
        // Together the two checks give every beat the same whole number of steps and every step a
        // whole number of units. For example, 12 steps in 4 beats gives 3 steps a beat, each a
        // third of a beat.
        if (steps % beatsPerBar != 0) {
            // A row written for another meter (often inherited from a parent family).
            error = "row of key " + std::to_string(row.key) + ": " + std::to_string(steps) +
                    " steps are not a whole number per beat in a bar of " +
                    std::to_string(beatsPerBar) + " beats";
            return false;
        }
        const int step = barUnits / steps;
        for (int i = 0; i < steps; ++i) {
            const char c = seg[static_cast<std::size_t>(i)];
            const int at = (firstBar + b) * barUnits + i * step;
            if (c == '.') continue;
            if (c == 'r') {
                out[at] = '7';
                // Half a step apart. With very short steps, integer division can put both strokes
                // on the same unit.
                out[at + step / 2] = '6';
            } else if (c == 'z') {
                out[at] = '5';
                out[at + step / 3] = '4';
                out[at + 2 * step / 3] = '4';
            } else {
                // Plain symbols and digits are stored unchanged; SymbolVelocity turns them into
                // velocities later.
                out[at] = c;
            }
        }
    }
    return true;
}

} // namespace

bool PatternBook::ResolvePart(const Family& fam, const std::string& variant,
                              const std::string& part, const StyleSpec& plan, int tempo, Hits& out,
                              int depth, std::set<int>* own) {
    // Each nested resolve adds one to `depth`, whether it comes through "use", a lead-in, a fill's
    // standard or the time-line. Past eight levels a cycle is assumed.
    if (depth > 8) return Fail(fam.name, 0, "parts use each other in a circle");
    const int barUnits = plan.beatsPerBar * UnitsPerBeat;
    // `out` is always rebuilt from nothing; what the caller passed in is discarded.
    out.clear();
    if (part == "count") {
        CountIn(plan, out);
        return true;
    }
    const PartText* text = FindPart(fam, variant, part);

    // Without written text, standard, variation, intro and fill are errors and perc is silent.
    // Every other part name falls through to a generated ending.
    if (!text) {
        if (part == "standard" || part == "variation")
            return Fail(fam.name, 0, "family has no " + part);
        if (part == "perc") return true;
        if (part == "intro" || part == "fill") return Fail(fam.name, 0, "family has no " + part);
        // ending: the fill leads to a crash with the bass drum on the last bar's one.
        const int last = (plan.bars - 1) * barUnits;
        // A one-bar pass has no room for a lead-in, so only the crash and the bass drum are
        // written.
        if (plan.bars > 1 && !LeadIn(fam, variant, plan, tempo, last, out, depth)) return false;
        out[49][last] = 'X';
        out[36][last] = 'o';
        return true;
    }

    if (!text->use.empty()) {
        if (text->use == part) return Fail(fam.name, text->line, "part uses itself");
        // `own` is not passed on, so strokes taken from the used part never count as this part's
        // own.
        if (!ResolvePart(fam, variant, text->use, plan, tempo, out, depth + 1)) return false;
        if (text->useUntil > 0) {
            // Example: "until 3" keeps units below two beats, i.e. beats one and two of every bar.
            const int keep = (text->useUntil - 1) * UnitsPerBeat;
            for (auto& [key, hits] : out)
                for (auto it = hits.begin(); it != hits.end();)
                    it = (it->first % barUnits >= keep) ? hits.erase(it) : std::next(it);
        }
    }
    for (int k : text->removed)
        out.erase(k);

    // The longest row in bars, and never less than one.
    int written = 1;
    for (const Row& r : text->rows)
        written = std::max(written, static_cast<int>(r.bars.size()));
    int firstBar = 0;
    int bars = plan.bars;
    // Example: a four-bar pass with a one-bar ending gives firstBar 3. LeadIn fills bars 0 to 2
    // and then hands over to the written bar.
    if (part == "ending" && written < plan.bars) {
        // A short ending lands in the last bars; the fill leads into it.
        firstBar = plan.bars - written;
        bars = written;
        if (!LeadIn(fam, variant, plan, tempo, firstBar * barUnits, out, depth)) return false;
    }
    const int passUnits = plan.bars * barUnits;
    const bool counted = text->use == "count";
    // If no stroke is found in the last beat, the value stays passUnits and the count-in keeps all
    // of its strokes.
    int pickup = passUnits; // first written stroke in the pass's last beat
    for (const Row& r : text->rows) {
        // Over a count, a row shorter than the pass is a pickup: it is heard
        // once, in the last bars, not in every bar of the count.
        const int rowBars = static_cast<int>(r.bars.size());
        // Example over a four-bar count: a one-bar row gives from = 3 and is expanded over exactly
        // one bar, at the end.
        const int from = counted && rowBars < plan.bars ? plan.bars - rowBars : firstBar;
        std::map<int, char> hits;
        std::string err;
        if (!ExpandRow(r, plan.beatsPerBar, from, counted ? plan.bars - from : bars, hits, err))
            return Fail(fam.name + " " + part, text->line, err);
        std::map<int, char>& target = out[r.key];
        // Without '+' or an "until" split, a row replaces its key's strokes from its first bar on,
        // while earlier lead-in strokes stay. With either, strokes are added on top.
        if (!(r.merge || text->useUntil > 0))
            target.erase(target.lower_bound(from * barUnits), target.end());
        for (auto& [u, c] : hits) {
            target[u] = c;
            if (own) own->insert(u);
            // Only keys other than the count key 31 count toward a pickup, since key 31 is the
            // count itself.
            if (r.key != 31 && u >= passUnits - UnitsPerBeat) pickup = std::min(pickup, u);
        }
    }
    // A count-in stops where the pickup written over it begins.
    if (counted && out.count(31)) out[31].erase(out[31].lower_bound(pickup), out[31].end());

    // Example with a four-bar pass, which has ends at bar 2 and bar 4: a one-bar fill keeps bars 1
    // and 3 as written, and bars 0 and 2 come from the standard groove.
    if (part == "fill") {
        // A written fill of w bars breaks in the last w bars before each end
        // the player gives it; the bars before keep the standard groove.
        Hits standard;
        if (!ResolvePart(fam, variant, "standard", plan, tempo, standard, depth + 1)) return false;
        int spanStart = 0;
        for (int end : FillEnds(plan)) {
            const int from = end - written * barUnits;
            // Each break has to fit between the previous end and its own end.
            if (from < spanStart)
                return Fail(fam.name + " fill", text->line,
                            "a fill of " + std::to_string(written) +
                                " bars is longer than the player lets it play");
            for (auto& [key, hits] : out)
                hits.erase(hits.lower_bound(spanStart), hits.lower_bound(from));
            // Units handed to the standard groove stop being the fill's own, so
            // LeaveLeadInToThePart does not see them.
            if (own) own->erase(own->lower_bound(spanStart), own->lower_bound(from));
            for (const auto& [key, hits] : standard)
                for (auto it = hits.lower_bound(spanStart); it != hits.lower_bound(from); ++it)
                    out[key][it->first] = it->second;
            spanStart = end;
        }
    }
    // KeepTimeline only fills units left empty, so the fill's or intro's own time-line strokes
    // win.
    if ((part == "fill" || part == "intro") && !KeepTimeline(fam, variant, plan, tempo, out, depth))
        return false;
    for (auto it = out.begin(); it != out.end();)
        it = it->second.empty() ? out.erase(it) : std::next(it);
    return true;
}

// Called by Resolve only for the part on channel 8. In every stretch between fill ends, every
// stroke before the first own unit that still sounds is erased. The fill then begins where its
// break begins, and the groove the player is already on plays until that point.
void PatternBook::LeaveLeadInToThePart(const StyleSpec& plan, const std::set<int>& own,
                                       Hits& fill) {
    // A fill with no row of its own (a metronome's) is the groove again: kept whole.
    if (own.empty()) return;
    int spanStart = 0;
    for (int end : FillEnds(plan)) {
        // The first own stroke of the stretch that the fill still plays.
        int breakAt = end;
        for (auto u = own.lower_bound(spanStart); u != own.end() && *u < end; ++u) {
            const bool struck = std::any_of(fill.begin(), fill.end(),
                                            [&](const auto& row) { return row.second.count(*u); });
            if (struck) {
                breakAt = *u;
                break;
            }
        }
        for (auto& [key, hits] : fill)
            hits.erase(hits.lower_bound(spanStart), hits.lower_bound(breakAt));
        spanStart = end;
    }
    for (auto it = fill.begin(); it != fill.end();)
        it = it->second.empty() ? fill.erase(it) : std::next(it);
}

// Returns ascending end positions in units, which the span loops of the callers rely on. A pass of
// at least two meter bars also ends halfway. Example: a four-bar 4/4 pass gives {2 bars, 4 bars},
// and a one-bar pass gives only its end.
std::vector<int> PatternBook::FillEnds(const StyleSpec& plan) {
    const int passUnits = plan.bars * plan.beatsPerBar * UnitsPerBeat;
    const int meterUnits =
        (plan.meterBeats > 0 ? plan.meterBeats : plan.beatsPerBar) * UnitsPerBeat;
    std::vector<int> ends{passUnits};
    if (passUnits >= 2 * meterUnits) ends.insert(ends.begin(), passUnits / 2);
    return ends;
}

// Example: count {3,3,2} in an 8-beat bar over two bars, split 1. Bar 0 strikes beats 0, 3 and 6.
// Bar 1 strikes all eight beats, with 'o' at 0, 3 and 6.
void PatternBook::CountIn(const StyleSpec& plan, Hits& out) {
    // Group heads first; the last bar (or, in a one-bar pass, its later
    // groups) runs on in every stroke, each group's head accented.
    const int barUnits = plan.beatsPerBar * UnitsPerBeat;
    const int groups = static_cast<int>(plan.count.size());
    for (int b = 0; b < plan.bars; ++b) {
        int start = b * barUnits;
        for (int i = 0; i < groups; ++i) {
            const int length = plan.count[static_cast<std::size_t>(i)];
            // In a one-bar pass, only groups from index groups/2 on run on. With {1,1,1,1}, beats
            // three and four run on.
            const bool runOn = b == plan.bars - 1 && (plan.bars > 1 || i >= groups / 2);
            const int strokes = runOn ? length * plan.countSplit : 1;
            for (int k = 0; k < strokes; ++k) {
                // Strokes are spread evenly over the group with integer division. Two strokes in a
                // one-beat group are half a beat apart.
                const int at = start + k * length * UnitsPerBeat / strokes;
                out[31][at] = (at % barUnits == 0 || (k == 0 && strokes > 1)) ? 'o' : 'x';
            }
            start += length * UnitsPerBeat;
        }
    }
}

bool PatternBook::KeepTimeline(const Family& fam, const std::string& variant, const StyleSpec& plan,
                               int tempo, Hits& out, int depth) {
    // Families without a time-line skip the extra resolve of the standard part.
    if (fam.timeline.empty()) return true;
    Hits standard;
    if (!ResolvePart(fam, variant, "standard", plan, tempo, standard, depth + 1)) return false;
    for (int key : fam.timeline) {
        auto row = standard.find(key);
        if (row == standard.end()) continue;
        for (const auto& [u, c] : row->second)
            out[key].emplace(u, c);
    }
    return true;
}

bool PatternBook::LeadIn(const Family& fam, const std::string& variant, const StyleSpec& plan,
                         int tempo, int until, Hits& out, int depth) {
    // The standard groove, then the last stretch of the family's fill (from
    // the fill's previous end, if it has two) moved to end at `until`. Where
    // the fill only keeps time, the standard plays at the new place: moved by
    // a bar, the kept time would cross a two-bar figure (palitos, a bell).
    Hits fill, standard;
    if (!ResolvePart(fam, variant, "fill", plan, tempo, fill, depth + 1) ||
        !ResolvePart(fam, variant, "standard", plan, tempo, standard, depth + 1))
        return false;
    // `shift` moves the fill's last stretch earlier so that it ends at `until`. Example: four bars
    // with until at bar 3 gives ends {2,4}, shift one bar and from bar 1. Bar 0 is standard, and
    // bars 1 to 2 take the fill's bars 2 to 3.
    const std::vector<int> ends = FillEnds(plan);
    const int lastStart = ends.size() > 1 ? ends[ends.size() - 2] : 0;
    const int shift = ends.back() - until;
    const int from = std::max(0, lastStart - shift);
    // Returns one key's strokes in [begin, end), with each position rebased to begin.
    auto stretch = [](const Hits& hits, int key, int begin, int end) {
        std::map<int, char> out;
        if (auto row = hits.find(key); row != hits.end())
            for (auto it = row->second.lower_bound(begin); it != row->second.lower_bound(end); ++it)
                out[it->first - begin] = it->second;
        return out;
    };
    std::set<int> keys;
    for (const auto& [key, hits] : standard) {
        keys.insert(key);
        // Strokes already in `out` stay, and the standard's strokes before `from` are written over
        // them.
        for (auto it = hits.begin(); it != hits.lower_bound(from); ++it)
            out[key][it->first] = it->second;
    }
    for (const auto& [key, hits] : fill)
        keys.insert(key);
    for (int beat = from; beat < until; beat += UnitsPerBeat) {
        // Clamped so the last step never reaches past `until` when `until` is not on a beat.
        const int end = std::min(beat + UnitsPerBeat, until);
        for (int key : keys) {
            const auto played = stretch(fill, key, beat + shift, end + shift);
            // Also true when both are silent there. In that case the standard's strokes at the new
            // place are written, not silence.
            const bool keepsTime = played == stretch(standard, key, beat + shift, end + shift);
            for (const auto& [u, c] : keepsTime ? stretch(standard, key, beat, end) : played)
                out[key][beat + u] = c;
        }
    }
    // The fill's stretch moved earlier would move its clave or bell with it:
    // up to the ending the time-line plays where the standard plays it.
    for (int key : fam.timeline) {
        std::map<int, char>& line = out[key];
        // Removes whatever the shifted fill or the standard wrote before `until`, then restores
        // the standard's own strokes there.
        line.erase(line.begin(), line.lower_bound(until));
        if (auto row = standard.find(key); row != standard.end())
            line.insert(row->second.begin(), row->second.lower_bound(until));
    }
    return true;
}

bool PatternBook::Resolve(const StyleEntry& entry, int tempo, StyleSpec& out, int meterBeats) {
    auto it = families_.find(entry.family);
    if (it == families_.end())
        return Fail(entry.file, entry.line, "unknown family " + entry.family);
    const Family& fam = it->second;
    // Starts from a default StyleSpec, so earlier contents of `out`, its parts included, are gone.
    out = StyleSpec{};
    out.file = entry.file;
    out.beatsPerBar = fam.beatsPerBar;
    out.denominator = fam.denominator;
    // The entry's bars, kit and swing replace the family's values only when they are set (bars
    // above 0, kit and swing at 0 or more).
    out.bars = entry.bars > 0 ? entry.bars : fam.bars;
    out.kit = entry.kit >= 0 ? entry.kit : fam.kit;
    out.swing = entry.swing >= 0 ? entry.swing : fam.swing;
    out.swing8 = fam.swing8;
    out.downbeat = fam.downbeat;
    out.timeline = fam.timeline;
    out.count = fam.count.empty() ? DefaultCount(fam.beatsPerBar, fam.denominator) : fam.count;
    out.countSplit = fam.countSplit;
    out.meterBeats = meterBeats;
    int counted = 0;
    for (int g : out.count)
        counted += g;
    // Example: count 3+3+2 fits an 8-beat family but fails in a 7-beat one.
    if (counted != fam.beatsPerBar)
        return Fail(entry.file, entry.line,
                    "family " + fam.name + " counts " + std::to_string(counted) +
                        " beats in a bar of " + std::to_string(fam.beatsPerBar));
    for (const PartChannel& p : PartChannels) {
        Hits hits;
        std::set<int> own;
        // `out` serves as the plan while it is being filled; ResolvePart reads only the fields set
        // above.
        if (!ResolvePart(fam, entry.variant, p.name, out, tempo, hits, 0, &own)) {
            // Puts the style and family in front of the message, which already says where the
            // failure was.
            error_ = entry.file + " (" + entry.family + "): " + error_;
            return false;
        }
        if (p.channel == 8) LeaveLeadInToThePart(out, own, hits);
        out.parts[p.channel] = std::move(hits);
    }
    return true;
}

bool LoadLevels(const std::string& path, std::map<std::string, StyleLevels>& out,
                std::string& error) {
    std::ifstream in(path);
    // A missing levels file is no error, and `out` is left unchanged.
    if (!in) return true;
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        const std::string line = Trim(raw.substr(0, raw.find('#')));
        if (line.empty()) continue;
        std::istringstream words(line);
        std::string file, rest;
        StyleLevels l;
        l.line = lineNo;
        // A level beyond 40 dB either way is no level but a typing error.
        if (!(words >> file >> l.style >> l.click >> l.perc) || (words >> rest) ||
            std::fabs(l.style) > 40 || std::fabs(l.click) > 40 || std::fabs(l.perc) > 40) {
            error = path + ":" + std::to_string(lineNo) + ": expected FILE STYLE CLICK PERC (dB)";
            return false;
        }
        // emplace does not overwrite, so a file already in `out` when the call was made also
        // counts as listed twice.
        if (!out.emplace(file, l).second) {
            error = path + ":" + std::to_string(lineNo) + ": " + file + " listed twice";
            return false;
        }
    }
    return true;
}

// 0 dB gives 100, and -20 dB gives 100·10^-0.5 ≈ 31.6, rounded to 32. +12 dB gives about 199 and
// is clamped to 127. The result is always in 1..127.
int VolumeForDb(double db) {
    return std::clamp(static_cast<int>(std::lround(100.0 * std::pow(10.0, db / 40.0))), 1, 127);
}

// RenderStyle gives each grid beat ppqn ticks. A file division counts ticks per quarter note, so
// in /8 meters, where a grid beat is an eighth, the division is doubled.
int FileDivision(int ppqn, int denominator) {
    return denominator == 8 ? 2 * ppqn : ppqn;
}

std::vector<std::uint8_t> RenderStyle(const StyleSpec& plan, int ppqn, int tempo, int division) {
    // Every tick below counts ppqn per grid beat.
    const int beats = plan.beatsPerBar * plan.bars;
    const std::uint32_t passTicks = static_cast<std::uint32_t>(beats * ppqn);
    const std::uint32_t barTicks = static_cast<std::uint32_t>(plan.beatsPerBar * ppqn);

    SmfWriter smf(division);
    // The numerator is the whole pass's beats, so one bar of the file spans the entire pass.
    smf.TimeSignature(0, beats, plan.denominator);
    smf.Tempo(0, tempo);
    // The part channels only feed the player, which re-sends the chosen part
    // to the drum channel: on their own they must not sound.
    for (const PartChannel& p : PartChannels)
        smf.ControlChange(0, p.channel, 7, 0);
    // The style's own level, and the click's beside it: every style at one
    // loudness, the click as loud as the style it plays over.
    smf.ControlChange(0, static_cast<int>(DrumChannel), 7, VolumeForDb(plan.level));
    smf.ControlChange(0, static_cast<int>(ClickChannel), 7, VolumeForDb(plan.clickLevel));
    smf.ProgramChange(0, 0, plan.kit);
    // The percussion layer sits under the kit: three quarters of the
    // velocity, moved by the style's percussion level (the kits' velocity
    // curve is about 40 log10 of the velocity).
    const double percScale = 0.75 * std::pow(10.0, plan.percLevel / 40.0);

    for (const auto& [channel, hits] : plan.parts) {
        for (const auto& [key, steps] : hits) {
            struct Hit {
                std::uint32_t tick;
                int velocity;
            };
            std::vector<Hit> list;
            // Bars in which the row leans on beats other than the one by its
            // own accents (a ride on two and four): no extra weight on the one there.
            const int barUnits = plan.beatsPerBar * UnitsPerBeat;
            std::set<int> leaning;
            // Marks bars in which an 'o' or 'X' falls on a beat other than the bar's first.
            for (const auto& [unit, sym] : steps)
                if ((sym == 'o' || sym == 'X') && unit % UnitsPerBeat == 0 && unit % barUnits != 0)
                    leaning.insert(unit / barUnits);
            for (const auto& [unit, sym] : steps) {
                // Computed in 64 bits so that the product unit·ppqn cannot overflow before the
                // division.
                std::int64_t tick = static_cast<std::int64_t>(unit) * ppqn / UnitsPerBeat;
                const int inBeat = unit % UnitsPerBeat;
                // Units 240 and 720 within a beat are delayed by swing/480 of a beat. Unit 720 can
                // also take the swing8 delay, so both add.
                if (plan.swing > 0 && (inBeat == 240 || inBeat == 720))
                    tick += plan.swing * ppqn / 480;
                // Swung eighths: the off-beat lags, the sixteenth after it by half as much.
                if (plan.swing8 > 0 && inBeat == 480) tick += plan.swing8 * ppqn / 480;
                if (plan.swing8 > 0 && inBeat == 720) tick += plan.swing8 * ppqn / 960;
                int vel = SymbolVelocity(sym);
                // Plain hits lean on the bar's one and on the beats, as a player's hands do.
                const bool one = unit % barUnits == 0 && !leaning.count(unit / barUnits);
                if (sym == 'x')
                    vel += one ? plan.downbeat : inBeat == 0 ? 6 : inBeat == 480 ? 0 : -6;
                if (sym != 'X')
                    vel += static_cast<int>(Hash(plan.file, channel, key, unit) % 9) - 4;
                // Hand percussion sits under the kit: its loud samples would
                // otherwise cover the groove they decorate.
                if (channel == PercChannel) vel = static_cast<int>(std::lround(vel * percScale));
                list.push_back({static_cast<std::uint32_t>(tick), std::clamp(vel, 1, 127)});
            }
            for (std::size_t i = 0; i < list.size(); ++i) {
                const std::uint32_t on = list[i].tick;
                // Strokes at or beyond the pass's end are skipped; they would never be heard
                // within the loop.
                if (on >= passTicks) continue;
                // By default a note lasts to the last tick of its own bar.
                const std::uint32_t barEnd = (on / barTicks + 1) * barTicks;
                std::uint32_t off = barEnd - 1;
                if (!RingingKeys.count(key))
                    off = std::min<std::uint32_t>(off, on + static_cast<std::uint32_t>(ppqn));
                // The next stroke of the same key ends this one, since the list holds only this
                // key's strokes.
                if (i + 1 < list.size()) off = std::min(off, list[i + 1].tick);
                // At least one tick long where there is room, and never past the pass's last tick.
                off = std::min(std::max(off, on + 1), passTicks - 1);
                smf.NoteOn(on, channel, key, list[i].velocity);
                smf.NoteOff(off, channel, key);
            }
        }
    }
    // Placed at passTicks so the track is exactly one pass long and loops without a gap.
    smf.EndOfTrack(passTicks);
    return smf.Bytes();
}

} // namespace stylegen
