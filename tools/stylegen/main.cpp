// Writes one style file per distinct file name of the built-in catalogue,
// from the pattern book: stylegen <book folder> <output folder>.
// The book folder holds styles.txt and patterns/*.txt.
#include "PatternBook.h"

#include "catalogue/StyleDef.h"
#include "catalogue/Utf.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

// Replaces every ".mid" in the name, not only a suffix; the search restarts five characters after
// each hit, past the inserted ".wsty", so "a.mid" becomes "a.wsty" and the new text is never
// matched again.
std::string StyleFileName(std::string name) {
    // The player opens the catalogue's name with ".mid" replaced by ".wsty".
    for (std::size_t at = name.find(".mid"); at != std::string::npos;
         at = name.find(".mid", at + 5))
        name.replace(at, 4, ".wsty");
    return name;
}

// Reads the digits before the first '/', so "7/8" gives 7; a string with no digits there gives 0,
// which main treats as having no bar of its own.
int Numerator(const std::string& timeSig) {
    return std::atoi(timeSig.substr(0, timeSig.find('/')).c_str());
}

// "6/8" gives 8, and a signature with no '/' counts as quarters (4).
int Denominator(const std::string& timeSig) {
    const std::size_t slash = timeSig.find('/');
    return slash == std::string::npos ? 4 : std::atoi(timeSig.c_str() + slash + 1);
}

} // namespace

// Exits with 2 on bad arguments, and with 1 on any failed load or any style that could not be
// resolved or written.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: stylegen <book folder> <output folder>\n";
        return 2;
    }
    const fs::path book = argv[1];
    const fs::path outDir = argv[2];

    stylegen::PatternBook patterns;
    std::vector<fs::path> files;
    std::error_code ec;
    // Uses the error_code overload, so a missing patterns folder yields no files instead of
    // throwing.
    for (const auto& e : fs::directory_iterator(book / "patterns", ec))
        if (e.path().extension() == ".txt") files.push_back(e.path());
    // Sorting fixes the load order whatever order the directory lists its entries in.
    std::sort(files.begin(), files.end());
    // Stops at the first malformed family file.
    for (const fs::path& f : files)
        if (!patterns.LoadPatterns(f.string())) {
            std::cerr << "stylegen: " << patterns.Error() << "\n";
            return 1;
        }
    if (!patterns.LoadStyleList((book / "styles.txt").string())) {
        std::cerr << "stylegen: " << patterns.Error() << "\n";
        return 1;
    }

    std::map<std::string, stylegen::StyleLevels> levels;
    std::string levelError;
    // A missing levels.txt loads as an empty table, so only a malformed line stops the run.
    if (!stylegen::LoadLevels((book / "levels.txt").string(), levels, levelError)) {
        std::cerr << "stylegen: " << levelError << "\n";
        return 1;
    }

    // Errors here are not checked; a folder that cannot be made shows up as a write failure below.
    fs::create_directories(outDir, ec);
    ClearStyleDefs();
    LoadStyleDefs();
    std::set<std::string> done;
    int failures = 0;
    for (const auto& bank : StyleDefs)
        for (const StyleDef& def : bank) {
            const std::string file = ToUtf8(CellView(def.filename));
            // Many catalogue entries can share one file; only the first one's tempo, meter and
            // ppqn shape that file.
            if (file.empty() || !done.insert(file).second) continue;
            const stylegen::StyleEntry* entry = patterns.FindStyle(file);
            if (!entry) {
                std::cerr << "stylegen: " << file << " has no entry in styles.txt\n";
                ++failures;
                continue;
            }
            stylegen::StyleSpec plan;
            const std::string timeSig = ToUtf8(CellView(def.time_sig));
            const int n = Numerator(timeSig);
            // The catalogue's numerator decides where the player cuts a fill; 0 falls back to the
            // family's own bar.
            if (!patterns.Resolve(*entry, static_cast<int>(def.tempo), plan, n)) {
                std::cerr << "stylegen: " << patterns.Error() << "\n";
                ++failures;
                continue;
            }
            // A style with no line in levels.txt keeps 0 dB on every channel.
            if (auto l = levels.find(file); l != levels.end()) {
                plan.level = l->second.style;
                plan.clickLevel = l->second.click;
                plan.percLevel = l->second.perc;
            }
            // A two-bar 4/4 family passes 8 beats; in a 3/4 catalogue style 8 % 3 = 2, which is
            // only reported, not failed.
            const int beats = plan.beatsPerBar * plan.bars;
            if (n > 0 && beats % n != 0)
                std::cout << "stylegen: note: " << file << " passes " << beats << " beats in a "
                          << timeSig << " style\n";
            const int ppqn = static_cast<int>(def.ppqn);
            const std::vector<std::uint8_t> bytes =
                stylegen::RenderStyle(plan, ppqn, static_cast<int>(def.tempo),
                                      stylegen::FileDivision(ppqn, Denominator(timeSig)));
            std::ofstream out(outDir / StyleFileName(file), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            // Catches a failure to open the file as well as a failed write.
            if (!out) {
                std::cerr << "stylegen: cannot write " << (outDir / StyleFileName(file)) << "\n";
                ++failures;
            }
        }
    // Unused lines in levels.txt are reported as notes, not failures.
    for (const auto& [file, l] : levels)
        if (!done.count(file))
            std::cout << "stylegen: note: levels.txt:" << l.line << ": " << file
                      << " is not in the catalogue\n";
    for (const auto& [file, entry] : patterns.Styles())
        if (!done.count(file))
            std::cout << "stylegen: note: styles.txt:" << entry.line << ": " << file
                      << " is not in the catalogue\n";
    // Failures are counted rather than fatal, so every other style is still written first.
    if (failures > 0) return 1;
    std::cout << "stylegen: " << done.size() << " style files in " << outDir.string() << "\n";
    return 0;
}
