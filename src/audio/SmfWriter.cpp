/*
 * Builds a standard MIDI file in memory. Each call appends an event's raw bytes to its track,
 * tagged with its tick, a rank and a sequence number shared by all tracks. Bytes sorts each track
 * by tick, then rank, then sequence. It writes the delta times as variable-length numbers and
 * closes each track with an end-of-track meta event. The header and each track length are written
 * big-endian, and Save puts the result on disk.
 */
#include "audio/SmfWriter.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace {

std::uint8_t Data(int v) {
    return static_cast<std::uint8_t>(v & 0x7F);
}
std::uint8_t Status(int kind, int channel) {
    return static_cast<std::uint8_t>(kind | (channel & 0x0F));
}

// Seven bits per byte, most significant group first, with the high bit set on all but the last
// byte; the groups are gathered low first and then emitted reversed. For 200: 0x48, then 0x81,
// written as 0x81 0x48. Five bytes cover 32 bits.
void PutVarLen(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::uint8_t buf[5];
    int n = 0;
    buf[n++] = static_cast<std::uint8_t>(value & 0x7F);
    while ((value >>= 7) != 0)
        buf[n++] = static_cast<std::uint8_t>(0x80 | (value & 0x7F));
    while (n > 0)
        out.push_back(buf[--n]);
}

// Writes the low `bytes` bytes of value, highest first: 480 in two bytes gives 0x01 0xE0.
void PutBE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

SmfWriter::SmfWriter(int division, int format) : division_(division), format_(format), tracks_(1) {}

int SmfWriter::AddTrack() {
    tracks_.emplace_back();
    return TrackCount() - 1;
}

SmfWriter::Track& SmfWriter::At(int track) {
    // A fixture that names a track it never added gets it, rather than a crash.
    while (track >= TrackCount())
        tracks_.emplace_back();
    // A negative index lands on track 0.
    return tracks_[static_cast<std::size_t>(std::max(track, 0))];
}

void SmfWriter::Add(int track, std::uint32_t tick, int rank, std::vector<std::uint8_t> bytes) {
    // seq_ rises across every track, so events with equal tick and rank keep the order they were
    // added in.
    At(track).events.push_back({tick, rank, seq_++, std::move(bytes)});
}

void SmfWriter::Tempo(std::uint32_t tick, double bpm, int track) {
    // The negated test also sends NaN to the default.
    if (!(bpm > 0.0)) bpm = 120.0;
    // Microseconds per quarter note: 120 bpm gives 60000000 / 120 = 500000.
    TempoMicros(tick, static_cast<std::uint32_t>(std::lround(60000000.0 / bpm)), track);
}

void SmfWriter::TempoMicros(std::uint32_t tick, std::uint32_t micros, int track) {
    // The tempo meta event holds three data bytes, so larger values are clamped to the 24-bit
    // maximum.
    micros = std::min<std::uint32_t>(micros, 0xFFFFFF);
    Add(track, tick, 1,
        {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(micros >> 16),
         static_cast<std::uint8_t>(micros >> 8), static_cast<std::uint8_t>(micros)});
}

void SmfWriter::TimeSignature(std::uint32_t tick, int numerator, int denominator, int track) {
    std::uint8_t power = 0;
    // The smallest power of two not below the denominator, capped at 7: 8 gives 3, and 6 rounds up
    // to 3 as well.
    while (power < 7 && (1 << power) < denominator)
        ++power;
    Add(track, tick, 1, {0xFF, 0x58, 0x04, static_cast<std::uint8_t>(numerator), power, 24, 8});
}

void SmfWriter::Text(std::uint32_t tick, int metaType, const std::string& text, int track) {
    std::vector<std::uint8_t> bytes{0xFF, Data(metaType)};
    // The meta event's length is a variable-length number, followed by the text's bytes.
    PutVarLen(bytes, static_cast<std::uint32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    Add(track, tick, 1, std::move(bytes));
}

void SmfWriter::ProgramChange(std::uint32_t tick, int channel, int program, int track) {
    Add(track, tick, 1, {Status(0xC0, channel), Data(program)});
}

void SmfWriter::ControlChange(std::uint32_t tick, int channel, int controller, int value,
                              int track) {
    Add(track, tick, 1, {Status(0xB0, channel), Data(controller), Data(value)});
}

void SmfWriter::NoteOn(std::uint32_t tick, int channel, int key, int velocity, int track) {
    Add(track, tick, 1, {Status(0x90, channel), Data(key), Data(velocity)});
}

void SmfWriter::NoteOff(std::uint32_t tick, int channel, int key, int velocity, int track) {
    Add(track, tick, 0, {Status(0x80, channel), Data(key), Data(velocity)});
}

void SmfWriter::Note(std::uint32_t tick, std::uint32_t length, int channel, int key, int velocity,
                     int track) {
    NoteOn(tick, channel, key, velocity, track);
    // The note-off has rank 0, so it sorts before a note-on added at the same tick.
    NoteOff(tick + length, channel, key, 0, track);
}

void SmfWriter::Raw(std::uint32_t tick, std::vector<std::uint8_t> bytes, int track) {
    Add(track, tick, 1, std::move(bytes));
}

void SmfWriter::EndOfTrack(std::uint32_t tick, int track) {
    Track& t = At(track);
    t.hasEnd = true;
    t.endTick = tick;
}

std::vector<std::uint8_t> SmfWriter::Bytes() const {
    std::vector<std::uint8_t> out{'M', 'T', 'h', 'd'};
    PutBE(out, 6, 4);
    PutBE(out, static_cast<std::uint32_t>(format_), 2);
    PutBE(out, static_cast<std::uint32_t>(tracks_.size()), 2);
    PutBE(out, static_cast<std::uint32_t>(division_) & 0xFFFF, 2);

    for (const Track& track : tracks_) {
        std::vector<const Event*> events;
        for (const Event& e : track.events)
            if (!track.hasEnd || e.tick <= track.endTick) events.push_back(&e);
        std::stable_sort(events.begin(), events.end(), [](const Event* a, const Event* b) {
            if (a->tick != b->tick) return a->tick < b->tick;
            if (a->rank != b->rank) return a->rank < b->rank;
            return a->seq < b->seq;
        });

        std::vector<std::uint8_t> body;
        std::uint32_t now = 0;
        for (const Event* e : events) {
            // Sorting makes each delta non-negative.
            PutVarLen(body, e->tick - now);
            now = e->tick;
            body.insert(body.end(), e->bytes.begin(), e->bytes.end());
        }
        const std::uint32_t end = track.hasEnd ? track.endTick : now;
        // With an end set, the filter keeps now at or below endTick.
        PutVarLen(body, end - now);
        body.insert(body.end(), {0xFF, 0x2F, 0x00});

        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        // The track length comes before the body, so the body is built in its own buffer first.
        PutBE(out, static_cast<std::uint32_t>(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

bool SmfWriter::Save(const std::string& path) const {
    const std::vector<std::uint8_t> bytes = Bytes();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    // After close, the stream state shows whether the write and flush succeeded.
    return static_cast<bool>(file);
}
