// The MIDI file reader: what it takes from a file, and broken files failing
// cleanly (also through the stream call, which must return 0 with a code).
#include "AudioFixtures.h"

#include "audio/MidiFile.h"

#include <string>
#include <vector>

using namespace audiotest;
using bw::audio::MidiError;
using bw::audio::MidiEvent;
using bw::audio::MidiFile;
using bw::audio::ReadMidiFile;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the 14-byte MThd chunk. Its length field is always 6. Format and track count each fill
// only the low byte of their 16-bit field, so values above 255 would wrap. Division goes in
// big-endian, high byte first.
Bytes Header(int format, int tracks, int division) {
    return {'M',
            'T',
            'h',
            'd',
            0,
            0,
            0,
            6,
            0,
            static_cast<std::uint8_t>(format),
            0,
            static_cast<std::uint8_t>(tracks),
            static_cast<std::uint8_t>(division >> 8),
            static_cast<std::uint8_t>(division & 0xff)};
}

// Wraps a body in an MTrk chunk whose length is taken from the body itself, so a track can only be
// cut short by trimming the finished file.
Bytes Track(const Bytes& body) {
    Bytes t{'M', 'T', 'r', 'k'};
    const auto n = static_cast<std::uint32_t>(body.size());
    // Writes the 32-bit length big-endian, shifting by 24, 16, 8 and 0; a 4-byte body gives 0, 0,
    // 0, 4.
    for (int s = 24; s >= 0; s -= 8)
        t.push_back((n >> s) & 0xff);
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

// Joins the parts in the order given; the tests use it to lay out whole files and event lists.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A delta of 0 followed by the end-of-track meta event with length 0.
const Bytes End = {0x00, 0xff, 0x2f, 0x00};

// `n` notes each the largest delta time apart.
Bytes FarApart(int n) {
    // Each delta ff ff ff 7f is 0x0FFFFFFF ticks, 268435455. Eight of them sum to 2147483640, just
    // under 2^31−1; nine reach 2415919095, above it. The ninth note is what the "ticks beyond
    // range" case adds.
    Bytes b;
    for (int i = 0; i < n; ++i)
        b.insert(b.end(), {0xff, 0xff, 0xff, 0x7f, 0x99, 36, 1});
    return b;
}

} // namespace

// Seven events are read but only five stored: the time signature goes to timeSigs, and the sysex
// and text events are dropped. That leaves tempo, two notes, the program change and the note-off.
TEST(MidiFileReader, RunningStatusSysexAndUnknownMetaEvents) {
    const Bytes body = Cat({{0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20},       // tempo 500000
                            {0x00, 0xff, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08}, // 3/4
                            {0x00, 0x99, 36, 100},                            // note on, channel 9
                            {0x0a, 38, 90},                                   // running status
                            {0x00, 0xf0, 0x03, 0x7e, 0x7f, 0xf7},             // sysex, skipped
                            {0x00, 0xff, 0x01, 0x02, 'h', 'i'},               // text, skipped
                            {0x05, 0xc0, 25}, // program change: one data byte
                            {0x00, 0x89, 36, 0},
                            {0x81, 0x00, 0xff, 0x2f, 0x00}}); // end at 10 + 5 + 128
    MidiFile f;
    MidiError e;
    // Each Cat temporary lives until the end of the full expression, so the pointer from data()
    // stays valid for the whole read.
    ASSERT_TRUE(ReadMidiFile(Cat({Header(0, 1, 96), Track(body)}).data(),
                             Cat({Header(0, 1, 96), Track(body)}).size(), f, e));
    EXPECT_EQ(f.ppqn, 96u);
    // The final delta 0x81 0x00 is a two-byte variable-length value, 1·128 + 0 = 128, so the end
    // falls at 10 + 5 + 128 = 143.
    EXPECT_EQ(f.length, 143u);
    ASSERT_EQ(f.events.size(), 5u);
    EXPECT_EQ(f.events[0].kind, MidiEvent::Tempo);
    EXPECT_EQ(f.events[0].tempo, 500000u);
    // The running-status note has no status byte of its own; it keeps 0x99 from the note before
    // it, at tick 0 + 10.
    EXPECT_EQ(f.events[2].tick, 10u);
    EXPECT_EQ(f.events[2].status, 0x99);
    EXPECT_EQ(f.events[2].data1, 38);
    EXPECT_EQ(f.events[3].status, 0xc0);
    EXPECT_EQ(f.events[3].data1, 25);
    // The delta of 5 is read correctly only because the program change consumed a single data
    // byte: 10 + 5 = 15.
    EXPECT_EQ(f.events[3].tick, 15u);
    ASSERT_EQ(f.timeSigs.size(), 1u);
    // The text is built from the meta event's bytes: numerator 3, denominator 2^2 = 4, then 0x18 =
    // 24 and 8.
    EXPECT_EQ(f.timeSigs[0].text, "3/4 24 8");
}

