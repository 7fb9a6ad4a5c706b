// SoundFont 2 files as plain data: presets, instruments, their zones with
// generators and modulators, and the sample headers, read from a file and
// written back. Sample points are read on demand, since a whole General MIDI
// font holds far more than a drum font needs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace drumfont {

// Generator numbers this tool reads or sets.
enum Gen : std::uint16_t {
    GenReverbSend = 16,
    GenPan = 17,
    GenInitialAttenuation = 48,
    GenInstrument = 41,
    GenKeyRange = 43,
    GenVelRange = 44,
    GenCoarseTune = 51,
    GenSampleId = 53,
    GenScaleTuning = 56,
    GenExclusiveClass = 57,
    GenOverridingRootKey = 58,
    GenCount = 61,
};

struct Generator {
    std::uint16_t oper = 0;
    std::int16_t amount = 0;
    bool operator==(const Generator&) const = default;
};

struct Modulator {
    std::uint16_t source = 0;
    std::uint16_t dest = 0;
    std::int16_t amount = 0;
    std::uint16_t amountSource = 0;
    std::uint16_t transform = 0;
    bool operator==(const Modulator&) const = default;
    // Two modulators are the same one (the later replaces the earlier) when
    // all but the amount match.
    bool SameAs(const Modulator& o) const {
        return source == o.source && dest == o.dest && amountSource == o.amountSource &&
               transform == o.transform;
    }
};

struct Zone {
    std::vector<Generator> gens;
    std::vector<Modulator> mods;
    bool operator==(const Zone&) const = default;
};

struct Instrument {
    std::string name;
    std::vector<Zone> zones;
};

struct Preset {
    std::string name;
    int program = 0;
    int bank = 0;
    std::vector<Zone> zones;
};

struct SampleHeader {
    std::string name;
    std::uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0;
    std::uint32_t rate = 44100;
    std::uint8_t pitch = 60;
    std::int8_t correction = 0;
    std::uint16_t link = 0;
    std::uint16_t type = 1; // 1 mono, 2 right, 4 left
};

struct SoundFont {
    std::string name;
    std::string copyright;
    std::string comment;
    std::vector<Preset> presets;
    std::vector<Instrument> instruments;
    std::vector<SampleHeader> samples;
    // Sample points: in memory for a font being written; for a font read
    // from a file, where they lie in it (see ReadPoints).
    std::vector<std::int16_t> points;
    std::string path;
    std::uint64_t pointsOffset = 0;
    std::uint64_t pointCount = 0;
};

// The value a generator has when no zone sets it.
std::int16_t GenDefault(std::uint16_t oper);

// Generators that only an instrument zone may set; a preset zone's value for
// them is ignored. All other generators of a preset zone add to the instrument's.
bool InstrumentOnly(std::uint16_t oper);

// Reads the structure of a SoundFont 2 file (no sample points); false with a
// message in `error` when the file cannot be read or is not a sound font.
bool ReadSoundFont(const std::string& path, SoundFont& out, std::string& error);

// Reads points [from, to) of a font read by ReadSoundFont.
bool ReadPoints(const SoundFont& font, std::uint64_t from, std::uint64_t to,
                std::vector<std::int16_t>& out, std::string& error);

// Writes a font whose points are in memory, through a temporary file that
// replaces `path` once whole. Zones are written as given (generators in
// their order, so keyRange first and sampleID or instrument last); every
// sample must lie inside `points`, and the zones must fit the format's
// 16-bit indices.
bool WriteSoundFont(const std::string& path, const SoundFont& font, std::string& error);

} // namespace drumfont
