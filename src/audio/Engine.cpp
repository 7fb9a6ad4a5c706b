#include "audio/Engine.h"

#include <fluidsynth.h>
#include <portaudio.h>
#if BELLWICK_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>

namespace bw::audio {
namespace {

thread_local int lastError = BASS_OK;

// Heard callbacks run when the device has taken their frame: the thread looks
// again when the next one falls due, at least this often and at most this
// rarely (streams may start at any time).
constexpr auto HeardPollMin = std::chrono::microseconds(1000);
constexpr auto HeardPollMax = std::chrono::microseconds(5000);

// Device thread (PortAudio's).
int PaCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
               PaStreamCallbackFlags, void* user) {
    static_cast<Engine*>(user)->deviceRead(static_cast<float*>(output), frames);
    return paContinue;
}

} // namespace

void SetError(int code) {
    lastError = code;
}
int GetError() {
    return lastError;
}

#if BELLWICK_HAVE_ALSA
namespace {
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}
} // namespace
#endif

void QuietSoundSystem() {
#if BELLWICK_HAVE_ALSA
    // ALSA writes every device it fails to probe to standard error (a machine
    // without a sound card lists a dozen); the layer reports through its
    // error codes instead.
    snd_lib_error_set_handler(IgnoreAlsaError);
#endif
}

FontData::~FontData() {
    if (holder) delete_fluid_synth(holder);
    if (settings) delete_fluid_settings(settings);
}

