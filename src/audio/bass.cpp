// The audio library's calls over our own engine (Engine.h).
#include "audio/bass.h"

#include "audio/Engine.h"
#include "audio/MidiFile.h"

#include <fluidsynth.h>
#include <portaudio.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bw::audio {
int GetError();
}

using bw::audio::Engine;
using bw::audio::SetError;

namespace {

using Lock = bw::audio::ApiLock;

BOOL Ok() {
    SetError(BASS_OK);
    return TRUE;
}
BOOL Fail(int code) {
    SetError(code);
    return FALSE;
}

struct DeviceEntry {
    std::string name, driver;
    DWORD flags;
    Engine::PortDevice port; // what the engine opens: for "Default", the system's default output
};

// Device 1, the system's default output: ALSA's "default", which is what the
// desktop's sound server plays (PulseAudio, PipeWire or JACK through ALSA's
// plug-ins). Opening it needs no look at the device list.
Engine::PortDevice SystemDefault() {
    return {"default", paALSA, 0};
}

// Device 0 is "No sound", 1 the system's default output, then every output
// device PortAudio lists (never its JACK devices), then every JACK client
// that takes sound, played into by our own JACK client. Each name says its
// audio system. Read once, when first asked for (the options panel, or a
// device beyond the default opened): the numbering must not move under the
// options panel, and the probing stays off the start-up's way.
const std::vector<DeviceEntry>& Devices() {
    static const std::vector<DeviceEntry> list = [] {
        std::vector<DeviceEntry> l;
        bw::audio::JoinPreparedPortAudio();
        l.push_back({"No sound", "", BASS_DEVICE_ENABLED, {}});
        l.push_back({"Default", "", BASS_DEVICE_ENABLED | BASS_DEVICE_DEFAULT, SystemDefault()});
        {
            // PortAudio initialised a second time while the engine holds it
            // open is only counted, not probed again.
            Lock lk(Engine::instance());
            if (bw::audio::InitialisePortAudio()) {
                for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
                    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
                    if (!info || info->maxOutputChannels <= 0) continue;
                    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
                    if (!api || api->type == paJACK) continue;
                    const std::string name = info->name ? info->name : "?";
                    l.push_back({name + " (" + (api->name ? api->name : "?") + ")",
                                 api->name ? api->name : "", BASS_DEVICE_ENABLED,
                                 Engine::PortDevice{name, static_cast<int>(api->type),
                                                    info->defaultHighOutputLatency}});
                }
                Pa_Terminate();
            }
        }
        bw::audio::QuietSoundSystem();
        for (const std::string& client : bw::audio::ListJackDevices())
            l.push_back({client + " (JACK)", "JACK", BASS_DEVICE_ENABLED,
                         Engine::PortDevice{client, paJACK, 0}});
        return l;
    }();
    return list;
}

} // namespace

BOOL BASS_Init(int device, DWORD freq, DWORD, void*, const void*) {
    Engine& e = Engine::instance();
    // PortAudio initialised ahead (BassPrepareDevice) is counted once more
    // by the device's opening; the reference taken ahead goes afterwards.
    bw::audio::JoinPreparedPortAudio();
    struct Release {
        ~Release() { bw::audio::ReleasePreparedPortAudio(); }
    } release;
    Lock lk(e);
    if (e.kind != Engine::Kind::None) return Fail(BASS_ERROR_ALREADY);
    if (device == -1) device = 1;
    // "No sound" and the system's default need no look at the device list.
    if (device < 0 || (device > 1 && static_cast<std::size_t>(device) >= Devices().size()))
        return Fail(BASS_ERROR_DEVICE);
    const Engine::PortDevice card = device == 1  ? SystemDefault()
                                    : device > 1 ? Devices()[static_cast<std::size_t>(device)].port
                                                 : Engine::PortDevice{};
    if (!e.open(device, freq, card)) return FALSE; // the error code is set
    return Ok();
}

BOOL BASS_Free() {
    Engine& e = Engine::instance();
    Lock lk(e);
    if (e.kind == Engine::Kind::None) return Fail(BASS_ERROR_INIT);
    e.close();
    return Ok();
}

