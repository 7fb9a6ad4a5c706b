#include "PatternBook.h"

#include "audio/SmfWriter.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace stylegen {

namespace {

// Keys that ring: their note-off waits for the next hit or the end of the bar,
// since the font cuts a sample at its release.
constexpr int PercChannel = 10;

const std::set<int> RingingKeys{49, 51, 52, 53, 55, 57, 59, 58, 72, 81, 79};

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::vector<std::string> Words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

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

bool IsPartName(const std::string& word) {
    const std::string base = word.substr(0, word.find(':'));
    for (const PartChannel& p : PartChannels)
        if (base == p.name) return true;
    return false;
}

bool ValidSymbol(char c) {
    return c == '.' || c == 'o' || c == 'x' || c == 'g' || c == 'X' || c == 'r' || c == 'z' ||
           (c >= '1' && c <= '9');
}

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

bool PatternBook::Fail(const std::string& where, int line, const std::string& what) {
    error_ = where + ":" + std::to_string(line) + ": " + what;
    return false;
}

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
                f = it->second;
            }
            f.name = w[1];
            fam = &(families_[w[1]] = f);
            part = nullptr;
            continue;
        }
        if (!fam) return Fail(path, lineNo, "text before the first family");
        if (head == "grid") {
            const auto slash = w.size() == 2 ? w[1].find('/') : std::string::npos;
            if (slash == std::string::npos || !ToInt(w[1].substr(0, slash), fam->beatsPerBar) ||
                !ToInt(w[1].substr(slash + 1), fam->denominator) || fam->beatsPerBar < 1)
                return Fail(path, lineNo, "grid N/D");
            continue;
        }
        if (head == "bars" || head == "kit" || head == "swing") {
            int v = 0;
            if (w.size() != 2 || !ToInt(w[1], v))
                return Fail(path, lineNo, head + " needs a number");
            (head == "bars" ? fam->bars : head == "kit" ? fam->kit : fam->swing) = v;
            if (fam->bars < 1 || fam->kit > 127) return Fail(path, lineNo, head + " out of range");
            continue;
        }
        if (head == "fillvoices") {
            fam->fillVoices.clear();
            for (std::size_t i = 1; i < w.size(); ++i) {
                int k = 0;
                if (!ToInt(w[i], k) || k > 127) return Fail(path, lineNo, "fillvoices needs keys");
                fam->fillVoices.push_back(k);
            }
            if (fam->fillVoices.empty()) return Fail(path, lineNo, "fillvoices needs keys");
            continue;
        }
        if (w.size() == 1 && IsPartName(head)) {
            part = &(fam->parts[head] = PartText{});
            part->line = lineNo;
            continue;
        }
        if (!part) return Fail(path, lineNo, "row outside a part");
        if (head == "use") {
            if (!(w.size() == 2 || (w.size() == 4 && w[2] == "until")) || !IsPartName(w[1]))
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
    return it == styles_.end() ? nullptr : &it->second;
}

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
    const int n = static_cast<int>(row.bars.size());
    if (bars % n != 0) {
        error = "row of key " + std::to_string(row.key) + " has " + std::to_string(n) +
                " bars, which does not fit a pass of " + std::to_string(bars);
        return false;
    }
    const int barUnits = beatsPerBar * UnitsPerBeat;
    for (int b = 0; b < bars; ++b) {
        const std::string& seg = row.bars[static_cast<std::size_t>(b % n)];
        const int steps = static_cast<int>(seg.size());
        if (barUnits % steps != 0) {
            error = "row of key " + std::to_string(row.key) + ": " + std::to_string(steps) +
                    " steps do not divide a bar of " + std::to_string(beatsPerBar) + " beats";
            return false;
        }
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
                out[at + step / 2] = '6';
            } else if (c == 'z') {
                out[at] = '5';
                out[at + step / 3] = '4';
                out[at + 2 * step / 3] = '4';
            } else {
                out[at] = c;
            }
        }
    }
    return true;
}

int StepsPerBeat(const PartText* standard, int beatsPerBar) {
    int best = 1;
    if (standard)
        for (const Row& r : standard->rows)
            for (const std::string& seg : r.bars)
                best = std::max(best, static_cast<int>(seg.size()) / beatsPerBar);
    return std::min(best, 4);
}

} // namespace

