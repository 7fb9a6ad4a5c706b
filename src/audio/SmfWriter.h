// A small standard MIDI file writer: the style generator writes the shipped
// style files with it, and tests write their fixtures with it.
//
//   SmfWriter smf(480);                     // format 0, 480 ticks per beat
//   smf.TimeSignature(0, 4, 4);
//   smf.Tempo(0, 120.0);
//   smf.ProgramChange(0, 0, 16);            // channel 0, program 16
//   smf.Note(0, 240, 0, 36, 100);           // tick, length, channel, key, velocity
//   smf.EndOfTrack(4 * 480);
//   smf.Save("groove.wsty");                // or smf.Bytes()
//
// Format 1: SmfWriter smf(480, 1); int t = smf.AddTrack(); then pass t as the
// last argument of each call. Track 0 always exists.
//
// Events may be added in any order; each track is written sorted by tick.
// At one tick, note-offs come first, then the other events in the order they
// were added (so a note ending where the next one starts never cuts it).
// Channels are 0..15, data bytes 0..127; out-of-range values are masked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SmfWriter {
public:
    explicit SmfWriter(int division, int format = 0);

    // A new track (format 1); returns its index. Track 0 exists from the start.
    int AddTrack();
    int TrackCount() const { return static_cast<int>(tracks_.size()); }

    // Meta events. Tempo in beats (quarter notes of the division) per minute.
    void Tempo(std::uint32_t tick, double bpm, int track = 0);
    void TempoMicros(std::uint32_t tick, std::uint32_t microsPerBeat, int track = 0);
    // denominator is the note value (4, 8, ...), written as its power of two.
    void TimeSignature(std::uint32_t tick, int numerator, int denominator, int track = 0);
    void Text(std::uint32_t tick, int metaType, const std::string& text, int track = 0);

    // Channel events.
    void ProgramChange(std::uint32_t tick, int channel, int program, int track = 0);
    void ControlChange(std::uint32_t tick, int channel, int controller, int value, int track = 0);
    void NoteOn(std::uint32_t tick, int channel, int key, int velocity, int track = 0);
    void NoteOff(std::uint32_t tick, int channel, int key, int velocity = 0, int track = 0);
    // A note-on at tick and its note-off at tick + length.
    void Note(std::uint32_t tick, std::uint32_t length, int channel, int key, int velocity,
              int track = 0);

    // Any bytes written as given after the delta time (sysex, odd fixtures).
    void Raw(std::uint32_t tick, std::vector<std::uint8_t> bytes, int track = 0);

    // The end-of-track event at exactly this tick. Events added later than
    // it are dropped. Without a call the track ends at its last event.
    void EndOfTrack(std::uint32_t tick, int track = 0);

    std::vector<std::uint8_t> Bytes() const;
    // Writes the file whole; false when it cannot be written.
    bool Save(const std::string& path) const;

private:
    struct Event {
        std::uint32_t tick;
        int rank; // 0 note-off, 1 anything else: the order at one tick
        std::uint32_t seq;
        std::vector<std::uint8_t> bytes;
    };
    struct Track {
        std::vector<Event> events;
        bool hasEnd = false;
        std::uint32_t endTick = 0;
    };
    void Add(int track, std::uint32_t tick, int rank, std::vector<std::uint8_t> bytes);
    Track& At(int track);

    int division_;
    int format_;
    std::uint32_t seq_ = 0;
    std::vector<Track> tracks_;
};