BOOL BASS_Start() {
    Engine& e = Engine::instance();
    Lock lk(e);
    if (e.kind == Engine::Kind::None) return Fail(BASS_ERROR_INIT);
    e.started = true;
    // The sound card runs again only if something is to be heard.
    for (auto* s : e.order)
        if (s->playing()) e.wakeDevice();
    e.kick();
    return Ok();
}

BOOL BASS_Stop() {
    Engine& e = Engine::instance();
    Lock lk(e);
    if (e.kind == Engine::Kind::None) return Fail(BASS_ERROR_INIT);
    e.started = false;
    if (e.kind == Engine::Kind::Port) e.stopPort();
    return Ok();
}

BOOL BASS_Update(DWORD) {
    Engine& e = Engine::instance();
    Lock lk(e);
    if (e.kind == Engine::Kind::None) return Fail(BASS_ERROR_INIT);
    e.kick();
    return Ok();
}

BOOL BASS_SetConfig(DWORD option, DWORD value) {
    Engine& e = Engine::instance();
    Lock lk(e);
    switch (option) {
    case BASS_CONFIG_BUFFER:
        e.bufferMs = std::clamp<DWORD>(value, 10, 5000);
        break;
    case BASS_CONFIG_UPDATEPERIOD:
        e.updateMs = std::clamp<DWORD>(value, 5, 100);
        break;
    default:
        return Fail(BASS_ERROR_ILLPARAM);
    }
    // A sound card at rest is opened again at once at the latency the options
    // now ask for; a playing one when it next starts.
    if (e.kind == Engine::Kind::Port && !e.deviceRunning && e.portOpen() &&
        e.openLatencyMs != e.deviceLatencyMs()) {
        e.closePort();
        e.openPort();
    }
    return Ok();
}

int BASS_ErrorGetCode() {
    return bw::audio::GetError();
}

BOOL BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info) {
    const auto& list = Devices();
    if (!info) return Fail(BASS_ERROR_ILLPARAM);
    if (device >= list.size()) return Fail(BASS_ERROR_DEVICE);
    info->name = list[device].name.c_str();
    info->driver = list[device].driver.c_str();
    info->flags = list[device].flags;
    return Ok();
}

BOOL BASS_SetVolume(float volume) {
    if (!(volume >= 0.0f && volume <= 1.0f)) return Fail(BASS_ERROR_ILLPARAM);
    Engine::instance().volume = volume;
    return Ok();
}

// --- Sound fonts ---------------------------------------------------------------

HSOUNDFONT BASS_MIDI_FontInit(const void* file, DWORD flags) {
    Engine& e = Engine::instance();
    const std::string path = bw::audio::PathFromCaller(file, flags);
    if (path.empty()) return Fail(BASS_ERROR_FILEOPEN);
    std::shared_ptr<bw::audio::FontData> data;
    {
        Lock lk(e);
        auto it = e.loaded.find(path);
        if (it != e.loaded.end()) data = it->second.lock();
    }
    if (!data) {
        // Opening reads the font's structure: done without the lock, so
        // playback goes on.
        int error = BASS_OK;
        data = bw::audio::FontData::Open(path, error);
        if (!data) return Fail(error);
        Lock lk(e);
        e.loaded[path] = data;
    }
    Lock lk(e);
    const HSOUNDFONT h = e.nextFont++;
    e.fonts[h] = {data};
    SetError(BASS_OK);
    return h;
}

BOOL BASS_MIDI_FontLoad(HSOUNDFONT handle, int preset, int bank) {
    Engine& e = Engine::instance();
    std::shared_ptr<bw::audio::FontData> data;
    {
        Lock lk(e);
        auto it = e.fonts.find(handle);
        if (it == e.fonts.end()) return Fail(BASS_ERROR_HANDLE);
        data = it->second.data;
    }
    if (preset < 0) {
        // The whole font may be played: each preset is read when a stream or
        // a program change first asks for it, so a start reads only its kits.
    } else if (!bw::audio::OnMixingThread()) {
        bw::audio::PresetNeeds needs;
        for (int b : {0, 128})
            if (bank < 0 || bank == b) needs.presets.emplace_back(b, preset & 0x7f);
        data->require(needs);
    }
    return Ok();
}

