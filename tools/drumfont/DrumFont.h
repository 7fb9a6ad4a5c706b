// The drum font: every kit of the kit table (data/drumkits.txt) assembled,
// key by key, from the kits of other SoundFont 2 files, written as one font
// of bank 128 presets. The table's format is described at its top.
#pragma once

#include "Sf2File.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace drumfont {

// Keys [keyLo, keyHi] of a kit sound as the keys of a source kit: the same
// keys, or the keys from `sourceKey` on, at their own pitch moved by `tune`
// semitones, `gain` dB louder, with velocity taking `velocity` centibels off
// a soft note where the source's own curve would (-1: the source's curve).
struct Piece {
    int keyLo = 0, keyHi = 127;
    std::string font;
    int bank = 0, program = 0;
    int sourceKey = -1;
    int tune = 0;
    double gain = 0;
    int velocity = -1;
    int line = 0;
};

struct Kit {
    int program = 0;
    std::string name;
    std::set<int> unchoked;    // keys that cut nothing here (sound effects in their place)
    double level = 0;          // dB added to every key but the click keys
    std::vector<Piece> pieces; // a later piece replaces an earlier one on the keys they share
    int line = 0;
};

struct KitTable {
    std::map<std::string, std::string> fonts; // id -> file name
    // Fonts whose kits are panned from the drummer's seat: turned round, as
    // every kit here is heard from the audience.
    std::set<std::string> mirrored;
    // Keys that cut each other, one group a line: the group's exclusive class
    // in every kit, the only classes the font has.
    std::vector<std::vector<int>> chokes;
    // The player's click and bell: one sound in every kit, whatever the kit
    // and its level.
    std::vector<Piece> click;
    std::set<int> clickKeys;
    std::string copyright;
    std::vector<Kit> kits;
};

// Reads the table's text; false with "line N: ..." in `error`.
bool ParseKitTable(const std::string& text, KitTable& out, std::string& error);

// The level change, in units of the initial-attenuation generator, that makes
// a voice `gain` dB louder as FluidSynth plays it.
int AttenuationForGain(double gain);

// Assembles the font; `sources` holds every font of the table, read by
// ReadSoundFont. Every key keeps its sources' sound with these changes: the
// exclusive classes are the table's chokes, the reverb send is left to the
// player's reverb setting (none of the sources' own), the velocity layers of
// a key are levelled to its loudest so that velocity alone sets the level,
// and a mirrored font's pans are turned round. False with a message naming the table line on a
// missing preset, a gain that would clip a sample or a key moved out of range.
bool BuildDrumFont(const KitTable& table, const std::map<std::string, SoundFont>& sources,
                   SoundFont& out, std::string& error);

} // namespace drumfont
