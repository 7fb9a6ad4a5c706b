// bw_loudness: plays every catalogue style as the program does at its default
// options and measures it (integrated loudness, BS.1770-4, and true peak):
// each part, each instrument group alone, the percussion layer and the click
// against the kit; then the spread over the catalogue.
//   bw_loudness [--cells B:S,B:S...] [--quick] [--jobs N] [--target LUFS]
//               [--levels FILE]
// --quick measures the standard, the percussion layer and the click only;
// --jobs measures in N processes at once (3 unless told); --levels reads the
// level table the style files were written with (data/levels.txt) and
// writes it back with the levels that bring every style to the target.
// Run from the build's bin/ folder or anywhere: it finds the font and the
// style files next to itself.
#include "Loudness.h"
#include "PatternBook.h"
#include "StyleRender.h"

#include "audio/MidiFile.h"
#include "catalogue/StyleDef.h"
#include "catalogue/Utf.h"
#include "player/midiengine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const GroupWords[7] = {"BD", "SN", "TOM", "HAT", "CRH", "PCS", "OTH"};
// These are the parts measured besides the standard, in the order of Row::parts and of the var,
// intro, end and fill columns.
const struct {
    int part;
    const char* word;
} OtherParts[] = {
    {PartVariation, "var"}, {PartIntro, "intro"}, {PartEnding, "end"}, {PartFill, "fill"}};

// One measured catalogue cell. Silent marks a take that was silent or never measured. The groups
// values stay 0 unless measuredGroups is set.
struct Row {
    int bank = 0, slot = 0, kit = 0;
    bool metro = false;
    std::string name, file;
    loudness::Reading standard;
    double parts[4] = {loudness::Silent, loudness::Silent, loudness::Silent, loudness::Silent};
    double groups[7] = {};
    bool measuredGroups = false;
    double perc = loudness::Silent, click = loudness::Silent;
    double worstTruePeak = loudness::Silent, worstSamplePeak = loudness::Silent;
    // The highest true peak of a part played with the percussion layer and
    // the click, as loud as the style gets.
    double fullPeak = loudness::Silent;
};

// Returns data1 of the first channel event whose status is exactly 0xC0, a program change on the
// first channel only. It returns 0 when the file has no such event and -1 when the style file
// cannot be read.
int KitOf(int bank, int slot) {
    bw::audio::MidiFile mf;
    bw::audio::MidiError error;
    bool openFailed = false;
    if (!bw::audio::ReadMidiFilePath(
            ToUtf8(StyleFilePath(ReadCell(StyleDefs[bank][slot].filename))), mf, error, openFailed))
        return -1;
    for (const auto& e : mf.events)
        if (e.kind == bw::audio::MidiEvent::Channel && e.status == 0xC0) return e.data1;
    return 0;
}

// Formats a value right-aligned with one decimal, so -23.04 prints as " -23.0"; Silent prints as a
// dash.
std::string Lu(double v, int width = 6) {
    char text[32];
    if (v == loudness::Silent)
        std::snprintf(text, sizeof text, "%*s", width, "-");
    else
        std::snprintf(text, sizeof text, "%*.1f", width, v);
    return text;
}