BOOL BASS_MIDI_FontFree(HSOUNDFONT handle) {
    Engine& e = Engine::instance();
    std::shared_ptr<bw::audio::FontData> last;
    Lock lk(e);
    auto it = e.fonts.find(handle);
    if (it == e.fonts.end()) return Fail(BASS_ERROR_HANDLE);
    last = std::move(it->second.data);
    e.fonts.erase(it);
    if (e.defaultFontHandle == handle) {
        e.defaultFont.reset();
        e.defaultFontHandle = 0;
    }
    return Ok(); // streams playing with it keep it until they end
}

BOOL BASS_MIDI_FontSetVolume(HSOUNDFONT handle, float volume) {
    Engine& e = Engine::instance();
    Lock lk(e);
    auto it = e.fonts.find(handle);
    if (it == e.fonts.end()) return Fail(BASS_ERROR_HANDLE);
    if (!(volume >= 0.0f && volume <= 10.0f)) return Fail(BASS_ERROR_ILLPARAM);
    it->second.data->volume = volume;
    for (auto& [h, s] : e.streams)
        if (s->font() == it->second.data) s->setFontVolume(volume);
    return Ok();
}

void BassPrepareDevice() {
    bw::audio::PreparePortAudio();
}

BOOL BassPrefetchFile(const void* file, DWORD flags, HSOUNDFONT handle) {
    Engine& e = Engine::instance();
    std::shared_ptr<bw::audio::FontData> font;
    {
        Lock lk(e);
        if (handle == 0) {
            font = e.defaultFont;
        } else if (auto it = e.fonts.find(handle); it != e.fonts.end()) {
            font = it->second.data;
        }
    }
    if (!font || bw::audio::OnMixingThread()) return Fail(BASS_ERROR_NOTAVAIL);
    bw::audio::MidiFile midi;
    bw::audio::MidiError err;
    bool openFailed = false;
    if (!bw::audio::ReadMidiFilePath(bw::audio::PathFromCaller(file, flags), midi, err, openFailed))
        return Fail(openFailed ? BASS_ERROR_FILEOPEN : BASS_ERROR_FILEFORM);
    font->prefetch(bw::audio::NeedsOf(midi));
    return Ok();
}

BOOL BASS_MIDI_StreamSetFonts(HSTREAM handle, const BASS_MIDI_FONT* fonts, DWORD count) {
    Engine& e = Engine::instance();
    std::shared_ptr<bw::audio::FontData> data;
    HSOUNDFONT fh = 0;
    bw::audio::PresetNeeds needs;
    {
        Lock lk(e);
        if (count > 0) {
            if (!fonts) return Fail(BASS_ERROR_ILLPARAM);
            auto it = e.fonts.find(fonts[0].font);
            if (it == e.fonts.end()) return Fail(BASS_ERROR_HANDLE);
            data = it->second.data;
            fh = fonts[0].font;
        }
        if (handle == 0) {
            e.defaultFont = data;
            e.defaultFontHandle = fh;
            return Ok();
        }
        bw::audio::MidiStream* s = e.find(handle);
        if (!s) return FALSE;
        if (data && !bw::audio::OnMixingThread()) needs = s->presetNeeds();
    }
    // The presets the stream selects with the new font, read before it does.
    if (data && !needs.presets.empty()) data->require(needs);
    Lock lk(e);
    bw::audio::MidiStream* s = e.find(handle);
    if (!s) return FALSE;
    s->setFont(data, data ? data->volume : 1.0f);
    return Ok();
}

// --- Streams ---------------------------------------------------------------------