std::string PathFromCaller(const void* file, DWORD flags) {
    if (!file) return {};
    if (!(flags & BASS_UNICODE)) return static_cast<const char*>(file);
    const auto* s = static_cast<const char16_t*>(file);
    std::string out;
    for (std::size_t i = 0; s[i]; ++i) {
        char32_t c = s[i];
        if (c >= 0xd800 && c < 0xdc00 && s[i + 1] >= 0xdc00 && s[i + 1] < 0xe000) {
            c = 0x10000 + ((c - 0xd800) << 10) + (s[i + 1] - 0xdc00);
            ++i;
        } else if (c >= 0xd800 && c < 0xe000) {
            c = 0xfffd;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

Engine& Engine::instance() {
    static Engine engine;
    return engine;
}

Engine::Engine() {
    // FluidSynth's messages would be written from the mixing thread; the
    // layer reports through its error codes instead.
    for (int level : {FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, nullptr, nullptr);
}

Engine::~Engine() {
    // Threads must not outlive the engine at program exit.
    std::lock_guard lock(mutex);
    if (kind != Kind::None) close();
}

MidiStream* Engine::find(DWORD handle) {
    auto it = streams.find(handle);
    if (it == streams.end() || it->second->freeRequested) {
        SetError(BASS_ERROR_HANDLE);
        return nullptr;
    }
    return it->second.get();
}

fluid_synth_t* Engine::takeSynth() {
    if (!pool.empty()) {
        fluid_synth_t* s = pool.back();
        pool.pop_back();
        return s;
    }
    if (!settings) {
        settings = new_fluid_settings();
        fluid_settings_setnum(settings, "synth.sample-rate", freq);
        fluid_settings_setint(settings, "synth.threadsafe-api", 0); // the engine's lock serialises
        fluid_settings_setint(settings, "synth.polyphony", 256);
        fluid_settings_setint(settings, "synth.cpu-cores", 1);
        fluid_settings_setint(settings, "synth.lock-memory", 0);
        fluid_settings_setint(settings, "synth.dynamic-sample-loading", 0);
        fluid_settings_setint(settings, "synth.reverb.active", 1);
        fluid_settings_setint(settings, "synth.chorus.active", 1);
    }
    return new_fluid_synth(settings);
}

std::uint64_t Engine::heardFrame(const MidiStream& s) const {
    // Heard once the device has taken the frame. A real device's own latency
    // is left out on purpose: a callback that starts the next style then hands
    // its first frames to the device right behind the old stream's last ones.
    return s.consumed();
}

void Engine::flushStream(MidiStream& s) {
    s.flush(heardFrame(s));
    if (rendering) return; // the device takes up the new read position itself
    if (kind == Kind::Port || kind == Kind::NoSound) waitForDeviceRead();
    // No device read is under way: the ring's reader can move on now, so the
    // mixing thread refills it at once (a restart is heard without delay).
    s.catchUp();
}

void Engine::waitForDeviceRead() {
    const std::uint64_t seq = deviceSeq.load();
    if (seq & 1)
        while (deviceSeq.load() == seq)
            std::this_thread::yield();
}

void Engine::removeStream(HSTREAM handle) {
    auto it = streams.find(handle);
    if (it == streams.end()) return;
    std::unique_ptr<MidiStream> s = std::move(it->second);
    streams.erase(it);
    order.erase(std::remove(order.begin(), order.end(), s.get()), order.end());
    for (auto& slot : slots)
        if (slot.load(std::memory_order_relaxed) == s.get()) slot.store(nullptr);
    retire(std::move(s));
}

void Engine::retire(std::unique_ptr<MidiStream> s) {
    if (rendering) {
        // The mixing thread never frees: the heard thread finishes the job
        // (or, offline, the render call once its pass is over).
        s->freeRequested = true;
        released.push_back(std::move(s));
        return;
    }
    // A device read in progress may still hold it: wait for that read to end
    // (it never locks, so this is short).
    if (kind == Kind::Port || kind == Kind::NoSound) waitForDeviceRead();
    if (fluid_synth_t* synth = s->detachSynth()) pool.push_back(synth);
}

void Engine::kick() {
    {
        std::lock_guard lk(wakeMutex);
        wakeFlag = true;
    }
    wake.notify_all();
}

// Device thread (PortAudio's callback or the silent device's thread).
void Engine::deviceRead(float* out, std::size_t frames) {
    deviceSeq.fetch_add(1);
    std::memset(out, 0, frames * 2 * sizeof(float));
    if (started.load(std::memory_order_relaxed)) {
        for (auto& slot : slots) {
            // Sequentially consistent, paired with deviceSeq: whoever clears a
            // slot and then sees no read under way knows no read holds it.
            MidiStream* s = slot.load();
            if (s && s->playing()) s->readInto(out, frames, 1.0f);
        }
        const float v = volume.load(std::memory_order_relaxed);
        if (v != 1.0f)
            for (std::size_t i = 0; i < 2 * frames; ++i)
                out[i] *= v;
    }
    deviceSeq.fetch_add(1);
}

// Mixing thread: fills every playing stream's ring up to the buffer length.
void Engine::mixLoop() {
    while (!quit.load()) {
        {
            std::unique_lock lk(wakeMutex);
            wake.wait_for(lk, std::chrono::milliseconds(updateMs.load()),
                          [this] { return wakeFlag.load() || quit.load(); });
            wakeFlag = false;
        }
        if (quit.load()) break;
        bool more = true;
        while (more && !quit.load()) {
            std::unique_lock lk(mutex, std::try_to_lock);
            if (!lk.owns_lock()) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                continue;
            }
            more = false;
            if (!started.load(std::memory_order_relaxed)) break;
            rendering = true;
            // A few blocks per stream per turn, so API calls never wait long.
            for (std::size_t i = 0; i < order.size(); ++i) {
                MidiStream* s = order[i];
                for (int n = 0; n < 16 && s->wantsRender(s->ringFrames()); ++n)
                    s->renderBlock();
                if (s->wantsRender(s->ringFrames())) more = true;
            }
            rendering = false;
        }
    }
}

// Heard thread: runs due heard callbacks and finishes releases.
void Engine::heardLoop() {
    std::uint64_t nextDue = 0;
    while (!quit.load()) {
        const auto wait = std::chrono::microseconds(nextDue * 1000000 / freq);
        std::this_thread::sleep_for(
            std::clamp<std::chrono::microseconds>(wait, HeardPollMin, HeardPollMax));
        std::vector<std::unique_ptr<MidiStream>> done;
        {
            // Moved out element by element: `released` keeps the room it
            // reserved, so the mixing thread never allocates to hand one over.
            std::lock_guard lk(mutex);
            for (auto& s : released)
                done.push_back(std::move(s));
            released.clear();
        }
        if (!done.empty()) {
            // Wait for a device read in progress, which may hold one of them.
            const std::uint64_t seq = deviceSeq.load();
            if (seq & 1)
                while (deviceSeq.load() == seq && !quit.load())
                    std::this_thread::yield();
            std::lock_guard lk(mutex);
            for (auto& s : done)
                if (fluid_synth_t* synth = s->detachSynth()) pool.push_back(synth);
        }
        done.clear();
        nextDue = runHeard();
    }
}

// Heard thread (offline: the thread that renders). Returns the frames until
// the next callback falls due, as far as is known now.
std::uint64_t Engine::runHeard() {
    struct Due {
        HSTREAM stream;
        HeardEntry entry;
    };
    std::vector<Due> due;
    std::uint64_t next = ~std::uint64_t{0};
    {
        std::lock_guard lk(mutex);
        for (MidiStream* s : order) {
            if (s->freeRequested) continue;
            const std::uint64_t h = heardFrame(*s);
            auto& q = s->heard();
            while (!q.empty() && q.front().frame < h) {
                due.push_back({s->handle(), q.front()});
                q.pop();
            }
            if (!q.empty() && s->playing()) next = std::min(next, q.front().frame - h);
        }
    }
    for (const Due& d : due) {
        {
            std::lock_guard lk(mutex);
            auto it = streams.find(d.stream);
            // Freed, stopped or moved since: that position will not be heard.
            if (it == streams.end() || it->second->freeRequested ||
                it->second->generation() != d.entry.generation)
                continue;
        }
        d.entry.proc(d.entry.sync, d.stream, d.entry.data, d.entry.user);
    }
    return due.empty() ? next : 0;
}

// Silent device thread: takes the rendered frames in real time.
void Engine::silentLoop() {
    std::vector<float> buf(2 * 4096);
    auto last = std::chrono::steady_clock::now();
    double carry = 0;
    while (!quit.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto now = std::chrono::steady_clock::now();
        carry += std::chrono::duration<double>(now - last).count() * freq;
        last = now;
        while (carry >= 1.0) {
            const auto n = static_cast<std::size_t>(std::min(carry, 4096.0));
            deviceRead(buf.data(), n);
            carry -= static_cast<double>(n);
        }
    }
}

bool Engine::open(int device, DWORD rate) {
    freq = rate ? rate : 44100;
    if (device == 0) {
        kind = Kind::NoSound;
        started = true;
        startThreads();
        return true;
    }
    QuietSoundSystem();
    if (Pa_Initialize() != paNoError) {
        SetError(BASS_ERROR_DRIVER);
        return false;
    }
    paInitialised = true;
    PaDeviceIndex index = paNoDevice;
    if (device == 1) {
        index = Pa_GetDefaultOutputDevice();
    } else {
        int n = 1;
        for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (info && info->maxOutputChannels > 0 && ++n == device) index = i;
        }
    }
    const PaDeviceInfo* info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
    if (!info) {
        Pa_Terminate();
        paInitialised = false;
        SetError(BASS_ERROR_DEVICE);
        return false;
    }
    PaStreamParameters out{};
    out.device = index;
    out.channelCount = 2;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = info->defaultLowOutputLatency;
    PaStream* stream = nullptr;
    if (Pa_OpenStream(&stream, nullptr, &out, freq, paFramesPerBufferUnspecified, paNoFlag,
                      PaCallback, this) != paNoError ||
        Pa_StartStream(stream) != paNoError) {
        if (stream) Pa_CloseStream(stream);
        Pa_Terminate();
        paInitialised = false;
        SetError(BASS_ERROR_DRIVER);
        return false;
    }
    paStream = stream;
    kind = Kind::Port;
    started = true;
    startThreads();
    return true;
}

void Engine::startThreads() {
    quit = false;
    released.reserve(MaxPlaying); // the mixing thread hands streams over without allocating
    mixer = std::thread([this] { mixLoop(); });
    heardThread = std::thread([this] { heardLoop(); });
    if (kind == Kind::NoSound) silentDevice = std::thread([this] { silentLoop(); });
}

void Engine::stopThreads() {
    quit = true;
    kick();
    for (std::thread* t : {&mixer, &heardThread, &silentDevice}) {
        if (!t->joinable()) continue;
        // Freed from one of its own callbacks: that thread ends by itself.
        if (t->get_id() == std::this_thread::get_id())
            t->detach();
        else
            t->join();
    }
}

// Called with the lock held; releases it while the threads stop.
void Engine::close() {
    const Kind was = kind;
    if (was == Kind::Port || was == Kind::NoSound) {
        mutex.unlock();
        stopThreads();
        if (paStream) {
            Pa_StopStream(static_cast<PaStream*>(paStream));
            Pa_CloseStream(static_cast<PaStream*>(paStream));
            paStream = nullptr;
        }
        if (paInitialised) Pa_Terminate();
        paInitialised = false;
        mutex.lock();
    }
    kind = Kind::None; // streams now retire at once: no device reads them
    std::vector<HSTREAM> all;
    for (auto& [h, s] : streams)
        all.push_back(h);
    for (HSTREAM h : all)
        removeStream(h);
    for (auto& s : released)
        if (fluid_synth_t* synth = s->detachSynth()) pool.push_back(synth);
    released.clear();
    for (fluid_synth_t* s : pool)
        delete_fluid_synth(s);
    pool.clear();
    if (settings) delete_fluid_settings(settings);
    settings = nullptr;
    started = false;
    offlineFrame = 0;
}

// Offline mixing, on the thread that calls BassOfflineRender: every playing
// stream rendered until `frames` frames wait to be taken. Nothing reads the
// rings meanwhile, so what a flush dropped may be overwritten at once.
void Engine::renderAhead(std::size_t frames) {
    rendering = true;
    for (std::size_t i = 0; i < order.size(); ++i) {
        MidiStream* s = order[i];
        while (s->playing() && !s->freeRequested && !s->finished() &&
               s->written() - s->consumed() < frames && s->renderBlock()) {
        }
    }
    rendering = false;
}

} // namespace bw::audio

using bw::audio::Engine;

BOOL BassOfflineInit(DWORD freq) {
    Engine& e = Engine::instance();
    std::lock_guard lk(e.mutex);
    if (e.kind != Engine::Kind::None) {
        bw::audio::SetError(BASS_ERROR_ALREADY);
        return FALSE;
    }
    e.freq = freq ? freq : 44100;
    e.kind = Engine::Kind::Offline;
    e.started = true;
    e.offlineFrame = 0;
    e.offlineLatency = 0;
    e.released.reserve(Engine::MaxPlaying);
    bw::audio::SetError(BASS_OK);
    return TRUE;
}

void BassOfflineSetLatency(DWORD frames) {
    Engine& e = Engine::instance();
    std::lock_guard lk(e.mutex);
    e.offlineLatency = frames;
}

DWORD BassOfflineRender(DWORD frames, float* out) {
    Engine& e = Engine::instance();
    std::vector<float> scratch;
    {
        std::lock_guard lk(e.mutex);
        if (e.kind != Engine::Kind::Offline) {
            bw::audio::SetError(BASS_ERROR_INIT);
            return 0;
        }
        if (out) std::memset(out, 0, std::size_t{frames} * 2 * sizeof(float));
        constexpr std::size_t block = bw::audio::BlockFrames;
        DWORD done = 0;
        while (done < frames) {
            // Each stream runs `latency` frames ahead of what the device takes,
            // as far as its ring allows.
            std::size_t chunk = frames - done, ahead = e.offlineLatency;
            for (auto* s : e.order) {
                ahead = std::min(ahead, s->ringFrames() - 2 * block);
                chunk = std::min(chunk, s->ringFrames() - ahead - block);
            }
            if (e.started.load()) {
                e.renderAhead(chunk + ahead);
                scratch.assign(chunk * 2, 0.0f);
                for (auto* s : e.order)
                    if (s->playing() && !s->freeRequested) s->readInto(scratch.data(), chunk, 1.0f);
                if (out) {
                    const float v = e.volume.load();
                    for (std::size_t i = 0; i < chunk * 2; ++i)
                        out[2 * done + i] = scratch[i] * v;
                }
            }
            done += static_cast<DWORD>(chunk);
        }
        e.offlineFrame += frames;
        for (auto& s : e.released)
            if (fluid_synth_t* synth = s->detachSynth()) e.pool.push_back(synth);
        e.released.clear();
    }
    e.runHeard();
    return frames;
}

void BassOfflineHear(QWORD frame) {
    Engine& e = Engine::instance();
    QWORD now;
    {
        std::lock_guard lk(e.mutex);
        if (e.kind != Engine::Kind::Offline) return;
        now = e.offlineFrame;
    }
    if (frame > now)
        BassOfflineRender(static_cast<DWORD>(frame - now), nullptr);
    else
        e.runHeard();
}

QWORD BassOfflineFrame() {
    Engine& e = Engine::instance();
    std::lock_guard lk(e.mutex);
    return e.offlineFrame;
}

void BassSetDispatchObserver(BassDispatchProc* proc, void* user) {
    Engine& e = Engine::instance();
    std::lock_guard lk(e.mutex);
    e.observer = proc;
    e.observerUser = user;
}

QWORD BassMixBlockFrame(HSTREAM handle) {
    Engine& e = Engine::instance();
    std::lock_guard lk(e.mutex);
    auto it = e.streams.find(handle);
    if (it == e.streams.end() || !e.rendering) return 0;
    return it->second->mixBlockFrame();
}
