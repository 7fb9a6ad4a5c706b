// Writes the drum font the player loads:
//   drumfont <kit table> <folder of the source fonts> <output file>
// The kit table names the source fonts by file name inside that folder.
#include "DrumFont.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
    // Misuse exits with 2; a file, table or font that cannot be read or built exits with 1.
    if (argc != 4) {
        std::cerr << "usage: drumfont <kit table> <folder of the source fonts> <output file>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "drumfont: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::stringstream text;
    // The whole table is read into one string, because ParseKitTable works on text.
    text << in.rdbuf();
    drumfont::KitTable table;
    std::string error;
    if (!drumfont::ParseKitTable(text.str(), table, error)) {
        std::cerr << "drumfont: " << argv[1] << ": " << error << "\n";
        return 1;
    }
    // Each source font is stored under the id the kit table gives it. sources[id] creates the
    // entry that ReadSoundFont fills, and the first font that cannot be read stops the run.
    std::map<std::string, drumfont::SoundFont> sources;
    for (const auto& [id, file] : table.fonts)
        if (!drumfont::ReadSoundFont((std::filesystem::path(argv[2]) / file).string(), sources[id],
                                     error)) {
            std::cerr << "drumfont: " << error << "\n";
            return 1;
        }
    drumfont::SoundFont font;
    if (!drumfont::BuildDrumFont(table, sources, font, error)) {
        std::cerr << "drumfont: " << argv[1] << ": " << error << "\n";
        return 1;
    }
    if (!drumfont::WriteSoundFont(argv[3], font, error)) {
        std::cerr << "drumfont: " << error << "\n";
        return 1;
    }
    // Points are 16-bit, so twice their count is bytes. Integer division floors: 3,000,000 points
    // give 6,000,000 bytes, which prints as 5 MB.
    std::cout << "drumfont: " << font.presets.size() << " kits, " << font.instruments.size()
              << " key sounds, " << font.samples.size() << " samples, "
              << font.points.size() * 2 / (1024 * 1024) << " MB of sample data\n";
    return 0;
}
