// The audio library's calls as the player uses them: output devices, MIDI
// file streams rendered through a sound font, events sent into a stream and
// synchronisation callbacks at MIDI ticks and events. The implementation is
// our own (FluidSynth renders, PortAudio plays); see MidiFile.h, MidiStream.h
// and Engine.h for how it works inside, and offline.h for the device that
// tests and tools drive by hand.
#pragma once

#include <cstdint>

using DWORD = std::uint32_t;
using QWORD = std::uint64_t;
using BOOL = int;
using HSTREAM = DWORD;
using HSYNC = DWORD;
using HSOUNDFONT = DWORD;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Configuration (BASS_SetConfig).
constexpr DWORD BASS_CONFIG_BUFFER = 0;       // playback buffer length in ms
constexpr DWORD BASS_CONFIG_UPDATEPERIOD = 1; // render-ahead period in ms

// Flags of BASS_MIDI_StreamCreateFile and BASS_ChannelFlags.
constexpr DWORD BASS_SAMPLE_LOOP = 4;
constexpr DWORD BASS_MIDI_NOSYSRESET = 0x800;
constexpr DWORD BASS_MIDI_DECAYEND = 0x1000;
constexpr DWORD BASS_MIDI_NOFX = 0x2000;
constexpr DWORD BASS_MIDI_DECAYSEEK = 0x4000;
constexpr DWORD BASS_UNICODE = 0x80000000u;

// Channel states (BASS_ChannelIsActive).
constexpr DWORD BASS_ACTIVE_STOPPED = 0;
constexpr DWORD BASS_ACTIVE_PLAYING = 1;

// Position modes (BASS_ChannelSetPosition).
constexpr DWORD BASS_POS_BYTE = 0;
constexpr DWORD BASS_POS_MIDI_TICK = 2;

// Synchronisation types (BASS_ChannelSetSync).
constexpr DWORD BASS_SYNC_MIDI_EVENT = 0x10004;
constexpr DWORD BASS_SYNC_MIDI_TICK = 0x10005;
constexpr DWORD BASS_SYNC_MIXTIME = 0x40000000;

// Mark types (BASS_MIDI_StreamGetMark).
constexpr DWORD BASS_MIDI_MARK_TIMESIG = 4;

// Events (BASS_MIDI_StreamEvent and the every-event sync's data word).
constexpr DWORD MIDI_EVENT_NOTE = 1;           // key | velocity << 8; velocity 0 releases
constexpr DWORD MIDI_EVENT_PROGRAM = 2;        // program (on the drum channel: the kit)
constexpr DWORD MIDI_EVENT_DRUMS = 6;          // 1: the channel plays drum kits, 0: melodic
constexpr DWORD MIDI_EVENT_REVERB = 23;        // reverb send 0..127
constexpr DWORD MIDI_EVENT_TEMPO = 62;         // microseconds per quarter note
constexpr DWORD MIDI_EVENT_MIXLEVEL = 0x10000; // channel output gain in percent

// Error codes (BASS_ErrorGetCode).
constexpr int BASS_OK = 0;
constexpr int BASS_ERROR_MEM = 1;
constexpr int BASS_ERROR_FILEOPEN = 2;
constexpr int BASS_ERROR_DRIVER = 3;
constexpr int BASS_ERROR_HANDLE = 5;
constexpr int BASS_ERROR_FORMAT = 6;
constexpr int BASS_ERROR_POSITION = 7;
constexpr int BASS_ERROR_INIT = 8;
constexpr int BASS_ERROR_ALREADY = 14;
constexpr int BASS_ERROR_ILLPARAM = 20;
constexpr int BASS_ERROR_DEVICE = 23;
constexpr int BASS_ERROR_NOTAVAIL = 37;
constexpr int BASS_ERROR_FILEFORM = 41; // not a readable MIDI file
constexpr int BASS_ERROR_UNKNOWN = -1;

struct BASS_DEVICEINFO {
    const char* name;
    const char* driver;
    DWORD flags;
};
constexpr DWORD BASS_DEVICE_ENABLED = 1;
constexpr DWORD BASS_DEVICE_DEFAULT = 2;

struct BASS_MIDI_FONT {
    HSOUNDFONT font;
    int preset;
    int bank;
};

struct BASS_MIDI_MARK {
    DWORD track;
    DWORD pos;
    const char* text;
};

// One event of a stream's file (BASS_MIDI_StreamGetEvents). `pos` is not
// filled in (0): the player goes by ticks.
struct BASS_MIDI_EVENT {
    DWORD event;
    DWORD param;
    DWORD chan;
    DWORD tick;
    DWORD pos;
};

using SYNCPROC = void(HSYNC handle, DWORD channel, DWORD data, void* user);

