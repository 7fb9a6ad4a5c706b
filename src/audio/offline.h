// The offline device: the whole audio layer driven by hand, with no threads
// and no sound card. Tests, benchmarks and the render tool use it in place of
// BASS_Init: every BASS_* call then behaves as on a real device, except that
// nothing renders until BassOfflineRender is called and heard callbacks run
// only inside BassOfflineRender and BassOfflineHear, on the calling thread.
//
// Timeline: the device frame counts the frames rendered since
// BassOfflineInit. A heard callback of a position that the mix put out at
// device frame F runs once the heard position reaches F + latency.
#pragma once

#include "audio/bass.h"

#include <cstddef>

// Initialises the layer on the offline device (instead of BASS_Init). Fails
// with BASS_ERROR_ALREADY when the layer is already initialised; BASS_Free
// ends it as for any device.
BOOL BassOfflineInit(DWORD freq);

// Frames between a position being mixed and being heard (0 at start).
void BassOfflineSetLatency(DWORD frames);

// Mixes `frames` stereo frames of every playing stream, running their file
// events and mixtime callbacks, then runs the heard callbacks that fall due
// up to (device frame - latency). `out` receives interleaved left/right
// samples (2 * frames floats) or may be null. Returns the frames mixed.
DWORD BassOfflineRender(DWORD frames, float* out);

// Runs the heard callbacks that fall due up to device frame `frame` (for
// instance to hear the end of the rendering without rendering further).
void BassOfflineHear(QWORD frame);

// Device frames rendered since BassOfflineInit.
QWORD BassOfflineFrame();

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
