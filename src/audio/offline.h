// The offline device: the whole audio layer driven by hand, with no threads
// and no sound card. Tests, benchmarks and the render tool use it in place of
// BASS_Init: every BASS_* call then behaves as on a real device, except that
// nothing renders until BassOfflineRender is called and heard callbacks run
// only inside BassOfflineRender and BassOfflineHear, on the calling thread.
//
// It works as a real device does, with a perfectly regular device: each
// playing stream renders `latency` frames ahead of what the device takes
// (file events and mixtime callbacks run there), and a heard callback runs
// once the device has taken its frame. The device frame counts the frames
// taken since BassOfflineInit. Stopping a stream drops what it rendered ahead,
// so a stream started from a heard callback follows without a gap.
#pragma once

#include "audio/bass.h"

#include <cstddef>

// Initialises the layer on the offline device (instead of BASS_Init). Fails
// with BASS_ERROR_ALREADY when the layer is already initialised; BASS_Free
// ends it as for any device.
BOOL BassOfflineInit(DWORD freq);

// Frames each stream renders ahead of the device (0 at start; at most its
// buffer length, BASS_CONFIG_BUFFER, less two blocks).
void BassOfflineSetLatency(DWORD frames);

// The device takes `frames` stereo frames from every playing stream (which
// renders ahead as needed, running file events and mixtime callbacks), then
// the heard callbacks of the frames taken run. `out` receives interleaved
// left/right samples (2 * frames floats) or may be null. Returns the frames.
DWORD BassOfflineRender(DWORD frames, float* out);

// Takes frames up to device frame `frame` without keeping them, running the
// heard callbacks that fall due.
void BassOfflineHear(QWORD frame);

// Device frames taken since BassOfflineInit.
QWORD BassOfflineFrame();

// The device frame at which the device took the stream's first frame; -1
// before it has, or for no such stream.
QWORD BassOfflineStreamStart(HSTREAM handle);

// What a stream handed to its synthesiser, for tests and measurements: every
// file event and every event sent with BASS_MIDI_StreamEvent, at the moment
// it is handed over. `idealFrame` is the exact stream frame of the event's
// position; `blockFrame` is the stream frame of the 64-frame block before
// which it was handed over (the synthesiser starts voices there). Stream
// frames count the frames the stream has rendered since it was created.
struct BassDispatch {
    HSTREAM stream;
    DWORD chan;
    DWORD event; // MIDI_EVENT_* (file events that have no such type are not reported)
    DWORD param;
    QWORD tick; // the stream's tick position at hand-over
    double idealFrame;
    QWORD blockFrame;
    bool fromFile;
};
using BassDispatchProc = void(const BassDispatch& what, void* user);

// Installs (or with null removes) the observer. It runs on the mixing
// thread while that holds the layer's lock: it must only record.
void BassSetDispatchObserver(BassDispatchProc* proc, void* user);

// The stream frame of the block being prepared, for a mixtime callback
// (the frame before which what it sends takes effect); 0 elsewhere.
QWORD BassMixBlockFrame(HSTREAM handle);

// Streams created after this call compute FluidSynth's reverb and chorus all
// the time (true), or only while a channel sends to them and their tail
// rings (false, the default): for comparing the two.
void BassKeepEffects(BOOL on);