double Median(std::vector<double> v) {
    if (v.empty()) return loudness::Silent;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    // An even count averages the two middle values, so {1, 2, 3, 4} gives 2.5.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The value under which `share` of the sorted values lie.
double Quantile(std::vector<double> v, double share) {
    std::sort(v.begin(), v.end());
    // The index is share × (n − 1), rounded; with 21 values, share 0.95 picks index 19. The vector
    // must not be empty, and main calls this only after checking `all`.
    const auto i = static_cast<std::size_t>(std::lround(share * static_cast<double>(v.size() - 1)));
    return v[i];
}

// Each take goes through `meter`, which folds its peaks into worstTruePeak and worstSamplePeak.
// Quick runs and metronomes stop after four takes: the standard, the layer alone, the click alone,
// and the full take. Every other style also gets two takes per other part and one per group, 19
// renders in all.
void Measure(Row& r, bool quick) {
    using loudness::Take;
    auto meter = [&](const Take& take) {
        const loudness::Reading m =
            loudness::Meter(loudness::RenderStyle(r.bank, r.slot, take), loudness::RenderRate);
        r.worstTruePeak = std::max(r.worstTruePeak, m.truePeak);
        r.worstSamplePeak = std::max(r.worstSamplePeak, m.samplePeak);
        return m;
    };
    r.standard = meter(Take{});
    Take perc;
    // SilentPart holds no notes, so these two takes measure the percussion layer and the click on
    // their own.
    perc.part = loudness::SilentPart;
    perc.perc = true;
    r.perc = meter(perc).integrated;
    Take click;
    click.part = loudness::SilentPart;
    click.click = true;
    r.click = meter(click).integrated;
    Take full;
    // A metronome's full take leaves the percussion layer off.
    full.perc = !r.metro;
    full.click = true;
    r.fullPeak = meter(full).truePeak;
    if (quick || r.metro) return;
    for (int i = 0; i < 4; ++i) {
        Take t;
        t.part = OtherParts[i].part;
        r.parts[i] = meter(t).integrated;
        // The same part is rendered again with both layers, only to raise fullPeak.
        t.perc = true;
        t.click = true;
        r.fullPeak = std::max(r.fullPeak, meter(t).truePeak);
    }
    r.measuredGroups = true;
    for (int g = 0; g < 7; ++g) {
        Take t;
        // A single bit leaves exactly one group sounding in the standard part.
        t.groups = 1u << g;
        r.groups[g] = meter(t).integrated;
    }
}

// One row as a line of numbers and the name, for the measuring processes.
std::string Pack(const Row& r) {
    std::ostringstream out;
    // Seventeen significant digits let each double survive the text round trip. Bools print as 0
    // or 1, and Silent prints as -inf.
    out.precision(17);
    out << r.bank << ' ' << r.slot << ' ' << r.kit << ' ' << r.metro << ' ' << r.measuredGroups
        << ' ' << r.standard.integrated << ' ' << r.standard.truePeak << ' '
        << r.standard.samplePeak;
    for (double p : r.parts)
        out << ' ' << p;
    for (double g : r.groups)
        out << ' ' << g;
    out << ' ' << r.perc << ' ' << r.click << ' ' << r.worstTruePeak << ' ' << r.worstSamplePeak
        << ' ' << r.fullPeak << ' ' << r.name << '\n';
    return out.str();
}

// strtod reads the "-inf" that silence prints as.
bool Unpack(const std::string& line, Row& r) {
    // Each number is read in the order Pack wrote it, and any field that does not parse fails the
    // whole line.
    const char* at = line.c_str();
    char* end = nullptr;
    auto next = [&](double& v) {
        v = std::strtod(at, &end);
        if (end == at) return false;
        at = end;
        return true;
    };
    double bank, slot, kit, metro, groups;
    if (!next(bank) || !next(slot) || !next(kit) || !next(metro) || !next(groups) ||
        !next(r.standard.integrated) || !next(r.standard.truePeak) || !next(r.standard.samplePeak))
        return false;
    for (double& p : r.parts)
        if (!next(p)) return false;
    for (double& g : r.groups)
        if (!next(g)) return false;
    if (!next(r.perc) || !next(r.click) || !next(r.worstTruePeak) || !next(r.worstSamplePeak) ||
        !next(r.fullPeak))
        return false;
    r.bank = static_cast<int>(bank);
    r.slot = static_cast<int>(slot);
    r.kit = static_cast<int>(kit);
    r.metro = metro != 0;
    r.measuredGroups = groups != 0;
    // strtod leaves `at` on the space before the name; only that one space is skipped.
    r.name = *at == ' ' ? at + 1 : at;
    return true;
}

// Measures the cells in `jobs` processes of their own (the player is one per
// process); the rows come back in the cells' order.
bool MeasureAll(const std::vector<std::pair<int, int>>& cells, bool quick, int jobs,
                std::vector<Row>& rows) {
    // Child j measures cells j, j + jobs, j + 2 × jobs and so on, writing one packed line per cell
    // to its own pipe. The parent then reads the pipes one after another to the end.
    std::vector<std::FILE*> pipes;
    std::vector<pid_t> children;
    for (int j = 0; j < jobs; ++j) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        const pid_t pid = ::fork();
        if (pid < 0) return false;
        // Each child opens its own renderer, since the player state is global to a process.
        if (pid == 0) {
            ::close(fds[0]);
            std::string error;
            if (!loudness::OpenRenderer(error)) {
                std::cerr << "bw_loudness: " << error << "\n";
                ::_exit(1);
            }
            for (std::size_t i = static_cast<std::size_t>(j); i < cells.size();
                 i += static_cast<std::size_t>(jobs)) {
                Row r;
                r.bank = cells[i].first;
                r.slot = cells[i].second;
                r.kit = KitOf(r.bank, r.slot);
                r.metro = StyleDefs[r.bank][r.slot].isMetro;
                r.name = ToUtf8(ReadCell(StyleDefs[r.bank][r.slot].Name)).substr(0, 22);
                Measure(r, quick);
                const std::string line = Pack(r);
                // A short write ends the child with status 1, which the parent counts as a failed
                // process.
                if (::write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    ::_exit(1);
            }
            // The renderer is closed before _exit, which runs no atexit handlers or static
            // destructors.
            loudness::CloseRenderer();
            ::_exit(0);
        }
        ::close(fds[1]);
        pipes.push_back(::fdopen(fds[0], "r"));
        children.push_back(pid);
    }
    std::map<std::pair<int, int>, Row> got;
    for (std::FILE* f : pipes) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, f)) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            Row r;
            // Lines that fail to parse are dropped; the count check below then fails the run.
            if (Unpack(line, r)) got[{r.bank, r.slot}] = r;
        }
        std::fclose(f);
    }
    bool ok = true;
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // ok holds only when every child exited normally with status 0.
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Rows are matched back by bank and slot, so they follow the order of `cells`.
    for (const auto& cell : cells)
        if (auto it = got.find(cell); it != got.end()) rows.push_back(it->second);
    return ok && rows.size() == cells.size();
}