bool PatternBook::ResolvePart(const Family& fam, const std::string& variant,
                              const std::string& part, const StyleSpec& plan, int tempo, Hits& out,
                              int depth) {
    if (depth > 8) return Fail(fam.name, 0, "parts use each other in a circle");
    const int barUnits = plan.beatsPerBar * UnitsPerBeat;
    const PartText* text = FindPart(fam, variant, part);
    out.clear();

    if (!text) {
        if (part == "standard" || part == "variation")
            return Fail(fam.name, 0, "family has no " + part);
        if (part == "perc") return true;
        if (part == "intro") {
            // A count-in on the sticks: half notes first when the pass is long,
            // then every beat, the first one accented; the last beat is a
            // growing snare pickup that leads into the groove.
            int spb = StepsPerBeat(FindPart(fam, variant, "standard"), plan.beatsPerBar);
            if (spb == 4 && tempo >= 150) spb = 2;
            for (int b = 0; b < plan.bars; ++b)
                for (int beat = 0; beat < plan.beatsPerBar; ++beat) {
                    const bool lastBar = b == plan.bars - 1;
                    // Before the last bar: half notes, or only the one in a three-beat bar.
                    if (!lastBar && (beat % 2 != 0 || (plan.beatsPerBar % 2 != 0 && beat != 0)))
                        continue;
                    const int at = b * barUnits + beat * UnitsPerBeat;
                    if (lastBar && beat == plan.beatsPerBar - 1 && plan.beatsPerBar > 1) {
                        for (int i = 0; i < spb; ++i)
                            out[fam.fillVoices.front()][at + i * UnitsPerBeat / spb] =
                                i == spb - 1 ? 'o' : static_cast<char>('5' + i);
                        continue;
                    }
                    out[31][at] = beat == 0 ? 'o' : 'x';
                }
            return true;
        }
        if (part == "fill") {
            // The player cuts a fill short at the half of a pass that holds two
            // of the style's bars, so each half then ends in its own figure;
            // otherwise the figure waits for the end of the pass.
            const int passUnits = plan.bars * barUnits;
            const int meterUnits =
                (plan.meterBeats > 0 ? plan.meterBeats : plan.beatsPerBar) * UnitsPerBeat;
            std::vector<int> ends{passUnits};
            if (passUnits >= 2 * meterUnits) ends.insert(ends.begin(), passUnits / 2);
            return FigureFill(fam, variant, plan, tempo, ends, out, depth);
        }
        // ending: the fill leads to a crash with the bass drum on the last bar's one.
        const int last = (plan.bars - 1) * barUnits;
        if (plan.bars > 1 && !LeadIn(fam, variant, plan, tempo, last, out, depth)) return false;
        out[49][last] = 'X';
        out[36][last] = 'o';
        return true;
    }

    if (!text->use.empty()) {
        if (text->use == part) return Fail(fam.name, text->line, "part uses itself");
        if (!ResolvePart(fam, variant, text->use, plan, tempo, out, depth + 1)) return false;
        if (text->useUntil > 0) {
            const int keep = (text->useUntil - 1) * UnitsPerBeat;
            for (auto& [key, hits] : out)
                for (auto it = hits.begin(); it != hits.end();)
                    it = (it->first % barUnits >= keep) ? hits.erase(it) : std::next(it);
        }
    }
    for (int k : text->removed)
        out.erase(k);

    int written = 1;
    for (const Row& r : text->rows)
        written = std::max(written, static_cast<int>(r.bars.size()));
    int firstBar = 0;
    int bars = plan.bars;
    if (part == "ending" && written < plan.bars) {
        // A short ending lands in the last bars; the fill leads into it.
        firstBar = plan.bars - written;
        bars = written;
        if (!LeadIn(fam, variant, plan, tempo, firstBar * barUnits, out, depth)) return false;
    }
    for (const Row& r : text->rows) {
        std::map<int, char> hits;
        std::string err;
        if (!ExpandRow(r, plan.beatsPerBar, firstBar, bars, hits, err))
            return Fail(fam.name + " " + part, text->line, err);
        std::map<int, char>& target = out[r.key];
        if (!(r.merge || text->useUntil > 0))
            target.erase(target.lower_bound(firstBar * barUnits), target.end());
        for (auto& [u, c] : hits)
            target[u] = c;
    }
    for (auto it = out.begin(); it != out.end();)
        it = it->second.empty() ? out.erase(it) : std::next(it);
    return true;
}

bool PatternBook::FigureFill(const Family& fam, const std::string& variant, const StyleSpec& plan,
                             int tempo, const std::vector<int>& ends, Hits& out, int depth) {
    if (!ResolvePart(fam, variant, "standard", plan, tempo, out, depth + 1)) return false;
    int spb = StepsPerBeat(FindPart(fam, variant, "standard"), plan.beatsPerBar);
    if (spb == 4 && tempo >= 150) spb = 2;
    const int fillBeats = plan.beatsPerBar >= 4 ? 2 : 1;
    const int span = fillBeats * UnitsPerBeat;
    const int n = fillBeats * spb;
    const int voices = static_cast<int>(fam.fillVoices.size());
    for (auto& [key, hits] : out)
        for (auto it = hits.begin(); it != hits.end();) {
            const bool inFigure = std::any_of(ends.begin(), ends.end(), [&](int end) {
                return it->first >= end - span && it->first < end;
            });
            it = inFigure ? hits.erase(it) : std::next(it);
        }
    for (int end : ends) {
        const int base = end - span;
        for (int i = 0; i < n; ++i) {
            const int key = fam.fillVoices[static_cast<std::size_t>(i * voices / n)];
            const char vel = i == n - 1 ? 'o' : static_cast<char>('5' + (3 * i) / n);
            out[key][base + i * UnitsPerBeat / spb] = vel;
        }
        for (int beat = 0; beat < fillBeats; ++beat)
            out[36][base + beat * UnitsPerBeat] = 'x';
        out[36][base + (n - 1) * UnitsPerBeat / spb] = 'o';
    }
    return true;
}