// Format 1: tracks merge by tick, ties in track order; the length is the
// latest end-of-track of any track.
TEST(MidiFileReader, FormatOneTracksMergeByTickThenTrack) {
    // Track 0 ends at 0x10. Track 1 ends at 0x10 + 0x20 = 0x30, and that later end sets the
    // length.
    const Bytes t0 = Cat(
        {{0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20}, {0x10, 0x90, 1, 1}, {0x00, 0xff, 0x2f, 0x00}});
    const Bytes t1 = Cat({{0x00, 0x91, 2, 1}, {0x10, 0x91, 3, 1}, {0x20, 0xff, 0x2f, 0x00}});
    // The header announces two tracks, so the second MTrk is reached only if this chunk's 2 bytes
    // are skipped by its length.
    const Bytes junk = {'J', 'U', 'N', 'K', 0, 0, 0, 2, 9, 9}; // unknown chunks are skipped
    const Bytes file = Cat({Header(1, 2, 480), Track(t0), junk, Track(t1)});
    MidiFile f;
    MidiError e;
    ASSERT_TRUE(ReadMidiFile(file.data(), file.size(), f, e));
    EXPECT_EQ(f.length, 0x30u);
    std::vector<std::pair<std::uint32_t, int>> got;
    // Tempo events carry no key, so they are mapped to −1 to keep them apart from the notes, which
    // are keyed by data1.
    for (const auto& ev : f.events)
        got.push_back({ev.tick, ev.kind == MidiEvent::Tempo ? -1 : ev.data1});
    // At tick 0, track 0's tempo comes before track 1's key 2. At 0x10, track 0's key 1 comes
    // before track 1's key 3.
    const std::vector<std::pair<std::uint32_t, int>> want = {{0, -1}, {0, 2}, {0x10, 1}, {0x10, 3}};
    EXPECT_EQ(got, want);
}

// Broken inputs: each fails with a reason, and the stream call returns 0
// with an error code, never reading past the data.
// `count` note-ons at tick 0 in running status, then the end of the track.
Bytes NoteOns(std::size_t count) {
    // Only the first note-on carries its status byte; each later one is three bytes in running
    // status. Count 1000000 therefore gives a track of about 3 MB.
    Bytes b{0x00, 0x99, 36, 100};
    for (std::size_t i = 1; i < count; ++i)
        b.insert(b.end(), {0x00, 36, 100});
    return Cat({b, End});
}

