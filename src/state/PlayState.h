// The playback and selection state shared by the player and the windows.
//
// Three threads touch it with no lock: the interface thread, the mixing
// thread (mixtime callbacks) and the heard-position thread (the other
// callbacks). Every flag, counter, handle and float is therefore atomic, and
// every text a SharedText. Relaxed order is enough for single values: a
// request is set on one side and cleared on the other, and a press that
// coincides with the clearing may be taken or lost, nothing else.
//
// The variables are grouped by the module that owns them: midiengine (the
// player), MainW (requests, counters, tempo, the current style) and utility
// (what the style window picked, the attached file). MainW's share lives here
// rather than in the window so that the core stays free of Qt.
#pragma once

#include "audio/bass.h"
#include "state/SharedText.h"

#include <array>
#include <atomic>
#include <cstdint>

// --- midiengine: audio handles -------------------------------------------
extern std::atomic<HSTREAM> MidiStream;   // stream of the current style
extern std::atomic<HSOUNDFONT> SoundFont; // drum sound font in use
extern BASS_MIDI_FONT FontSpec;           // written only while no stream plays

// --- midiengine: pattern and part state ----------------------------------
constexpr int PartChannels = 11; // PartOn[0..10]
constexpr int GroupCount = 8;    // GroupMute[0..7]; 7 is a spare kept for user entries

extern std::atomic<std::int32_t> PatternBeats;   // beats in one pass; 4 when unreadable
extern std::atomic<std::uint32_t> PatternBeats2; // copy for the click rule
extern std::array<std::atomic<bool>, PartChannels> PartOn;
extern std::array<std::atomic<bool>, GroupCount> GroupMute;
extern std::atomic<bool> KeepMutes;
extern std::atomic<bool> ClickOn;

// --- midiengine: counters and options ------------------------------------
extern std::atomic<std::int32_t> AccelCount;
extern std::atomic<std::int32_t> AccelStep; // bpm per trainer step (option)
extern std::atomic<std::int32_t> AccelBars; // passes between trainer steps (option)
extern std::atomic<std::int32_t> BufferLen; // output buffer in ms (option)
extern std::atomic<std::int32_t> MixLevel;  // drum channel level in percent
extern const std::int32_t FadeStep;         // mix-level change per fade tick

// --- MainW: pattern state --------------------------------------------------
extern std::atomic<bool> LongPattern;
extern SharedText FileTimeSig;            // "8/4 " or "N/D"
extern SharedText TimeSignature;          // as the catalogue gives it, "4/4" at start
extern std::atomic<std::int32_t> CurPart; // 0 standard, 1 variation
extern std::atomic<bool> PercOn;
extern SharedText KitName; // "-" at start

// --- MainW: requests -------------------------------------------------------
extern std::atomic<bool> FillRequest;
extern std::atomic<bool> VarRequest;
extern std::atomic<bool> IntroRequest;
extern std::atomic<bool> EndRequest;
extern std::atomic<bool> PercChanged;
extern std::atomic<bool> FillArmed;
extern std::atomic<bool> SwitchRequested;
extern std::atomic<bool> SwitchAtEnd;
extern std::atomic<bool> RewindRequest;

// --- MainW: counters, tempo, trainer, fade ---------------------------------
extern std::atomic<bool> BeatFlag;
extern std::atomic<std::uint32_t> BeatInPattern; // 1 = first beat of the pass
extern std::atomic<std::uint32_t> BeatInBar;     // 1 = first beat of the bar
extern std::atomic<std::uint32_t> Tempo;         // beats per minute
extern std::atomic<bool> TempoLock;
extern std::atomic<float> AccelDir; // +1 faster, -1 slower, 0 off
extern std::atomic<float> FadeDir;  // +1 fade-in, -1 fade-out, 0 none

// --- MainW: current style --------------------------------------------------
extern std::atomic<std::int32_t> CurBank;
extern std::atomic<std::int32_t> CurLoc;
extern SharedText StyleName;
extern std::atomic<std::uint32_t> StylePpqn;

// --- utility: selection state ------------------------------------------------
enum EnumEditMode { drumparts, othermodes };

extern std::atomic<std::int32_t> SelectedBank; // 0..15 catalogue, 255..258 user banks
extern std::uint8_t PendingLoc;                // interface thread only
extern std::atomic<std::int32_t> UserSlot;     // -1 after a catalogue pick
extern SharedText ExtraFile;
extern SharedText ShownExtraFile;
extern EnumEditMode EditMode; // interface thread only

// Puts every variable back to its start value (program start, and tests).
void ResetPlayState();
