/*
 * Parses a Standard MIDI file held in memory into one tick-ordered event list, plus time
 * signatures kept as text marks. ReadMidiFile checks the header and walks the chunks. It hands
 * each track body to ReadTrack through its own bounded Reader, then stable-sorts everything that
 * was collected. ReadMidiFilePath reads a regular file into memory under the same size cap before
 * calling ReadMidiFile. Any failure empties the output and reports a MidiError.
 */
#include "audio/MidiFile.h"

#include "files/RegularFile.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace bw::audio {
namespace {

// Bounds that keep a hostile file from costing more than a style ever needs:
// a style's parts together hold a few thousand events.
constexpr std::size_t MaxEvents = 1u << 16;
// Ticks are summed in 64 bits and checked against this after each delta, so the narrowing to
// uint32 later never wraps.
constexpr std::uint32_t MaxTick = 0x7fffffffu;

// A cursor over a byte range that never reads past its end.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
    bool u8(std::uint8_t& v) {
        if (p_ == end_) return false;
        v = *p_++;
        return true;
    }
    bool peek(std::uint8_t& v) const {
        if (p_ == end_) return false;
        v = *p_;
        return true;
    }
    // Big-endian read: bytes 0x01 0x2c with `bytes` of 2 give 300. When too few bytes are left it
    // fails before consuming any.
    bool be(int bytes, std::uint32_t& v) {
        if (left() < static_cast<std::size_t>(bytes)) return false;
        v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | *p_++;
        return true;
    }
    // Variable-length quantity: at most four bytes, as the file format allows.
    bool vlq(std::uint32_t& v) {
        // Seven bits per byte, high bit set meaning more follow: 0x81 0x00 gives 128. A fourth
        // byte that still has its high bit set fails, which caps the value at 28 bits.
        v = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t b;
            if (!u8(b)) return false;
            v = (v << 7) | (b & 0x7f);
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    bool skip(std::size_t n) {
        if (left() < n) return false;
        p_ += n;
        return true;
    }
    const std::uint8_t* here() const { return p_; }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// Keeps the source track beside each event so that the merged sort can break equal ticks by track.
struct Tagged {
    MidiEvent ev;
    std::uint32_t track;
};

// Reads one track chunk's body. Returns None or the reason it failed.
MidiError ReadTrack(Reader r, std::uint32_t track, std::vector<Tagged>& events,
                    std::vector<MidiMark>& marks, std::uint32_t& endTick) {
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    for (;;) {
        std::uint32_t delta;
        // Fails as Malformed only if bytes remain after four continuation bytes. Otherwise the
        // body ran out, including when it ends without an end-of-track event.
        if (!r.vlq(delta)) return r.left() ? MidiError::Malformed : MidiError::Truncated;
        tick += delta;
        if (tick > MaxTick) return MidiError::Malformed;
        std::uint8_t status;
        if (!r.peek(status)) return MidiError::Truncated;
        // Peeked rather than read: under running status this byte is the first data byte and must
        // stay unread.
        if (status & 0x80) {
            r.u8(status);
        } else {
            if (!running) return MidiError::Malformed; // data byte with no status before it
            status = running;
        }
        const auto t = static_cast<std::uint32_t>(tick);
        if (status < 0xf0) {
            running = status;
            // Program change (0xC0) and channel pressure (0xD0) carry one data byte; every other
            // channel message carries two.
            const bool oneByte = (status & 0xf0) == 0xc0 || (status & 0xf0) == 0xd0;
            std::uint8_t d1 = 0, d2 = 0;
            if (!r.u8(d1) || (!oneByte && !r.u8(d2))) return MidiError::Truncated;
            // Data bytes must have their high bit clear; d2 stays 0 for one-byte messages, so it
            // passes this test.
            if ((d1 | d2) & 0x80) return MidiError::Malformed;
            if (events.size() >= MaxEvents) return MidiError::TooLarge;
            MidiEvent ev;
            ev.tick = t;
            ev.kind = MidiEvent::Channel;
            ev.status = status;
            ev.data1 = d1;
            ev.data2 = d2;
            events.push_back({ev, track});
        } else if (status == 0xf0 || status == 0xf7) {
            running = 0; // system exclusive: skipped, and it ends running status
            std::uint32_t len;
            if (!r.vlq(len)) return MidiError::Truncated;
            if (!r.skip(len)) return MidiError::Truncated;
        } else if (status == 0xff) {
            running = 0;
            std::uint8_t type;
            std::uint32_t len;
            if (!r.u8(type) || !r.vlq(len)) return MidiError::Truncated;
            if (r.left() < len) return MidiError::Truncated;
            const std::uint8_t* d = r.here();
            // End-of-track stops the track here; any bytes after it in the chunk are ignored.
            if (type == 0x2f) {
                endTick = t;
                return MidiError::None;
            }
            if (type == 0x51 && len >= 3) {
                if (events.size() >= MaxEvents) return MidiError::TooLarge;
                MidiEvent ev;
                ev.tick = t;
                ev.kind = MidiEvent::Tempo;
                ev.tempo = (std::uint32_t{d[0]} << 16) | (std::uint32_t{d[1]} << 8) | d[2];
                events.push_back({ev, track});
            } else if (type == 0x58 && len >= 2) {
                const unsigned num = d[0];
                // The denominator is stored as a power of two: 2 gives 4, 3 gives 8. Exponents of
                // 31 and above give 0 rather than an out-of-range shift. Clocks and 32nds default
                // to 24 and 8 when the event is shorter.
                const unsigned den = d[1] < 31 ? 1u << d[1] : 0u;
                const unsigned clocks = len >= 3 ? d[2] : 24;
                const unsigned n32 = len >= 4 ? d[3] : 8;
                char text[48];
                std::snprintf(text, sizeof text, "%u/%u %u %u", num, den, clocks, n32);
                // Beyond 4096 marks the rest are dropped without failing the file.
                if (marks.size() < 4096) marks.push_back({track, t, text});
            }
            r.skip(len);
        } else {
            return MidiError::Malformed; // real-time and common messages have no place in a file
        }
    }
}

} // namespace

bool ReadMidiFile(const std::uint8_t* data, std::size_t size, MidiFile& out, MidiError& error) {
    out = MidiFile{};
    error = MidiError::None;
    auto fail = [&](MidiError e) {
        out = MidiFile{};
        error = e;
        return false;
    };
    if (!data || size == 0) return fail(MidiError::NotMidi);
    if (size > MaxMidiFileBytes) return fail(MidiError::TooLarge);
    Reader r(data, size);
    std::uint32_t id, len, format, ntracks, division;
    if (!r.be(4, id)) return fail(MidiError::NotMidi);
    if (id != 0x4d546864) return fail(MidiError::NotMidi); // "MThd"
    if (!r.be(4, len) || !r.be(2, format) || !r.be(2, ntracks) || !r.be(2, division))
        return fail(MidiError::Truncated);
    if (len < 6) return fail(MidiError::Malformed);
    // A header longer than six bytes is accepted and its extra bytes skipped.
    if (!r.skip(len - 6)) return fail(MidiError::Truncated);
    if (format > 1) return fail(MidiError::Unsupported);
    if (division & 0x8000) return fail(MidiError::Unsupported); // SMPTE time
    if (division == 0 || ntracks == 0) return fail(MidiError::Malformed);
    if (format == 0 && ntracks != 1) return fail(MidiError::Malformed);

    std::vector<Tagged> events;
    std::vector<MidiMark> marks;
    std::uint32_t length = 0;
    std::uint32_t found = 0;
    // Only MTrk chunks count toward `found`, so the loop needs `ntracks` of them. Unknown chunks
    // in between are stepped over, and running out of data first gives Truncated.
    while (found < ntracks) {
        if (!r.be(4, id) || !r.be(4, len)) return fail(MidiError::Truncated);
        if (r.left() < len) return fail(MidiError::Truncated);
        const std::uint8_t* body = r.here();
        r.skip(len);
        if (id != 0x4d54726b) continue; // not "MTrk": an unknown chunk, skipped
        std::uint32_t endTick = 0;
        const MidiError e = ReadTrack(Reader(body, len), found, events, marks, endTick);
        if (e != MidiError::None) return fail(e);
        length = std::max(length, endTick);
        ++found;
    }
    // Stable, so events at one tick in one track keep their file order. Across tracks, a lower
    // track index goes first.
    std::stable_sort(events.begin(), events.end(), [](const Tagged& a, const Tagged& b) {
        return a.ev.tick != b.ev.tick ? a.ev.tick < b.ev.tick : a.track < b.track;
    });
    std::stable_sort(marks.begin(), marks.end(), [](const MidiMark& a, const MidiMark& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
    });
    out.format = static_cast<int>(format);
    // Bit 15 was rejected above, so `division` is ticks per quarter note.
    out.ppqn = division;
    out.length = length;
    out.events.reserve(events.size());
    for (const auto& t : events)
        out.events.push_back(t.ev);
    out.timeSigs = std::move(marks);
    return true;
}

bool ReadMidiFilePath(const std::string& path, MidiFile& out, MidiError& error, bool& openFailed) {
    openFailed = false;
    // Only a regular file: a pipe in place of a style file must not block the load.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(OpenRegularFileStream(path), std::fclose);
    if (!f) {
        openFailed = true;
        error = MidiError::NotMidi;
        out = MidiFile{};
        return false;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[65536];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
        // fread returns 0 both at end of file and on a read error. Either way the loop ends and
        // the bytes gathered so far are parsed.
        if (n == 0) break;
        // Checked before appending, so the buffer never exceeds MaxMidiFileBytes. A file of
        // exactly that size is accepted.
        if (bytes.size() + n > MaxMidiFileBytes) {
            error = MidiError::TooLarge;
            out = MidiFile{};
            return false;
        }
        bytes.insert(bytes.end(), buf, buf + n);
    }
    return ReadMidiFile(bytes.data(), bytes.size(), out, error);
}

} // namespace bw::audio
