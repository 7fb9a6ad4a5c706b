// Standard MIDI file reader: formats 0 and 1, running status, tempo and
// time-signature meta events; system exclusive and every other meta event
// are skipped. Every read is bounded by the data, so a truncated or damaged
// file fails with a reason instead of reading past its end or looping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bw::audio {

// One event of the merged sequence.
struct MidiEvent {
    enum Kind : std::uint8_t { Channel, Tempo };
    std::uint32_t tick = 0;
    Kind kind = Channel;
    std::uint8_t status = 0; // Channel: status byte (0x80..0xEF)
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint32_t tempo = 0; // Tempo: microseconds per quarter note
};

// A time-signature meta event as text: "8/4 24 8" (numerator, "/",
// denominator, then clocks per click and 32nds per quarter).
struct MidiMark {
    std::uint32_t track = 0;
    std::uint32_t tick = 0;
    std::string text;
};

struct MidiFile {
    int format = 0;
    std::uint32_t ppqn = 0;        // ticks per quarter note
    std::uint32_t length = 0;      // tick of the last end-of-track
    std::vector<MidiEvent> events; // all tracks merged, by tick, ties in track order
    std::vector<MidiMark> timeSigs;
};

enum class MidiError { None, Truncated, NotMidi, Unsupported, Malformed, TooLarge };

// Largest file the reader accepts; style files are a few kilobytes.
constexpr std::size_t MaxMidiFileBytes = 1u << 20;

// Reads `size` bytes at `data`. On failure returns false, fills `error` and
// leaves `out` empty.
bool ReadMidiFile(const std::uint8_t* data, std::size_t size, MidiFile& out, MidiError& error);

// Reads the file at `path` (UTF-8); NotMidi when it cannot be opened.
bool ReadMidiFilePath(const std::string& path, MidiFile& out, MidiError& error, bool& openFailed);

} // namespace bw::audio
