// The MIDI file writer behind the style files and many test fixtures, read
// back with the audio layer's reader.
#include "audio/MidiFile.h"
#include "audio/SmfWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

// Serialises the writer with Bytes() and parses the result with the audio layer's reader; a failed
// parse fails the test and prints the error code, but the MidiFile is still returned.
bw::audio::MidiFile Read(const SmfWriter& smf) {
    const std::vector<std::uint8_t> bytes = smf.Bytes();
    bw::audio::MidiFile mf;
    bw::audio::MidiError error = bw::audio::MidiError::None;
    EXPECT_TRUE(bw::audio::ReadMidiFile(bytes.data(), bytes.size(), mf, error)) << int(error);
    return mf;
}

// A channel event cut down to tick, status and two data bytes; the defaulted == lets whole event
// lists be compared in one EXPECT_EQ.
struct Ev {
    std::uint32_t tick;
    int status, d1, d2;
    bool operator==(const Ev&) const = default;
};

// Keeps only channel events, in the order the reader gives them, so tempo and meta events stay out
// of the expectations.
std::vector<Ev> Channel(const bw::audio::MidiFile& mf) {
    std::vector<Ev> out;
    for (const auto& e : mf.events)
        if (e.kind == bw::audio::MidiEvent::Channel)
            out.push_back({e.tick, e.status, e.data1, e.data2});
    return out;
}

} // namespace

TEST(SmfWriter, WritesHeaderMetaAndEventsInTickOrder) {
    SmfWriter smf(96);
    smf.TimeSignature(0, 8, 4);
    smf.Tempo(0, 120.0);
    smf.ControlChange(0, 1, 7, 0);
    smf.ProgramChange(0, 0, 25);
    smf.Note(96, 96, 9, 38, 90); // added before an earlier note
    smf.Note(0, 96, 9, 36, 100); // its note-off meets the next note-on at 96
    smf.EndOfTrack(384);

    const auto mf = Read(smf);
    EXPECT_EQ(mf.format, 0);
    EXPECT_EQ(mf.ppqn, 96u);
    EXPECT_EQ(mf.length, 384u);
    ASSERT_EQ(mf.timeSigs.size(), 1u);
    EXPECT_EQ(mf.timeSigs[0].text, "8/4 24 8");
    ASSERT_FALSE(mf.events.empty());
    EXPECT_EQ(mf.events[0].kind, bw::audio::MidiEvent::Tempo);
    // A tempo of 120 beats a minute is written as 60,000,000 / 120 = 500000 microseconds per
    // quarter note.
    EXPECT_EQ(mf.events[0].tempo, 500000u);
    // Note(0, 96, ...) gives an on at 0 and an off at 96, and Note(96, 96, ...) gives an on at 96
    // and an off at 192. At the shared tick 96 the note-off comes before the note-on, and the
    // writer stores each off as status 0x89 with velocity 0.
    const std::vector<Ev> expected{{0, 0xB1, 7, 0},   {0, 0xC0, 25, 0},   {0, 0x99, 36, 100},
                                   {96, 0x89, 36, 0}, {96, 0x99, 38, 90}, {192, 0x89, 38, 0}};
    EXPECT_EQ(Channel(mf), expected);
}

TEST(SmfWriter, EndOfTrackCutsLaterEventsAndDefaultsToTheLastEvent) {
    struct Case {
        bool setEnd;
        std::uint32_t end;
        std::uint32_t expectedLength;
        std::size_t expectedEvents;
    };
    // The notes make an on at 50, an off at 150, an on at 200 and an off at 210, so an end at 100
    // keeps only the first event.
    const Case cases[] = {
        {true, 100, 100, 1},         // the note-off at 150 and the note at 200 are dropped
        {true, 1000000, 1000000, 4}, // a long delta needs a multi-byte length
        {false, 0, 210, 4},          // no end given: the track ends at its last event
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        SmfWriter smf(480);
        smf.Note(50, 100, 0, 42, 80);
        smf.Note(200, 10, 0, 42, 80);
        if (c.setEnd) smf.EndOfTrack(c.end);
        const auto mf = Read(smf);
        EXPECT_EQ(mf.length, c.expectedLength);
        EXPECT_EQ(Channel(mf).size(), c.expectedEvents);
    }
}

TEST(SmfWriter, FormatOneWritesEveryTrackAndSaveReportsFailure) {
    SmfWriter smf(120, 1);
    const int drums = smf.AddTrack();
    // AddTrack returns 1, so the writer already holds track 0 when built with format 1.
    EXPECT_EQ(drums, 1);
    smf.Tempo(0, 90.0);
    smf.Note(0, 60, 9, 36, 100, drums);
    smf.EndOfTrack(240, drums);
    const auto mf = Read(smf);
    EXPECT_EQ(mf.format, 1);
    EXPECT_EQ(mf.length, 240u);
    EXPECT_EQ(Channel(mf).size(), 2u);

    // The folder is removed first, so Save must report false instead of creating it.
    const auto dir = std::filesystem::temp_directory_path() / "bw_smfwriter_no_such_folder";
    std::filesystem::remove_all(dir);
    EXPECT_FALSE(smf.Save((dir / "x.mid").string()));
}