bool PatternBook::LeadIn(const Family& fam, const std::string& variant, const StyleSpec& plan,
                         int tempo, int until, Hits& out, int depth) {
    // The family's own fill, its closing bars moved to end at `until`, or the
    // made-up figure right before `until`.
    Hits fill;
    int shift = 0;
    if (FindPart(fam, variant, "fill")) {
        if (!ResolvePart(fam, variant, "fill", plan, tempo, fill, depth + 1)) return false;
        shift = plan.bars * plan.beatsPerBar * UnitsPerBeat - until;
    } else if (!FigureFill(fam, variant, plan, tempo, {until}, fill, depth)) {
        return false;
    }
    for (auto& [key, hits] : fill)
        for (auto& [u, c] : hits)
            if (u >= shift && u - shift < until) out[key][u - shift] = c;
    return true;
}

bool PatternBook::Resolve(const StyleEntry& entry, int tempo, StyleSpec& out, int meterBeats) {
    auto it = families_.find(entry.family);
    if (it == families_.end())
        return Fail(entry.file, entry.line, "unknown family " + entry.family);
    const Family& fam = it->second;
    out = StyleSpec{};
    out.file = entry.file;
    out.beatsPerBar = fam.beatsPerBar;
    out.denominator = fam.denominator;
    out.bars = entry.bars > 0 ? entry.bars : fam.bars;
    out.kit = entry.kit >= 0 ? entry.kit : fam.kit;
    out.swing = entry.swing >= 0 ? entry.swing : fam.swing;
    out.meterBeats = meterBeats;
    for (const PartChannel& p : PartChannels) {
        Hits hits;
        if (!ResolvePart(fam, entry.variant, p.name, out, tempo, hits, 0)) {
            error_ = entry.file + " (" + entry.family + "): " + error_;
            return false;
        }
        out.parts[p.channel] = std::move(hits);
    }
    return true;
}

std::vector<std::uint8_t> RenderStyle(const StyleSpec& plan, int ppqn, int tempo) {
    const int beats = plan.beatsPerBar * plan.bars;
    const std::uint32_t passTicks = static_cast<std::uint32_t>(beats * ppqn);
    const std::uint32_t barTicks = static_cast<std::uint32_t>(plan.beatsPerBar * ppqn);

    SmfWriter smf(ppqn);
    smf.TimeSignature(0, beats, plan.denominator);
    smf.Tempo(0, tempo);
    // The part channels only feed the player, which re-sends the chosen part
    // to the drum channel: on their own they must not sound.
    for (const PartChannel& p : PartChannels)
        smf.ControlChange(0, p.channel, 7, 0);
    smf.ProgramChange(0, 0, plan.kit);

    for (const auto& [channel, hits] : plan.parts) {
        for (const auto& [key, steps] : hits) {
            struct Hit {
                std::uint32_t tick;
                int velocity;
            };
            std::vector<Hit> list;
            for (const auto& [unit, sym] : steps) {
                std::int64_t tick = static_cast<std::int64_t>(unit) * ppqn / UnitsPerBeat;
                const int inBeat = unit % UnitsPerBeat;
                if (plan.swing > 0 && (inBeat == 240 || inBeat == 720))
                    tick += plan.swing * ppqn / 480;
                int vel = SymbolVelocity(sym);
                // Plain hits lean on the bar's one and on the beats, as a player's hands do.
                if (sym == 'x')
                    vel += (unit % (plan.beatsPerBar * UnitsPerBeat) == 0) ? 12
                           : inBeat == 0                                   ? 6
                           : inBeat == 480                                 ? 0
                                                                           : -6;
                if (sym != 'X')
                    vel += static_cast<int>(Hash(plan.file, channel, key, unit) % 9) - 4;
                // Hand percussion sits under the kit: its loud samples would
                // otherwise cover the groove they decorate.
                if (channel == PercChannel) vel = vel * 3 / 4;
                list.push_back({static_cast<std::uint32_t>(tick), std::clamp(vel, 1, 127)});
            }
            for (std::size_t i = 0; i < list.size(); ++i) {
                const std::uint32_t on = list[i].tick;
                if (on >= passTicks) continue;
                const std::uint32_t barEnd = (on / barTicks + 1) * barTicks;
                std::uint32_t off = barEnd - 1;
                if (!RingingKeys.count(key))
                    off = std::min<std::uint32_t>(off, on + static_cast<std::uint32_t>(ppqn));
                if (i + 1 < list.size()) off = std::min(off, list[i + 1].tick);
                off = std::min(std::max(off, on + 1), passTicks - 1);
                smf.NoteOn(on, channel, key, list[i].velocity);
                smf.NoteOff(off, channel, key);
            }
        }
    }
    smf.EndOfTrack(passTicks);
    return smf.Bytes();
}

} // namespace stylegen
