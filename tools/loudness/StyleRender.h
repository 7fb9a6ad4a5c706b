// Plays a catalogue style as the program does at its default options (the
// pattern player on the offline device with the built drum font) and returns
// what was heard: one part looped, with chosen instrument groups, the
// percussion layer and the click. The loudness tool and the level tests
// measure what it returns.
#pragma once

#include <string>
#include <vector>

namespace loudness {

constexpr double RenderRate = 44100;
constexpr unsigned AllGroups = 0x7f; // bass drum, snare, toms, hats, cymbals, percussion, others

struct Take {
    int part = 0;                // the part channel looped (0 standard, 1 variation, ...)
    unsigned groups = AllGroups; // bit g: instrument group g sounds
    bool perc = false;           // the percussion layer
    bool click = false;          // the click and bell
};

// Sets up the offline device with the font next to the executable and the
// catalogue; false with a message when the font or the device is missing.
bool OpenRenderer(std::string& error);
void CloseRenderer();

// Plays the style of catalogue cell bank:slot for at least `seconds` and
// at least two passes, then lets it ring out. Empty when the cell has no
// style file.
std::vector<float> RenderStyle(int bank, int slot, const Take& take, double seconds = 8.0);

// A part channel that holds no notes: the percussion layer or the click
// alone is played over it.
constexpr int SilentPart = 2;

} // namespace loudness
