/*
 * Renders a catalogue style offline into interleaved stereo floats by driving the program's own
 * player state. OpenRenderer resets the play state, style selection, catalogue and options, then
 * opens the offline BASS device at RenderRate; it must succeed before RenderStyle is called.
 * RenderStyle sets group mutes, the part and the layers, starts the stream and pulls fixed blocks
 * until playback stops. A mix-time sync at tick 0 counts passes through the pattern in mixedPasses
 * and clears the loop flag once lastPass is reached, so the stream ends by itself after ringing
 * out. CloseRenderer frees the stream and the device.
 */
#include "StyleRender.h"

#include "audio/bass.h"
#include "audio/offline.h"
#include "catalogue/FileHelpers.h"
#include "catalogue/Lookup.h"
#include "catalogue/Options.h"
#include "catalogue/StyleDef.h"
#include "catalogue/Utf.h"
#include "player/SelectStyle.h"
#include "player/midiengine.h"
#include "state/PlayState.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>

namespace loudness {
namespace {

// The number of frames per render call: 10 ms at 44100 Hz.
constexpr int Block = 441;
// This counter is atomic because the sync callback increments it on the mixing thread, while
// RenderStyle resets it.
std::atomic<int> mixedPasses = 0;
int lastPass = 0;

// Mixing thread (offline, the caller's own): a pass starts. From the last
// pass on the stream no longer loops, so its notes ring out.
void MixPassStart(HSYNC, DWORD channel, DWORD, void*) {
    // A flags value of 0 under the BASS_SAMPLE_LOOP mask clears looping. With lastPass 3, the
    // third pass start clears the flag, and the stream stops after that pass.
    if (++mixedPasses >= lastPass) BASS_ChannelFlags(channel, 0, BASS_SAMPLE_LOOP);
}

double PassSeconds(const StyleDef& def, int beats) {
    const std::u16string timeSig = ReadCell(def.time_sig);
    const auto slash = timeSig.find(u'/');
    const bool eighths = slash != std::u16string::npos && timeSig.substr(slash) == u"/8";
    // A pass lasts beats × 60 / tempo seconds, or beats × 30 / tempo when the time signature is
    // /8. For example, 16 beats at tempo 120 take 8 s, or 4 s in an /8 meter. A tempo of 0 is
    // treated as 1.
    return beats * (eighths ? 30.0 : 60.0) / std::max<std::uint32_t>(def.tempo, 1);
}

} // namespace

bool OpenRenderer(std::string& error) {
    if (!std::filesystem::exists(ToUtf8(AppFilePath(SoundFontName)))) {
        error = "no " + ToUtf8(AppFilePath(SoundFontName));
        return false;
    }
    ResetPlayState();
    ResetStyleSelection();
    SetStyleSelectionView(nullptr);
    ClearStyleDefs();
    LoadStyleDefs();
    FillKitNames();
    ResetOptions();
    // Any device already open is freed before the offline one is initialised.
    BASS_Free();
    if (!BassOfflineInit(static_cast<DWORD>(RenderRate))) {
        error = "cannot open the offline device";
        return false;
    }
    // BufferLen is turned from milliseconds into frames at the render rate; for example, 100 gives
    // 4410.
    BassOfflineSetLatency(static_cast<DWORD>(BufferLen.load()) * static_cast<DWORD>(RenderRate) /
                          1000);
    InitBass();
    return true;
}

void CloseRenderer() {
    BASS_StreamFree(MidiStream.load());
    BASS_Free();
}

std::vector<float> RenderStyle(int bank, int slot, const Take& take, double seconds) {
    const StyleDef& def = StyleDefs[bank][slot];
    if (CellView(def.filename).empty()) return {};
    // StartOrStopStream toggles the stream, so one still playing from an earlier take is stopped
    // here first.
    if (StreamIsActive() == BASS_ACTIVE_PLAYING) StartOrStopStream();
    KeepMutes = true;
    for (int g = 0; g < GroupCount; ++g)
        GroupMute[static_cast<std::size_t>(g)] = g < 7 && !(take.groups >> g & 1u);
    CurBank = bank;
    CurLoc = slot;
    // A load starts from the standard: the part is chosen afterwards, as
    // the part buttons do before START.
    if (!SelectStyle(bank, slot) || MidiStream.load() == 0) return {};
    CurPart = take.part;
    PercOn = take.perc;
    ClickOn = take.click;
    const double pass = PassSeconds(def, PatternBeats.load());
    // There are at least two passes, and enough passes to cover `seconds`. With 3 s passes, 8 s
    // gives ceil(2.67) = 3 passes. The pass length is held at 0.1 s or more, which also avoids
    // dividing by zero.
    lastPass = std::max(2, static_cast<int>(std::ceil(seconds / std::max(pass, 0.1))));
    // The counter is reset before the sync is set and the stream starts, since the callback
    // compares it against lastPass.
    mixedPasses = 0;
    BASS_ChannelSetSync(MidiStream.load(), BASS_SYNC_MIDI_TICK | BASS_SYNC_MIXTIME, 0,
                        &MixPassStart, nullptr);
    StartOrStopStream();
    std::vector<float> out;
    std::vector<float> block(2 * Block);
    // The frame cap allows two passes beyond lastPass plus 10 s of ring-out. For lastPass 2 with 4
    // s passes, that is (16 + 10) × 44100 = 1,146,600 frames, and out holds two floats per frame.
    const auto most =
        static_cast<std::size_t>((lastPass + 2) * pass * RenderRate + 10 * RenderRate);
    while (StreamIsActive() == BASS_ACTIVE_PLAYING && out.size() < 2 * most) {
        BassOfflineRender(Block, block.data());
        // A whole block is appended on every call, including the last one.
        out.insert(out.end(), block.begin(), block.end());
    }
    KeepMutes = false;
    return out;
}

} // namespace loudness