HSTREAM BASS_MIDI_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length,
                                   DWORD flags, DWORD) {
    Engine& e = Engine::instance();
    DWORD freq;
    std::size_t ringFrames;
    {
        Lock lk(e);
        if (e.kind == Engine::Kind::None) return Fail(BASS_ERROR_INIT);
        freq = e.freq;
        ringFrames = e.ringFrames();
    }
    bw::audio::MidiFile midi;
    bw::audio::MidiError err;
    bool ok;
    if (mem) {
        if (!file || length == 0) return Fail(BASS_ERROR_ILLPARAM);
        ok = bw::audio::ReadMidiFile(static_cast<const std::uint8_t*>(file) + offset,
                                     static_cast<std::size_t>(length), midi, err);
        if (!ok) return Fail(BASS_ERROR_FILEFORM);
    } else {
        bool openFailed = false;
        ok = bw::audio::ReadMidiFilePath(bw::audio::PathFromCaller(file, flags), midi, err,
                                         openFailed);
        if (!ok) return Fail(openFailed ? BASS_ERROR_FILEOPEN : BASS_ERROR_FILEFORM);
    }
    // Everything that allocates, and the reading of the presets the file
    // selects, happens before the stream is published.
    const bw::audio::PresetNeeds needs = bw::audio::NeedsOf(midi);
    std::shared_ptr<bw::audio::FontData> font;
    fluid_synth_t* synth = nullptr;
    {
        Lock lk(e);
        if (!e.pool.empty()) synth = e.takeSynth();
        font = e.defaultFont;
    }
    const bool mixing = bw::audio::OnMixingThread();
    if (font && !mixing) font->require(needs);
    Lock lk(e);
    while (e.defaultFont != font && !mixing) {
        // Another font set meanwhile: its presets are read too, without the lock.
        font = e.defaultFont;
        e.mutex.unlock();
        if (font) font->require(needs);
        e.mutex.lock();
    }
    if (e.kind == Engine::Kind::None) {
        if (synth) delete_fluid_synth(synth);
        return Fail(BASS_ERROR_INIT);
    }
    if (!synth) synth = e.takeSynth();
    if (!synth) return Fail(BASS_ERROR_MEM);
    std::size_t slot = 0;
    while (slot < e.slots.size() && e.slots[slot].load())
        ++slot;
    if (slot == e.slots.size()) {
        e.pool.push_back(synth);
        return Fail(BASS_ERROR_MEM);
    }
    const HSTREAM h = e.nextStream++;
    auto stream = std::make_unique<bw::audio::MidiStream>(e, h, std::move(midi),
                                                          flags & ~BASS_UNICODE, freq, ringFrames);
    stream->attachSynth(synth, e.defaultFont, e.defaultFont ? e.defaultFont->volume : 1.0f);
    e.order.push_back(stream.get());
    e.slots[slot].store(stream.get(), std::memory_order_release);
    e.streams[h] = std::move(stream);
    SetError(BASS_OK);
    return h;
}

BOOL BASS_StreamFree(HSTREAM handle) {
    Engine& e = Engine::instance();
    Lock lk(e);
    if (!e.find(handle)) return FALSE;
    e.removeStream(handle);
    return Ok();
}

DWORD BASS_ChannelIsActive(DWORD handle) {
    Engine& e = Engine::instance();
    Lock lk(e);
    bw::audio::MidiStream* s = e.find(handle);
    if (!s) return BASS_ACTIVE_STOPPED;
    SetError(BASS_OK);
    return s->isActive(s->consumed()) ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED;
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
    Engine& e = Engine::instance();
    Lock lk(e);
    bw::audio::MidiStream* s = e.find(handle);
    if (!s) return FALSE;
    if (restart) {
        e.flushStream(*s);
        s->setPositionTick(0, false);
    }
    s->play();
    e.wakeDevice();
    e.kick();
    return Ok();
}

BOOL BASS_ChannelStop(DWORD handle) {
    Engine& e = Engine::instance();
    fluid_settings_t* settings = nullptr;
    {
        Lock lk(e);
        bw::audio::MidiStream* s = e.find(handle);
        if (!s) return FALSE;
        // Voices and effect tails of what was rendered ahead would sound on
        // after a restart: such a stream goes on with a new synthesiser, made
        // without the lock (it takes a while), and never on the mixing thread.
        if (!e.rendering && s->playing() && s->written() > s->consumed()) settings = e.settings;
    }
    fluid_synth_t* fresh = settings ? new_fluid_synth(settings) : nullptr;
    Lock lk(e);
    bw::audio::MidiStream* s = e.find(handle);
    if (s) {
        s->stop();
        s->follows.store(nullptr); // a stream waiting to follow does not wait any more
        // What was rendered ahead and not heard is dropped, with its heard
        // callbacks: a restart sounds as the first start did.
        e.flushStream(*s);
        if (fresh) fresh = s->swapSynth(fresh);
    }
    if (fresh) delete_fluid_synth(fresh);
    return s ? Ok() : FALSE;
}

BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode) {
    Engine& e = Engine::instance();
    Lock lk(e);
    bw::audio::MidiStream* s = e.find(handle);
    if (!s) return FALSE;
    std::uint32_t tick;
    if (mode == BASS_POS_BYTE) {
        if (pos != 0) return Fail(BASS_ERROR_POSITION); // only the start is asked for in bytes
        tick = 0;
    } else if (mode == BASS_POS_MIDI_TICK) {
        if (pos > s->file().length) return Fail(BASS_ERROR_POSITION);
        tick = static_cast<std::uint32_t>(pos);
    } else {
        return Fail(BASS_ERROR_ILLPARAM);
    }
    const bool mixtime = e.rendering;
    // A stream that ran to its end is stopped: moving it does not start it
    // (a fade-in sets its level between the rewind and the play).
    if (!mixtime && !s->isActive(s->consumed())) s->stop();
    if (!mixtime) e.flushStream(*s); // the new position is what is heard next
    s->setPositionTick(tick, mixtime);
    e.kick();
    return Ok();
}

DWORD BASS_ChannelFlags(DWORD handle, DWORD flags, DWORD mask) {
    Engine& e = Engine::instance();
    Lock lk(e);
    bw::audio::MidiStream* s = e.find(handle);
    if (!s) return static_cast<DWORD>(-1);
    SetError(BASS_OK);
    return s->setFlags(flags, mask);
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user) {
    Engine& e = Engine::instance();
    Lock lk(e);
    bw::audio::MidiStream* s = e.find(handle);
    if (!s) return 0;
    const DWORD base = type & ~BASS_SYNC_MIXTIME;
    if (!proc || (base != BASS_SYNC_MIDI_TICK && base != BASS_SYNC_MIDI_EVENT) ||
        param > 0xffffffffu)
        return Fail(BASS_ERROR_ILLPARAM);
    const HSYNC h = s->addSync(e.nextSync++, type, static_cast<std::uint32_t>(param), proc, user);
    SetError(BASS_OK);
    return h;
}

BOOL BASS_MIDI_StreamEvent(HSTREAM handle, DWORD chan, DWORD event, DWORD param) {
    Engine& e = Engine::instance();
    if (event == MIDI_EVENT_PROGRAM && chan < 16 && !bw::audio::OnMixingThread()) {
        // The kit is read before it is selected: the caller waits, never the
        // mixing thread.
        std::shared_ptr<bw::audio::FontData> font;
        {
            Lock lk(e);
            if (bw::audio::MidiStream* s = e.find(handle)) font = s->font();
        }
        if (font) {
            bw::audio::PresetNeeds needs;
            needs.addProgram(static_cast<int>(param & 0x7f));
            font->require(needs);
        }
    }
    Lock lk(e);
    bw::audio::MidiStream* s = e.find(handle);
    if (!s) return FALSE;
    return s->sendEvent(chan, event, param) ? Ok() : Fail(BASS_ERROR_ILLPARAM);
}

BOOL BASS_MIDI_StreamGetMark(HSTREAM handle, DWORD type, DWORD index, BASS_MIDI_MARK* mark) {
    Engine& e = Engine::instance();
    Lock lk(e);
    bw::audio::MidiStream* s = e.find(handle);
    if (!s) return FALSE;
    if (!mark || type != BASS_MIDI_MARK_TIMESIG) return Fail(BASS_ERROR_ILLPARAM);
    const auto& marks = s->file().timeSigs;
    if (index >= marks.size()) return Fail(BASS_ERROR_ILLPARAM);
    mark->track = marks[index].track;
    mark->pos = marks[index].tick;
    mark->text = marks[index].text.c_str();
    return Ok();
}