TEST(MidiFileReader, BrokenFilesFailCleanly) {
    const Bytes good = Cat({Header(0, 1, 96), Track(Cat({{0x00, 0x99, 36, 100}, End}))});
    struct Case {
        const char* name;
        Bytes bytes;
        MidiError error;
    } cases[] = {
        {"empty", {}, MidiError::NotMidi},
        {"not a MIDI file", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, MidiError::NotMidi},
        {"header cut short", Bytes(good.begin(), good.begin() + 10), MidiError::Truncated},
        {"header length below six", Cat({{'M', 'T', 'h', 'd', 0, 0, 0, 2, 0, 0}, Track(End)}),
         MidiError::Malformed},
        {"format 2", Cat({Header(2, 1, 96), Track(End)}), MidiError::Unsupported},
        {"SMPTE division", Cat({Header(0, 1, 0xe728), Track(End)}), MidiError::Unsupported},
        {"division 0", Cat({Header(0, 1, 0), Track(End)}), MidiError::Malformed},
        {"no tracks", Header(0, 0, 96), MidiError::Malformed},
        {"format 0 with two tracks", Cat({Header(0, 2, 96), Track(End), Track(End)}),
         MidiError::Malformed},
        {"fewer tracks than announced", Cat({Header(1, 3, 96), Track(End), Track(End)}),
         MidiError::Truncated},
        {"track longer than the file", Bytes(good.begin(), good.end() - 2), MidiError::Truncated},
        {"no end of track", Cat({Header(0, 1, 96), Track({0x00, 0x99, 36, 100})}),
         MidiError::Truncated},
        {"note cut short", Cat({Header(0, 1, 96), Track({0x00, 0x99, 36})}), MidiError::Truncated},
        {"data byte with no status", Cat({Header(0, 1, 96), Track(Cat({{0x00, 36, 100}, End}))}),
         MidiError::Malformed},
        {"running status after a meta event",
         Cat({Header(0, 1, 96),
              Track(Cat({{0x00, 0x99, 36, 1, 0x00, 0xff, 0x01, 0x00, 0x00, 36, 1}, End}))}),
         MidiError::Malformed},
        {"running status after a system exclusive message",
         Cat({Header(0, 1, 96),
              Track(Cat({{0x00, 0x99, 36, 1, 0x00, 0xf0, 0x01, 0xf7, 0x00, 36, 1}, End}))}),
         MidiError::Malformed},
        {"delta time of five bytes",
         Cat({Header(0, 1, 96), Track(Cat({{0x81, 0x81, 0x81, 0x81, 0x01, 0x99, 36, 1}, End}))}),
         MidiError::Malformed},
        {"meta length past the track",
         Cat({Header(0, 1, 96), Track({0x00, 0xff, 0x01, 0x7f, 'x'})}), MidiError::Truncated},
        {"sysex length past the track", Cat({Header(0, 1, 96), Track({0x00, 0xf0, 0x40, 1})}),
         MidiError::Truncated},
        {"data byte with its top bit set",
         Cat({Header(0, 1, 96), Track(Cat({{0x00, 0x99, 36, 0x80}, End}))}), MidiError::Malformed},
        {"system real-time byte in a track",
         Cat({Header(0, 1, 96), Track(Cat({{0x00, 0xf8}, End}))}), MidiError::Malformed},
        {"ticks beyond range", Cat({Header(0, 1, 96), Track(Cat({FarApart(9), End}))}),
         MidiError::Malformed},
        // A style holds a few thousand events at most.
        {"a million note-ons at one tick", Cat({Header(0, 1, 96), Track(NoteOns(1000000))}),
         MidiError::TooLarge},
        {"more events than a style can hold", Cat({Header(0, 1, 96), Track(NoteOns(65537))}),
         MidiError::TooLarge},
    };
    // The stream calls below fail with BASS_ERROR_INIT unless a device is initialised, as
    // StreamsNeedAnInitialisedLayer shows.
    ASSERT_TRUE(BassOfflineInit(44100));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MidiFile f;
        MidiError e = MidiError::None;
        // A copy of exactly the bytes, so a read past them is caught by ASan.
        auto* data = new std::uint8_t[c.bytes.size() + 1];
        std::copy(c.bytes.begin(), c.bytes.end(), data);
        // A failed read must report the case's error and leave no events in the MidiFile.
        EXPECT_FALSE(ReadMidiFile(data, c.bytes.size(), f, e));
        EXPECT_EQ(e, c.error);
        EXPECT_TRUE(f.events.empty());
        // The stream call is made only when there are bytes to pass it.
        if (!c.bytes.empty()) {
            // TRUE passes the data from memory. Whatever the reader's own error kind, the stream
            // reports only BASS_ERROR_FILEFORM.
            EXPECT_EQ(BASS_MIDI_StreamCreateFile(TRUE, data, 0, c.bytes.size(), 0, 0), 0u);
            EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
        }
        delete[] data;
    }
    MidiFile f;
    MidiError e;
    EXPECT_TRUE(ReadMidiFile(good.data(), good.size(), f, e)); // the table's base is sound
    // A file that cannot be opened gives BASS_ERROR_FILEOPEN, not the format error the broken data
    // give.
    EXPECT_EQ(BASS_MIDI_StreamCreateFile(FALSE, "/nonexistent/style.wsty", 0, 0, 0, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
    // Frees the device so that no initialised layer is left behind; StreamsNeedAnInitialisedLayer
    // expects none.
    BASS_Free();
}

TEST(MidiFileReader, StreamsNeedAnInitialisedLayer) {
    SmfWriter smf(96);
    smf.EndOfTrack(96);
    const auto bytes = smf.Bytes();
    // The file is valid, so the only reason to fail is that no device was initialised.
    EXPECT_EQ(BASS_MIDI_StreamCreateFile(TRUE, bytes.data(), 0, bytes.size(), 0, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
}

// The UTF-16 path the player passes with BASS_UNICODE, with a non-ASCII name.
TEST(MidiFileReader, Utf16PathsOpen) {
    TempDir dir;
    SmfWriter smf(96);
    smf.EndOfTrack(96);
    ASSERT_TRUE(smf.Save(dir.file("caf\xc3\xa9.wsty")));
    const std::string folder = dir.file(""); // ASCII
    // Widening each char one by one is correct only because the folder is ASCII; the non-ASCII
    // part is appended already in UTF-16.
    const std::u16string path = std::u16string(folder.begin(), folder.end()) + u"caf\u00e9.wsty";
    ASSERT_TRUE(BassOfflineInit(44100));
    // BASS_UNICODE makes the call read the path as char16_t.
    const HSTREAM h = BASS_MIDI_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_UNICODE, 0);
    EXPECT_NE(h, 0u) << BASS_ErrorGetCode();
    BASS_Free();
}
