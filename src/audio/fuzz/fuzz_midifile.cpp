// libFuzzer target: any bytes through the MIDI file reader, and whatever it
// accepts played for a moment as a looping stream on the offline device, so
// the sequencer meets hostile tempos, lengths and event orders too.
#include "audio/MidiFile.h"
#include "audio/bass.h"
#include "audio/offline.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bw::audio::MidiFile file;
    bw::audio::MidiError error;
    if (!bw::audio::ReadMidiFile(data, size, file, error)) return 0;
    if (file.length > file.ppqn * 4096u) return 0; // keep each run short

    static const bool ready = BassOfflineInit(44100) != 0;
    if (!ready) return 0;
    const HSTREAM h =
        BASS_MIDI_StreamCreateFile(TRUE, data, 0, size, BASS_SAMPLE_LOOP | BASS_MIDI_NOFX, 0);
    if (!h) __builtin_trap(); // the reader accepted it, so the stream must open
    BASS_ChannelSetSync(
        h, BASS_SYNC_MIDI_TICK | BASS_SYNC_MIXTIME, 0,
        [](HSYNC, DWORD ch, DWORD, void*) { BASS_MIDI_StreamEvent(ch, 0, MIDI_EVENT_TEMPO, 1); },
        nullptr);
    BASS_ChannelSetSync(
        h, BASS_SYNC_MIDI_EVENT, 0, [](HSYNC, DWORD, DWORD, void*) {}, nullptr);
    BASS_ChannelPlay(h, FALSE);
    BassOfflineRender(4096, nullptr);
    BASS_ChannelSetPosition(h, file.length / 2, BASS_POS_MIDI_TICK);
    BASS_ChannelFlags(h, 0, BASS_SAMPLE_LOOP);
    BassOfflineRender(4096, nullptr);
    BASS_StreamFree(h);
    return 0;
}