DWORD BASS_MIDI_StreamGetEvents(HSTREAM handle, int track, DWORD filter, BASS_MIDI_EVENT* events) {
    Engine& e = Engine::instance();
    Lock lk(e);
    bw::audio::MidiStream* s = e.find(handle);
    if (!s) return static_cast<DWORD>(-1);
    if (track != -1 || filter != MIDI_EVENT_NOTE) {
        Fail(BASS_ERROR_ILLPARAM);
        return static_cast<DWORD>(-1);
    }
    DWORD count = 0;
    for (const bw::audio::MidiEvent& m : s->file().events) {
        const int kind = m.status & 0xf0;
        if (m.kind != bw::audio::MidiEvent::Channel || (kind != 0x80 && kind != 0x90)) continue;
        if (events) {
            const DWORD velocity = kind == 0x90 ? m.data2 : 0;
            events[count] = {MIDI_EVENT_NOTE, m.data1 | velocity << 8,
                             static_cast<DWORD>(m.status & 0x0f), m.tick, 0};
        }
        ++count;
    }
    SetError(BASS_OK);
    return count;
}

QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode) {
    Engine& e = Engine::instance();
    Lock lk(e);
    bw::audio::MidiStream* s = e.find(handle);
    if (!s) return static_cast<QWORD>(-1);
    SetError(BASS_OK);
    if (mode == BASS_POS_MIDI_TICK) return s->positionTick();
    if (mode == BASS_POS_BYTE) return s->positionFrames() * 4;
    SetError(BASS_ERROR_ILLPARAM);
    return static_cast<QWORD>(-1);
}

QWORD BassDeviceUnderruns() {
    return Engine::instance().deviceUnderruns.load(std::memory_order_relaxed);
}

QWORD BassBufferUnderruns() {
    return Engine::instance().bufferUnderruns.load(std::memory_order_relaxed);
}

BOOL BassChannelPlayAfter(HSTREAM next, HSTREAM prev) {
    Engine& e = Engine::instance();
    Lock lk(e);
    bw::audio::MidiStream* s = e.find(next);
    bw::audio::MidiStream* p = e.find(prev);
    if (!s || !p) return FALSE;
    if (s == p) return Fail(BASS_ERROR_ILLPARAM);
    s->follows.store(p);
    s->play();
    e.wakeDevice();
    e.kick();
    return Ok();
}

BOOL BassChannelCancelFollow(HSTREAM next) {
    Engine& e = Engine::instance();
    Lock lk(e);
    bw::audio::MidiStream* s = e.find(next);
    if (!s) return FALSE;
    bw::audio::MidiStream* p = s->follows.load();
    // The device starts a follower by clearing this: whoever changes it first wins.
    if (!p || p == bw::audio::MidiStream::Cancelled() ||
        !s->follows.compare_exchange_strong(p, bw::audio::MidiStream::Cancelled()))
        return Fail(BASS_ERROR_NOTAVAIL);
    s->stop();
    return Ok();
}

BOOL BassCallSoon(DWORD handle, SYNCPROC* proc, void* user) {
    Engine& e = Engine::instance();
    Lock lk(e);
    if (!proc) return Fail(BASS_ERROR_ILLPARAM);
    if (e.kind == Engine::Kind::None) return Fail(BASS_ERROR_INIT);
    // A fixed queue: the mixing thread never allocates to hand one over.
    if (!e.soonCalls.push({handle, proc, user})) return Fail(BASS_ERROR_MEM);
    // From a mixtime callback the mixing thread wakes the heard thread when
    // its turn ends; from anywhere else, now.
    e.heardQueued.fetch_add(1, std::memory_order_relaxed);
    if (!e.rendering) e.wakeHeardThread();
    return Ok();
}

void BassSetCardIdle(double runningSeconds, double openSeconds) {
    Engine& e = Engine::instance();
    e.idleRunningSeconds = std::max(0.0, runningSeconds);
    e.idleOpenSeconds = std::max(0.0, openSeconds);
    e.wakeHeardThread();
}

double BassOutputLatency() {
    Engine& e = Engine::instance();
    Lock lk(e);
    return e.kind == Engine::Kind::Port && (e.paStream || e.jack.isOpen())
               ? e.paReportedLatency.load()
               : 0.0;
}