// Output.
BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* clsid);
BOOL BASS_Free();
BOOL BASS_Start();
BOOL BASS_Stop();
BOOL BASS_Update(DWORD length);
BOOL BASS_SetConfig(DWORD option, DWORD value);
int BASS_ErrorGetCode();
BOOL BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info);
BOOL BASS_SetVolume(float volume);

// Sound fonts.
HSOUNDFONT BASS_MIDI_FontInit(const void* file, DWORD flags);
BOOL BASS_MIDI_FontLoad(HSOUNDFONT handle, int preset, int bank);
BOOL BASS_MIDI_FontFree(HSOUNDFONT handle);
BOOL BASS_MIDI_FontSetVolume(HSOUNDFONT handle, float volume);
BOOL BASS_MIDI_StreamSetFonts(HSTREAM handle, const BASS_MIDI_FONT* fonts, DWORD count);

// Streams.
HSTREAM BASS_MIDI_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length,
                                   DWORD flags, DWORD freq);
BOOL BASS_StreamFree(HSTREAM handle);
DWORD BASS_ChannelIsActive(DWORD handle);
BOOL BASS_ChannelPlay(DWORD handle, BOOL restart);
BOOL BASS_ChannelStop(DWORD handle);
BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode);
DWORD BASS_ChannelFlags(DWORD handle, DWORD flags, DWORD mask);
HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user);
BOOL BASS_MIDI_StreamEvent(HSTREAM handle, DWORD chan, DWORD event, DWORD param);
BOOL BASS_MIDI_StreamGetMark(HSTREAM handle, DWORD type, DWORD index, BASS_MIDI_MARK* mark);
// The file's events of one type, by tick, all tracks merged (`track` -1).
// Only MIDI_EVENT_NOTE is read (param: key | velocity << 8, 0 for a note-off).
// With `events` null only counts them; returns the count, or -1 on failure.
DWORD BASS_MIDI_StreamGetEvents(HSTREAM handle, int track, DWORD filter, BASS_MIDI_EVENT* events);

// The stream's position: BASS_POS_MIDI_TICK gives the tick, BASS_POS_BYTE the
// bytes rendered (4 per stereo frame, as 16-bit output counts them). Inside a
// mixtime callback it is the exact position of that callback. -1 on failure.
QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode);

// --- Beyond the library's calls ---------------------------------------------------
// Interface thread, before BASS_Init: the sound card's libraries are
// initialised on a worker meanwhile (probing ALSA's devices takes 0.1-0.5 s),
// so that BASS_Init finds them ready. Until BASS_Init, nothing but BASS_Init
// and BASS_GetDeviceInfo (which wait for the worker) may open a device.
void BassPrepareDevice();

// Has the presets a MIDI file selects read from a font in the background,
// without waiting (a style chosen while another plays, so its kits are in by
// the time it starts; the first style's, while the program starts): `font`,
// or the default font when it is 0. Any thread but a mixing thread; false
// when the file cannot be read or there is no such font.
BOOL BassPrefetchFile(const void* file, DWORD flags, HSOUNDFONT font = 0);

// How the real-time output holds up.
// Since BASS_Init: reads the sound card asked for too late (its own underflows),
// and reads of a playing stream that its render-ahead buffer could not fill.
// Any thread; both stay 0 on the offline device.
QWORD BassDeviceUnderruns();
QWORD BassBufferUnderruns();

// --- Beyond the library's calls: a seamless change of stream ------------------
// `next` plays from the frame where `prev`'s pass ends (its end with looping
// off): the device starts taking `next` on that very frame, while `prev`'s
// tail rings out, provided `next` has rendered enough by then (else as soon
// as it has). Until `prev` has reached its end `next` renders ahead and waits;
// a `prev` that stops or is freed first lets `next` start at once.
BOOL BassChannelPlayAfter(HSTREAM next, HSTREAM prev);
// Calls off `next`'s wait while it has not started: it stops, and never
// starts by itself. Fails (BASS_ERROR_NOTAVAIL) once the device has started
// it, or when it was not waiting.
BOOL BassChannelCancelFollow(HSTREAM next);
// Mixing thread (a mixtime callback) or any other: runs proc(0, handle, 0,
// user) soon on a thread that may load and lock, the heard thread; on the
// offline device before the frames rendered so far are taken.
BOOL BassCallSoon(DWORD handle, SYNCPROC* proc, void* user);

// --- Beyond the library's calls: the sound card at rest ------------------------
// Once nothing has played for `runningSeconds`, the sound card stops; it stays
// open, stopped, for `openSeconds` more, then closes. The next play starts or
// opens it again. Any thread.
void BassSetCardIdle(double runningSeconds, double openSeconds);
// The output latency the open sound card reports, in seconds (0 for none).
double BassOutputLatency();