bool ParseCells(const std::string& text, std::vector<std::pair<int, int>>& out) {
    std::stringstream in(text);
    std::string cell;
    while (std::getline(in, cell, ',')) {
        int bank = 0, slot = 0;
        // Any malformed or out-of-range entry fails the whole list, and an empty list fails too.
        if (std::sscanf(cell.c_str(), "%d:%d", &bank, &slot) != 2 || bank < 0 ||
            bank >= StyleBankCount || slot < 0 || slot >= StyleSlotCount)
            return false;
        out.push_back({bank, slot});
    }
    return !out.empty();
}

// The level table brought to the target: each style file's level moves by
// what its standard part misses the target by, but never so far that a part
// with the percussion layer and the click would peak over -1.5 dBTP (a style
// whose strokes stand far out of its groove then sits under the target); the
// click's moves to the style's new loudness, and a percussion layer outside
// 4 to 8 LU under the kit to 6 under it. Cells that share a file take the
// lower of their levels.
bool WriteLevels(const std::string& path, const std::vector<Row>& rows, double target) {
    // The existing table is loaded first, so files without a measured row keep their levels and
    // are written back unchanged.
    std::map<std::string, stylegen::StyleLevels> table;
    std::string error;
    if (!stylegen::LoadLevels(path, table, error)) {
        std::cerr << "bw_loudness: " << error << "\n";
        return false;
    }
    struct Step {
        // style starts at 1e9 so that the first row's step always replaces it; after that, only a
        // lower step does.
        double style = 1e9, click = 0, perc = 0;
        int percN = 0;
    };
    std::map<std::string, Step> steps;
    for (const Row& r : rows) {
        if (r.standard.integrated == loudness::Silent || r.file.empty()) continue;
        double step = target - r.standard.integrated;
        // For example, with target -23 and a standard of -27, the step is +4. With a fullPeak of
        // -4, the cap is -1.5 − (-4) = 2.5, so the step becomes 2.5.
        if (r.fullPeak != loudness::Silent) step = std::min(step, -1.5 - r.fullPeak);
        Step& s = steps[r.file];
        if (step < s.style) {
            s.style = step;
            // The click moves to the style's new loudness. For example, -27 + 2.5 = -24.5, and a
            // click at -30 moves by +5.5. It is taken from the same row as the lowest step.
            s.click = r.click == loudness::Silent ? 0.0 : r.standard.integrated + step - r.click;
        }
        const double under = r.perc - r.standard.integrated;
        // The layer's correction is summed over every row of the file, not just the lowest one,
        // and averaged below. A layer 12 LU under the kit adds -6 + 12 = +6.
        if (!r.metro && r.perc != loudness::Silent && (under < -8.0 || under > -4.0)) {
            s.perc += -6.0 - under;
            ++s.percN;
        }
    }
    auto round1 = [](double v) { return std::round(v * 10.0) / 10.0; };
    for (const auto& [file, s] : steps) {
        stylegen::StyleLevels& l = table[file];
        // The steps are added to the loaded levels and rounded to 0.1 dB.
        l.style = round1(l.style + s.style);
        l.click = round1(l.click + s.click);
        // The loudest stroke of the layer reaches full velocity at about +5 dB.
        if (s.percN > 0) l.perc = round1(std::min(5.0, l.perc + s.perc / s.percN));
    }
    // The file is rewritten whole, in the map's file-name order.
    std::ofstream out(path, std::ios::trunc);
    out << "# The level of each style file in dB, written by bw_loudness --levels for a\n"
           "# target of "
        << target
        << " LUFS (data/PATTERNS.md, \"Levels\"): STYLE moves the drum channel,\n"
           "# CLICK the click's channel (against a channel volume of 100), PERC the\n"
           "# percussion layer's velocities (against three quarters).\n"
           "# FILE                                 STYLE   CLICK    PERC\n";
    for (const auto& [file, l] : table) {
        char line[160];
        std::snprintf(line, sizeof line, "%-38s %6.1f  %6.1f  %6.1f\n", file.c_str(), l.style,
                      l.click, l.perc);
        out << line;
    }
    out.close();
    // close flushes the stream, so a failed write shows up here.
    return !out.fail();
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false;
    int jobs = 3;
    double target = -23.0;
    std::string levelsPath;
    std::vector<std::pair<int, int>> cells;
    // An option that takes a value must have one following it; otherwise the usage is printed, and
    // only --help exits with 0.
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--quick") {
            quick = true;
        } else if (opt == "--cells" && i + 1 < argc) {
            if (!ParseCells(argv[++i], cells)) {
                std::cerr << "expected --cells BANK:SLOT[,BANK:SLOT...]\n";
                return 2;
            }
        } else if (opt == "--jobs" && i + 1 < argc) {
            // atoi gives 0 for a non-number, which the clamp below raises to 1.
            jobs = std::atoi(argv[++i]);
        } else if (opt == "--target" && i + 1 < argc) {
            target = std::atof(argv[++i]);
        } else if (opt == "--levels" && i + 1 < argc) {
            levelsPath = argv[++i];
        } else {
            std::cerr
                << "usage: bw_loudness [--cells B:S,...] [--quick] [--jobs N] [--target LUFS]\n"
                   "                   [--levels FILE]\n";
            return opt == "--help" ? 0 : 2;
        }
    }
    // The catalogue, to list its cells; each measuring process opens its own player.
    ClearStyleDefs();
    LoadStyleDefs();
    // Without --cells, every cell with a style file is measured, in bank-then-slot order.
    if (cells.empty())
        for (int bank = 0; bank < StyleBankCount; ++bank)
            for (int slot = 0; slot < StyleSlotCount; ++slot)
                if (!CellView(StyleDefs[bank][slot].filename).empty())
                    cells.push_back({bank, slot});
    std::vector<Row> rows;
    if (!MeasureAll(cells, quick, std::clamp(jobs, 1, 64), rows)) {
        std::cerr << "bw_loudness: a measuring process failed\n";
        return 1;
    }
    for (Row& r : rows)
        r.file = ToUtf8(CellView(StyleDefs[r.bank][r.slot].filename));
    std::printf("%-6s %-22s %4s %6s %6s | %6s %6s %6s %6s | %6s %6s %6s %6s %6s %6s %6s | %6s "
                "%6s | %6s %6s\n",
                "cell", "style", "kit", "LUFS", "dBTP", "var", "intro", "end", "fill", "BD", "SN",
                "TOM", "HAT", "CRH", "PCS", "OTH", "perc", "-kit", "click", "-sty");
    for (const Row& r : rows) {
        std::string groups;
        for (int g = 0; g < 7; ++g)
            groups += " " + (r.measuredGroups ? Lu(r.groups[g]) : Lu(loudness::Silent));
        std::printf("%2d:%-3d %-22s %4d %s %s | %s %s %s %s |%s | %s %s | %s %s\n", r.bank, r.slot,
                    r.name.c_str(), r.kit, Lu(r.standard.integrated).c_str(),
                    Lu(r.worstTruePeak).c_str(), Lu(r.parts[0]).c_str(), Lu(r.parts[1]).c_str(),
                    Lu(r.parts[2]).c_str(), Lu(r.parts[3]).c_str(), groups.c_str(),
                    Lu(r.perc).c_str(), Lu(r.perc - r.standard.integrated).c_str(),
                    Lu(r.click).c_str(), Lu(r.click - r.standard.integrated).c_str());
    }

    // The summary.
    std::vector<double> all, styles, peaks, percAgainst, clickAgainst, partsOff, groupGap;
    int clipped = 0, overPeak = 0, withinTwo = 0, withinTwoStyles = 0, percSilent = 0;
    for (const Row& r : rows) {
        const double l = r.standard.integrated;
        // A row with a silent standard is left out of every summary figure.
        if (l == loudness::Silent) continue;
        all.push_back(l);
        if (!r.metro) styles.push_back(l);
        peaks.push_back(r.worstTruePeak);
        // A sample peak within 0.0001 dB of full scale counts as clipped.
        if (r.worstSamplePeak >= -0.0001) ++clipped;
        if (r.worstTruePeak > -1.0) ++overPeak;
        if (std::fabs(l - target) <= 2.0) ++withinTwo;
        if (!r.metro && std::fabs(l - target) <= 2.0) ++withinTwoStyles;
        clickAgainst.push_back(r.click - l);
        if (!r.metro) {
            if (r.perc == loudness::Silent)
                ++percSilent;
            else
                percAgainst.push_back(r.perc - l);
        }
        for (double p : r.parts)
            if (p != loudness::Silent) partsOff.push_back(p - target);
        if (r.measuredGroups) {
            double loudest = loudness::Silent;
            for (double g : r.groups)
                loudest = std::max(loudest, g);
            // Each audible group is taken against the loudest group, which contributes 0.
            for (double g : r.groups)
                if (g != loudness::Silent) groupGap.push_back(g - loudest);
        }
    }
    // The program exits with 1 when no style made a sound. This also keeps Quantile and
    // max_element off an empty vector.
    if (all.empty()) return 1;
    auto range = [](const char* what, const std::vector<double>& v) {
        if (v.empty()) return;
        std::printf("%-44s min %6.1f  median %6.1f  max %6.1f\n", what,
                    *std::min_element(v.begin(), v.end()), Median(v),
                    *std::max_element(v.begin(), v.end()));
    };
    std::printf("\nSummary of %zu styles (%zu not metronomes), target %.1f LUFS\n", all.size(),
                styles.size(), target);
    range("standard, LUFS", all);
    std::printf("%-44s %6.1f LU (middle 90 %%: %.1f LU)\n", "spread, all styles",
                *std::max_element(all.begin(), all.end()) -
                    *std::min_element(all.begin(), all.end()),
                Quantile(all, 0.95) - Quantile(all, 0.05));
    if (!styles.empty())
        std::printf("%-44s %6.1f LU\n", "spread, without the metronomes",
                    *std::max_element(styles.begin(), styles.end()) -
                        *std::min_element(styles.begin(), styles.end()));
    std::printf("%-44s %d of %zu (%d of %zu without the metronomes)\n", "within 2 LU of the target",
                withinTwo, all.size(), withinTwoStyles, styles.size());
    range("true peak of any take, dBTP", peaks);
    std::printf("%-44s %d styles over -1 dBTP, %d with a sample at full scale\n", "peaks", overPeak,
                clipped);
    range("other parts against the target, LU", partsOff);
    range("click and bell against the standard, LU", clickAgainst);
    range("percussion layer against the standard, LU", percAgainst);
    std::printf("%-44s %d\n", "styles whose percussion layer is silent", percSilent);
    range("each group against the loudest group, LU", groupGap);
    int groupsUnder = 0, percOutside = 0;
    for (double g : groupGap)
        if (g < -15.0) ++groupsUnder;
    for (double p : percAgainst)
        if (p < -9.0 || p > -3.0) ++percOutside;
    std::printf("%-44s %d\n", "groups more than 15 dB under the loudest", groupsUnder);
    std::printf("%-44s %d\n", "percussion layers outside 3-9 LU under", percOutside);
    // The highest target at which no style, brought to it, would let a part
    // with the percussion layer and the click peak over -1 dBTP (a style may
    // sit 2 LU under the target: add 2 for the target --levels can reach).
    const Row* tightest = nullptr;
    double highest = 0;
    for (const Row& r : rows) {
        if (r.standard.integrated == loudness::Silent || r.fullPeak == loudness::Silent) continue;
        // Moving a style by t − L moves its peak the same way, so the peak lands at -1 when t = L
        // − 1 − fullPeak. For example, L = -25 and fullPeak = -3 give -23. The lowest t over all
        // rows is the highest target that every row meets.
        const double t = r.standard.integrated - 1.0 - r.fullPeak;
        if (!tightest || t < highest) {
            tightest = &r;
            highest = t;
        }
    }
    if (tightest)
        std::printf("%-44s %6.1f LUFS (%s)\n", "highest target with every peak <= -1 dBTP", highest,
                    tightest->name.c_str());
    std::vector<const Row*> order;
    for (const Row& r : rows)
        if (r.standard.integrated != loudness::Silent) order.push_back(&r);
    // The rows are sorted loudest first, so walking with rbegin gives the softest first.
    std::sort(order.begin(), order.end(), [](const Row* a, const Row* b) {
        return a->standard.integrated > b->standard.integrated;
    });
    auto list = [&](const char* what, auto begin, auto end) {
        std::printf("%s:\n", what);
        for (auto it = begin; it != end; ++it)
            std::printf("  %6.1f LUFS %6.1f dBTP  kit %3d  %2d:%-3d %s\n",
                        (*it)->standard.integrated, (*it)->worstTruePeak, (*it)->kit, (*it)->bank,
                        (*it)->slot, (*it)->name.c_str());
    };
    // With fewer than ten rows, both lists show all of them.
    const std::size_t ten = std::min<std::size_t>(10, order.size());
    list("loudest ten", order.begin(), order.begin() + static_cast<long>(ten));
    list("softest ten", order.rbegin(), order.rbegin() + static_cast<long>(ten));
    if (!levelsPath.empty()) {
        // This check runs only after measuring and printing, so a quick run with --levels still
        // prints its table before exiting with 2.
        if (quick) {
            std::cerr << "bw_loudness: --levels needs the whole measurement, not --quick\n";
            return 2;
        }
        if (!WriteLevels(levelsPath, rows, target)) {
            std::cerr << "bw_loudness: cannot write " << levelsPath << "\n";
            return 1;
        }
        std::printf("levels for %.1f LUFS written to %s\n", target, levelsPath.c_str());
    }
    return 0;
}
