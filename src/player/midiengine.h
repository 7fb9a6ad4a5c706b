// The pattern player: audio set-up, the one looping style stream, and the
// synchronisation callbacks that switch parts at pattern boundaries, forward
// the selected part's notes to the drum channel, click the beats, count them
// for the display and run the tempo trainer.
//
// Threads: InitBass, CreateMidiStream and LoadStyleFile run on the interface
// thread, or on the heard-position thread when a style switch completes at a
// pattern end. The Sync* callbacks say which library thread runs them.
#pragma once

#include "audio/bass.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// --- constants ---------------------------------------------------------------
constexpr DWORD DrumChannel = 9;
// The click and bell sound on a drum channel of their own with the style's
// kit, so that the style's own level (a channel volume in its file) leaves
// them alone.
constexpr DWORD ClickChannel = 15;
constexpr std::uint8_t ClickKey = 33;
constexpr std::uint8_t BellKey = 34;
constexpr std::uint8_t ClickVelocity = 127;
constexpr int PartStandard = 0;
constexpr int PartVariation = 1;
constexpr int PartIntro = 4;
constexpr int PartEnding = 6;
constexpr int PartFill = 8;
constexpr int PartPercussion = 10;

// Stream flags: unicode path, decay on seek and at the end, no system reset,
// looping; effects off adds BASS_MIDI_NOFX.
constexpr DWORD StreamFlags = BASS_UNICODE | BASS_MIDI_DECAYSEEK | BASS_MIDI_DECAYEND |
                              BASS_MIDI_NOSYSRESET | BASS_SAMPLE_LOOP;
static_assert(StreamFlags == 0x80005804u);
static_assert((StreamFlags | BASS_MIDI_NOFX) == 0x80007804u);

inline constexpr std::u16string_view StyleExt = u".wsty";
inline constexpr std::u16string_view SoundFontName = u"sbankdrum.dat";
inline constexpr std::u16string_view StyleFolder = u"styles/";

// --- set-up and loading --------------------------------------------------------
// Interface thread, while the loading window shows, before the first InitBass:
// the sound card's libraries are initialised, the sound font is opened and
// the kits of the first style (1:0) are read on workers meanwhile, so that
// the main window's creation finds them ready. InitBass takes the font from
// there.
void PrepareStart();
void InitBass();
// How long the last InitBass took to open the output device and to open the
// sound font with what it reads at once, in seconds (the start-up benchmark
// prints them). Interface thread.
struct InitBassTimes {
    double device = 0, font = 0;
};
InitBassTimes LastInitBassTimes();
// The output device the last InitBass opened: the chosen one, or 0 (no
// sound) when it fell back because the chosen one could not be opened; -1
// before the first InitBass.
std::int32_t DeviceInUse();
void CreateMidiStream(const std::u16string& FileName);
void LoadStyleFile(const std::u16string& FileName, float Ppqn);
// The kits of a style chosen while another plays are read in the background,
// so its stream finds them there at the switch.
void PrefetchStyleFile(const std::u16string& FileName);
// Any thread: sends the tempo to the stream and stores it in Tempo.
void SetTempo(std::uint32_t Bpm);
// Mixing thread: the reverb send of all 16 channels from ReverbMode.
void ApplyReverb();
DWORD StreamIsActive();
// Heard-position or interface thread, under the style-load lock: the
// playing stream becomes the outgoing one, which plays to the end of its
// pass, and MidiStream is 0 until the next load. An outgoing stream left from
// before is freed.
void HandOverStream();
// Any thread but the mixing thread: frees the outgoing stream, if any; true
// when there was one.
bool FreeOutgoingStream();
// Any thread: the outgoing stream, 0 when there is none.
HSTREAM OutgoingStreamHandle();

// --- small rules, exposed for the tools and tests -----------------------------
// Update period in ms for a buffer length: a third of it, at least 10.
int UpdatePeriodFor(int bufferLen);
// The style file's name for a catalogue file name: every ".mid" becomes ".wsty".
std::u16string StyleDiskName(const std::u16string& catalogueName);
// That file inside the "styles" folder next to the executable.
std::u16string StyleFilePath(const std::u16string& catalogueName);
// The number before the first "/" of a time-signature text; 0 when there is none.
int BeatsOf(std::u16string_view timeSig);
// Any thread: the instrument group 0..6 of a MIDI drum key.
int GroupOfKey(std::uint8_t key);
// The ticks of one beat of the current stream (R), as installed by the last load.
std::uint32_t BeatTicks();

// The synchronisations the last load installed on its stream, in order
// (only those the library accepted): type, position or event, callback.
struct InstalledSync {
    DWORD type;
    QWORD param;
    SYNCPROC* proc;
};
const std::vector<InstalledSync>& InstalledSyncs();

// --- part switching and the callbacks ------------------------------------------
// Mixing thread, or the interface thread while the stream is stopped.
void SelectPart(std::int32_t Part);
// Heard-position thread: one count of the tempo trainer.
void TrainerStep();
// Heard-position thread: writes the output's underrun counts to the debug
// log when they changed.
void LogUnderruns();

// Interface thread, stream stopped: what START does. Rewinds when a style
// switch asked for it, selects the current part, loops again (an ending
// switched looping off), sets the drum channel's level (0 while a fade-in is
// armed) and plays.
void StartStream();
// The fade's mix level (0 to 100), for the style and the click alike.
void SendMixLevel(HSTREAM stream, DWORD level);
// Any thread: a metronome style has no parts, so the part requests go: the
// standard part, no intro, fill, ending or percussion layer.
void DropPartRequestsForMetronome();

// Interface thread: FILL TO STD (`following` 0) and FILL TO VAR (1). The
// fill's channel sounds at once, over the part playing, until the player
// takes the request at the next beat or pattern start; `following` is the
// part after the fill. While stopped a waiting intro or ending is dropped.
void RequestFill(std::int32_t following, bool stopped);

// Interface thread: STANDARD / VARIATION's request: `part` (0 standard, 1
// variation) from the next pattern start. A fill still waiting is dropped,
// and its channel, which the fill button switched on, goes quiet at once:
// the part playing goes on alone.
void RequestPart(std::int32_t part);

void SyncLoopStart(HSYNC handle, DWORD channel, DWORD data, void* user);
void SyncLoopCount(HSYNC handle, DWORD channel, DWORD data, void* user);
void SyncTempoEvent(HSYNC handle, DWORD channel, DWORD data, void* user);
void SyncMidiEvent(HSYNC handle, DWORD channel, DWORD data, void* user);
void SyncPatternEnd(HSYNC handle, DWORD channel, DWORD data, void* user);
void SyncPrepareSwitch(HSYNC handle, DWORD channel, DWORD data, void* user);
void SyncBarBell(HSYNC handle, DWORD channel, DWORD data, void* user);
void SyncBeatClick(HSYNC handle, DWORD channel, DWORD data, void* user);
void SyncBeatCount(HSYNC handle, DWORD channel, DWORD data, void* user);
void SyncHalfClick(HSYNC handle, DWORD channel, DWORD data, void* user);
void SyncHalfCount(HSYNC handle, DWORD channel, DWORD data, void* user);
