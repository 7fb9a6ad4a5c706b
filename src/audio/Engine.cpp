#include "audio/Engine.h"

#include <fluidsynth.h>
#include <portaudio.h>
#if BELLWICK_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif
#if BELLWICK_HAVE_JACK
#include <jack/jack.h>
#endif
#if __has_include(<pa_linux_alsa.h>)
#include <pa_linux_alsa.h>
#define BELLWICK_HAVE_PA_ALSA 1
#endif
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace bw::audio {
namespace {

thread_local int lastError = BASS_OK;

// Heard callbacks run when their frame reaches the listener: the thread looks
// in just after that, as far as the device's last read tells, but never
// sooner than this.
constexpr auto HeardPollMin = std::chrono::microseconds(500);

// While nothing plays and the card is closed, the threads look in this rarely
// (a call wakes them).
constexpr auto IdleWait = std::chrono::seconds(1);

// A running card that has taken nothing for this long is lost; while
// something plays it is opened again this often.
constexpr auto DeviceStall = std::chrono::seconds(2);
constexpr auto ReopenEvery = std::chrono::seconds(1);

// Work the mixing thread does per hold of the lock, per stream.
constexpr std::size_t HoldBlocks = 16;
constexpr std::size_t HoldEvents = 128;

// The "No sound" device takes its frames this often.
constexpr auto SilentPeriod = std::chrono::milliseconds(5);

// Device thread (PortAudio's).
int PaCallback(const void*, void* output, unsigned long frames,
               const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* user) {
    auto* e = static_cast<Engine*>(user);
    if (flags & paOutputUnderflow) e->deviceUnderruns.fetch_add(1, std::memory_order_relaxed);
    const double delay =
        OutputDelaySeconds(time ? time->outputBufferDacTime : 0.0, time ? time->currentTime : 0.0,
                           e->paReportedLatency.load(std::memory_order_relaxed));
    e->deviceRead(static_cast<float*>(output), frames, static_cast<std::int64_t>(delay * 1e9));
    return paContinue;
}

// Mixing and heard threads on a sound card: real-time priority where the
// system allows it (below the card's own thread), else they stay as they
// are. The heard thread's callbacks (the beat lights) are then on time to a
// millisecond or two even while the machine is busy, not a scheduler's turn
// of tens of milliseconds late.
void RaiseThreadPriority() {
    sched_param p{};
    p.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
}

// PortAudio's JACK host API is kept out of every initialisation (JACK devices
// are our own, JackOutput.h): JACK's default server is pointed at a name no
// server has (jackd's client library) and PipeWire's client library is told
// to refuse (PIPEWIRE_NOJACK), then both are put back at once, before any
// stream opens. The calls that initialise PortAudio run on the interface
// thread, and nothing of ours reads the environment meanwhile.
constexpr const char* NoJackServer = "bellwick-no-jack-server";

class EnvironmentWhile {
public:
    EnvironmentWhile(const char* name, const char* value) : name_(name) {
        const char* was = std::getenv(name);
        had_ = was != nullptr;
        if (had_) saved_ = was;
        setenv(name, value, 1);
    }
    ~EnvironmentWhile() {
        if (had_)
            setenv(name_, saved_.c_str(), 1);
        else
            unsetenv(name_);
    }
    EnvironmentWhile(const EnvironmentWhile&) = delete;
    EnvironmentWhile& operator=(const EnvironmentWhile&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string saved_;
};

// Device thread (JackOutput's process thread).
void JackRender(float* out, std::size_t frames, std::int64_t delayNs, void* user) {
    static_cast<Engine*>(user)->deviceRead(out, frames, delayNs);
}
// JACK's process or notification thread.
void JackLate(void* user) {
    static_cast<Engine*>(user)->deviceUnderruns.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

bool InitialisePortAudio() {
    QuietSoundSystem();
    const EnvironmentWhile noJackd("JACK_DEFAULT_SERVER", NoJackServer);
    const EnvironmentWhile noPipeWire("PIPEWIRE_NOJACK", "1");
    return Pa_Initialize() == paNoError;
}

namespace {

// PortAudio initialised ahead on a worker (PreparePortAudio), with the
// environment that keeps it out of JACK set from before the worker starts
// until after it has been joined: both changes are made on the interface
// thread while no thread of ours reads the environment, as above.
// Interface thread.
struct PreparedPortAudio {
    std::thread worker;
    bool ok = false; // written by the worker, read after the join
    bool held = false;
    std::optional<EnvironmentWhile> noJackd, noPipeWire;
    ~PreparedPortAudio() {
        if (worker.joinable()) worker.join();
    }
};
PreparedPortAudio prepared;

} // namespace

void PreparePortAudio() {
    if (prepared.worker.joinable() || prepared.held) return;
    QuietSoundSystem();
    prepared.noJackd.emplace("JACK_DEFAULT_SERVER", NoJackServer);
    prepared.noPipeWire.emplace("PIPEWIRE_NOJACK", "1");
    try {
        prepared.worker = std::thread([] { prepared.ok = Pa_Initialize() == paNoError; });
    } catch (const std::system_error&) {
        // No thread to be had: BASS_Init initialises it, as without this.
        prepared.noPipeWire.reset();
        prepared.noJackd.reset();
    }
}

void JoinPreparedPortAudio() {
    if (!prepared.worker.joinable()) return;
    prepared.worker.join();
    prepared.noPipeWire.reset();
    prepared.noJackd.reset();
    prepared.held = prepared.ok;
}

void ReleasePreparedPortAudio() {
    JoinPreparedPortAudio();
    if (!prepared.held) return;
    prepared.held = false;
    Pa_Terminate();
}

void SetError(int code) {
    lastError = code;
}
int GetError() {
    return lastError;
}

namespace {
#if BELLWICK_HAVE_ALSA
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}
#endif
#if BELLWICK_HAVE_JACK
void IgnoreJackMessage(const char*) {}
#endif
} // namespace

void QuietSoundSystem() {
#if BELLWICK_HAVE_ALSA
    // ALSA writes every device it fails to probe to standard error (a machine
    // without a sound card lists a dozen); the layer reports through its
    // error codes instead.
    snd_lib_error_set_handler(IgnoreAlsaError);
#endif
#if BELLWICK_HAVE_JACK
    // So does JACK's client library for every JACK device probed while no
    // server runs (or while PortAudio's JACK host API is kept out of it).
    jack_set_error_function(IgnoreJackMessage);
    jack_set_info_function(IgnoreJackMessage);
#endif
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

DWORD DeviceLatencyMs(DWORD bufferMs) {
    // What a sound server is asked for too (PulseAudio's and PipeWire's
    // through ALSA's plug-ins take their own buffer and period from it), so
    // it follows the option over its whole range.
    return std::max<DWORD>(bufferMs / 8, 5);
}

std::size_t RingFramesFor(DWORD bufferMs, DWORD updateMs, DWORD latencyMs, DWORD readMs,
                          DWORD rate) {
    const std::size_t ms = std::max<std::size_t>(bufferMs > latencyMs ? bufferMs - latencyMs : 0,
                                                 std::size_t{readMs} + 2 * std::size_t{updateMs});
    return (ms * rate / 1000 + 2 * BlockFrames - 1) / BlockFrames * BlockFrames;
}

DWORD Engine::deviceLatencyMs() const {
    return DeviceLatencyMs(bufferMs.load());
}

std::size_t Engine::ringFrames() const {
    // Only a sound card has a buffer of its own for the ring to cover.
    if (kind != Kind::Port)
        return (static_cast<std::size_t>(bufferMs.load()) * freq / 1000 + 2 * BlockFrames - 1) /
               BlockFrames * BlockFrames;
    // What the card really does once open: the latency it reports and the
    // reads it makes, where they are longer than what it was asked for.
    const DWORD asked = deviceLatencyMs();
    const auto latency = static_cast<DWORD>(std::ceil(paReportedLatency.load() * 1000.0));
    const auto read = static_cast<DWORD>((std::uint64_t{cardReadFrames.load()} * 1000 + freq - 1) /
                                         std::max<DWORD>(freq, 1));
    return RingFramesFor(bufferMs.load(), updateMs.load(), std::max(asked, latency),
                         std::max(asked, read), freq);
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

double OutputDelaySeconds(double dacTime, double currentTime, double reportedLatency) {
    // Some hosts leave the times at 0; a time further off than a few seconds
    // is a clock of its own, not a delay.
    if (dacTime > 0.0 && currentTime > 0.0 && dacTime >= currentTime && dacTime - currentTime < 4.0)
        return dacTime - currentTime;
    return std::clamp(reportedLatency, 0.0, 4.0);
}

std::uint64_t HeardFrameAt(std::uint64_t consumed, std::uint32_t lastRead, std::int64_t delayNs,
                           std::int64_t sinceReadNs, DWORD rate) {
    // The last read's first frame is heard `delayNs` after it; from then on
    // one frame a sample period.
    const double lag =
        static_cast<double>(lastRead) + static_cast<double>(delayNs - sinceReadNs) * rate / 1e9;
    if (lag <= 0.0) return consumed;
    const auto behind = static_cast<std::uint64_t>(std::ceil(lag));
    return consumed - std::min(consumed, behind);
}

std::uint64_t Engine::heardFrame(const MidiStream& s) const {
    if (kind != Kind::Port && kind != Kind::NoSound) return s.consumed();
    // The stream's position and the read that brought it there, seen whole:
    // a device read under way or ended meanwhile is waited for or read again.
    for (;;) {
        const std::uint64_t seq = deviceSeq.load();
        if (seq & 1) {
            std::this_thread::yield();
            continue;
        }
        const std::uint64_t consumed = s.consumed();
        const std::uint32_t n = lastReadFrames.load(std::memory_order_relaxed);
        const std::int64_t at = lastReadAt.load(std::memory_order_relaxed);
        const std::int64_t delay = lastReadDelay.load(std::memory_order_relaxed);
        if (deviceSeq.load() != seq) continue;
        const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
        const std::int64_t since = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::duration(now - at))
                                       .count();
        return HeardFrameAt(consumed, n, delay, since, freq);
    }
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
    // A stream waiting to follow this one starts at once.
    for (MidiStream* o : order) {
        MidiStream* was = s.get();
        o->follows.compare_exchange_strong(was, nullptr);
    }
    retire(std::move(s));
}

void Engine::retire(std::unique_ptr<MidiStream> s) {
    if (rendering) {
        // The mixing thread never frees: the heard thread finishes the job
        // (or, offline, the render call once its pass is over).
        s->freeRequested = true;
        released.push_back(std::move(s));
        heardQueued.fetch_add(1, std::memory_order_relaxed);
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
        wakeMix = true;
        wakeHeard = true;
        wakeSilent = true;
    }
    wake.notify_all();
    heardWake.notify_all();
}

void Engine::wakeHeardThread() {
    {
        std::lock_guard lk(wakeMutex);
        wakeHeard = true;
    }
    heardWake.notify_all();
}

// Device thread (PortAudio's callback or the silent device's thread).
bool Engine::deviceRead(float* out, std::size_t frames, std::int64_t delayNs) {
    deviceSeq.fetch_add(1);
    std::memset(out, 0, frames * 2 * sizeof(float));
    bool busy = false;
    if (started.load(std::memory_order_relaxed)) {
        bool shortRead = false;
        // A stream starts once a card's buffer of it is ready, and at least
        // this read: a shorter first read would break off at once.
        busy = readStreams(
            out, frames, std::max(primeFrames.load(std::memory_order_relaxed), frames), shortRead);
        readAtFrame += frames;
        if (shortRead) bufferUnderruns.fetch_add(1, std::memory_order_relaxed);
        const float v = volume.load(std::memory_order_relaxed);
        if (v != 1.0f)
            for (std::size_t i = 0; i < 2 * frames; ++i)
                out[i] *= v;
    }
    if (frames > cardReadFrames.load(std::memory_order_relaxed))
        cardReadFrames.store(static_cast<std::uint32_t>(frames), std::memory_order_relaxed);
    if (busy)
        idleFrames.store(0, std::memory_order_relaxed);
    else
        idleFrames.fetch_add(frames, std::memory_order_relaxed);
    lastReadFrames.store(static_cast<std::uint32_t>(frames), std::memory_order_relaxed);
    lastReadAt.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                     std::memory_order_relaxed);
    lastReadDelay.store(delayNs, std::memory_order_relaxed);
    deviceSeq.fetch_add(1);
    return busy;
}

bool Engine::readStreams(float* out, std::size_t frames, std::size_t prime, bool& shortRead) {
    const std::uint64_t number = ++readNumber;
    bool busy = false, followers = false;
    for (auto& slot : slots) {
        // Sequentially consistent, paired with deviceSeq: whoever clears a
        // slot and then sees no read under way knows no read holds it.
        MidiStream* s = slot.load();
        if (!s || !s->playing()) continue;
        busy = true;
        if (s->follows.load(std::memory_order_acquire)) {
            followers = true;
            continue;
        }
        // A stream starts to sound once enough of it is ready.
        if (!s->primed(prime)) continue;
        s->lastReadFrom = s->consumed();
        s->lastReadSeq = number;
        const std::size_t got = s->readInto(out, frames, 1.0f);
        if (got < frames && !s->finished()) shortRead = true;
        if (got > 0 && s->lastReadFrom == 0) s->firstDeviceFrame.store(readAtFrame);
    }
    if (!followers) return busy;
    // A stream that follows another starts on the frame where the other's
    // pass ended, within this read when that frame was taken in it. (A freed
    // predecessor is cleared here first, and is only let go once no read is
    // under way.)
    for (auto& slot : slots) {
        MidiStream* s = slot.load();
        MidiStream* p = s ? s->follows.load(std::memory_order_acquire) : nullptr;
        if (!p || p == MidiStream::Cancelled() || !s->playing()) continue;
        std::size_t offset = 0;
        if (p->playing()) {
            const std::uint64_t end = p->endFrame();
            const std::uint64_t to = p->consumed();
            if (end == MidiStream::NoEndFrame || to <= end) continue;
            const std::uint64_t from = p->lastReadSeq == number ? p->lastReadFrom : to;
            offset = end > from
                         ? static_cast<std::size_t>(std::min<std::uint64_t>(end - from, frames))
                         : 0;
        }
        // Not ready on time: it starts as soon as it is.
        if (!s->primed(prime)) continue;
        // Taken back meanwhile (BassChannelCancelFollow): it never starts.
        if (!s->follows.compare_exchange_strong(p, nullptr, std::memory_order_acq_rel)) continue;
        s->lastReadFrom = s->consumed();
        s->lastReadSeq = number;
        const std::size_t want = frames - offset;
        const std::size_t got = s->readInto(out + 2 * offset, want, 1.0f);
        if (got < want && !s->finished()) shortRead = true;
        if (got > 0 && s->lastReadFrom == 0) s->firstDeviceFrame.store(readAtFrame + offset);
    }
    return busy;
}

bool Engine::runSoonCalls() {
    std::vector<SoonCall> calls;
    {
        ApiLock lk(*this);
        while (!soonCalls.empty()) {
            calls.push_back(soonCalls.front());
            soonCalls.pop();
        }
    }
    for (const SoonCall& c : calls)
        c.proc(0, c.handle, 0, c.user);
    return !calls.empty();
}

// Mixing thread: fills every playing stream's ring up to the buffer length.
void Engine::mixLoop() {
    pthread_setname_np(pthread_self(), "bw-mixing");
    const MixingScope mixing;
    if (kind == Kind::Port) RaiseThreadPriority();
    bool playing = true;
    std::uint64_t handedOver = 0; // heard callbacks and releases the heard thread knows of
    while (!quit.load()) {
        {
            std::unique_lock lk(wakeMutex);
            const std::chrono::microseconds wait =
                playing ? std::chrono::milliseconds(updateMs.load()) : IdleWait;
            wake.wait_for(lk, wait, [this] { return wakeMix.load() || quit.load(); });
            wakeMix = false;
        }
        if (quit.load()) break;
        auto turn = std::chrono::steady_clock::now();
        bool more = true;
        while (more && !quit.load()) {
            // A call waiting for the lock goes first.
            if (waiting.load() > 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                continue;
            }
            // Work that cannot keep up still leaves the processor to others now
            // and then: this thread may run at real-time priority.
            const auto now = std::chrono::steady_clock::now();
            if (now - turn > std::chrono::milliseconds(updateMs.load())) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                turn = std::chrono::steady_clock::now();
            }
            std::unique_lock lk(mutex, std::try_to_lock);
            if (!lk.owns_lock()) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            more = false;
            playing = false;
            if (!started.load(std::memory_order_relaxed)) break;
            rendering = true;
            for (std::size_t i = 0; i < order.size(); ++i) {
                MidiStream* s = order[i];
                playing = playing || s->playing();
                std::size_t budget = HoldEvents;
                for (std::size_t n = 0; n < HoldBlocks;) {
                    const std::size_t room = s->roomBlocks(s->ringFrames());
                    std::size_t rendered = 0;
                    if (room == 0 || s->renderBlocks(budget, std::min(room, HoldBlocks - n),
                                                     rendered) != MidiStream::Step::Rendered)
                        break;
                    n += rendered;
                }
                if (s->wantsRender(s->ringFrames())) more = true;
            }
            rendering = false;
        }
        // The heard thread sleeps until the callback it knows of falls due:
        // it hears of new ones (and of streams to free) from here.
        if (const std::uint64_t n = heardQueued.load(std::memory_order_relaxed); n != handedOver) {
            handedOver = n;
            wakeHeardThread();
        }
    }
}

// Heard thread: runs due heard callbacks and finishes releases.
void Engine::heardLoop() {
    pthread_setname_np(pthread_self(), "bw-heard");
    if (kind == Kind::Port) RaiseThreadPriority();
    std::uint64_t nextDue = 0;
    bool busy = true;
    while (!quit.load()) {
        {
            // While something plays it looks in when the next callback it knows
            // of falls due (the mixing thread tells it of new ones), else once
            // an update period; while nothing plays once an update period, and
            // once the card is closed once a second, unless a call wakes it.
            const auto period = std::chrono::milliseconds(updateMs.load());
            std::chrono::microseconds wait = deviceRunning.load() ? period : IdleWait;
            if (busy && nextDue != NothingDue) {
                wait = HeardWait(nextDue, freq);
                // A device that has not read for a while holds the heard
                // position where it is: no point looking in more often.
                const auto since = std::chrono::steady_clock::duration(
                    std::chrono::steady_clock::now().time_since_epoch().count() -
                    lastReadAt.load(std::memory_order_relaxed));
                const auto readLength = std::chrono::microseconds(
                    std::uint64_t{lastReadFrames.load(std::memory_order_relaxed)} * 1000000 /
                    std::max<DWORD>(freq, 1));
                if (since > 2 * readLength + std::chrono::milliseconds(20))
                    wait = std::max<std::chrono::microseconds>(wait, period);
            } else if (busy) {
                wait = period;
            }
            std::unique_lock lk(wakeMutex);
            heardWake.wait_for(lk, wait, [this] { return wakeHeard.load() || quit.load(); });
            wakeHeard = false;
        }
        if (quit.load()) break;
        std::vector<std::unique_ptr<MidiStream>> done;
        {
            // Moved out element by element: `released` keeps the room it
            // reserved, so the mixing thread never allocates to hand one over.
            ApiLock lk(*this);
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
            ApiLock lk(*this);
            for (auto& s : done)
                if (fluid_synth_t* synth = s->detachSynth()) pool.push_back(synth);
        }
        done.clear();
        nextDue = runHeard(&busy);
        // A sound card that has had nothing to play for a while stops, and
        // after a while more closes (a stopped one still wakes the sound
        // server's client in this process); the next play starts or opens it
        // again. Kept running meanwhile, a START is heard without waiting for
        // the card.
        if (kind == Kind::Port && deviceRunning.load() &&
            idleFrames.load(std::memory_order_relaxed) >= idleRunningSeconds.load() * freq) {
            ApiLock lk(*this);
            bool playing = false;
            for (MidiStream* s : order)
                playing = playing || s->playing();
            if (!playing && deviceRunning) {
                if (idleOpenSeconds.load() > 0.0) {
                    // Not drained: nothing plays.
                    if (jack.isOpen())
                        jack.stop();
                    else
                        Pa_AbortStream(static_cast<PaStream*>(paStream));
                    deviceRunning = false;
                    stoppedAt = std::chrono::steady_clock::now();
                } else {
                    closePort();
                }
            }
        }
        if (kind == Kind::Port && !deviceRunning.load() && portOpen() && !deviceLost.load()) {
            ApiLock lk(*this);
            if (!deviceRunning && portOpen() &&
                std::chrono::steady_clock::now() - stoppedAt >=
                    std::chrono::duration<double>(idleOpenSeconds.load()))
                closePort();
        }
        if (kind == Kind::Port) watchDevice();
    }
}

// Heard thread: a card that stopped taking frames while it ran (its sound
// server went away, or it was unplugged) is closed, and opened again once a
// second while something is to be heard, so the sound comes back by itself
// when the server does (a JACK device's too: our own client is closed and
// opened again like any card).
void Engine::watchDevice() {
    using Clock = std::chrono::steady_clock;
    const auto silentFor = [this] {
        return Clock::now().time_since_epoch() -
               Clock::duration(lastReadAt.load(std::memory_order_relaxed));
    };
    if (deviceRunning.load() && silentFor() > DeviceStall) {
        ApiLock lk(*this);
        if (deviceRunning && silentFor() > DeviceStall) {
            closePort();
            deviceLost = true;
        }
    }
    if (!deviceLost.load() || Clock::now() - lastReopen < ReopenEvery) return;
    lastReopen = Clock::now();
    ApiLock lk(*this);
    for (MidiStream* s : order)
        if (s->playing()) {
            wakeDevice();
            break;
        }
    if (deviceRunning) deviceLost = false;
}

std::chrono::microseconds HeardWait(std::uint64_t frames, DWORD rate) {
    using std::chrono::microseconds;
    if (rate == 0) return IdleWait;
    const double us = std::min(static_cast<double>(frames) * 1e6 / rate, 1e7) + 500.0;
    return std::clamp(microseconds(static_cast<std::int64_t>(us)), microseconds(HeardPollMin),
                      microseconds(IdleWait));
}

// Heard thread (offline: the thread that renders). Returns the frames until
// the next callback falls due, as far as is known now (NothingDue when none
// is queued).
std::uint64_t Engine::runHeard(bool* busy) {
    const bool called = runSoonCalls();
    struct Due {
        HSTREAM stream;
        HeardEntry entry;
    };
    std::vector<Due> due;
    std::uint64_t next = NothingDue;
    {
        ApiLock lk(*this);
        bool playing = false;
        for (MidiStream* s : order) {
            if (s->freeRequested) continue;
            const std::uint64_t h = heardFrame(*s);
            auto& q = s->heard();
            while (!q.empty() && q.front().frame < h) {
                due.push_back({s->handle(), q.front()});
                q.pop();
            }
            if (!q.empty() && s->playing()) next = std::min(next, q.front().frame - h);
            playing = playing || s->isActive(s->consumed());
        }
        if (busy) *busy = playing || !released.empty();
    }
    for (const Due& d : due) {
        {
            ApiLock lk(*this);
            auto it = streams.find(d.stream);
            // Freed, stopped or moved since: that position will not be heard.
            if (it == streams.end() || it->second->freeRequested ||
                it->second->generation() != d.entry.generation)
                continue;
        }
        // Called with no lock held: a heard callback may wait for locks of
        // its own (the player's style switch does) and call into the layer.
        d.entry.proc(d.entry.sync, d.stream, d.entry.data, d.entry.user);
    }
    return due.empty() && !called ? next : 0;
}

// Silent device thread: takes the rendered frames in real time while
// something plays, and sleeps while nothing does.
void Engine::silentLoop() {
    pthread_setname_np(pthread_self(), "bw-silent");
    std::vector<float> buf(2 * 4096);
    auto last = std::chrono::steady_clock::now();
    double carry = 0;
    bool busy = true;
    while (!quit.load()) {
        if (busy) {
            std::this_thread::sleep_for(SilentPeriod);
        } else {
            std::unique_lock lk(wakeMutex);
            wake.wait_for(lk, IdleWait, [this] { return wakeSilent.load() || quit.load(); });
            wakeSilent = false;
            last = std::chrono::steady_clock::now(); // the time asleep was not played
            carry = static_cast<double>(SilentPeriod.count()) * freq / 1000.0;
        }
        const auto now = std::chrono::steady_clock::now();
        carry += std::chrono::duration<double>(now - last).count() * freq;
        last = now;
        busy = false;
        while (carry >= 1.0) {
            const auto n = static_cast<std::size_t>(std::min(carry, 4096.0));
            busy = deviceRead(buf.data(), n) || busy;
            carry -= static_cast<double>(n);
        }
    }
}

bool Engine::openPort() {
    if (!jackDevice.empty()) {
        // The server's period is the card's buffer: one cycle ahead is what
        // it needs of us.
        if (!jack.open(jackDevice, freq, JackRender, JackLate, this)) return false;
        paHighLatency = static_cast<double>(jack.periodFrames()) / freq;
        paReportedLatency = paHighLatency;
        cardReadFrames = jack.periodFrames();
        openLatencyMs = deviceLatencyMs();
        deviceRunning = false;
        primeFrames = static_cast<std::size_t>(openLatencyMs) * freq / 1000;
        return true;
    }
    const DWORD latency = deviceLatencyMs();
    PaStreamParameters out{};
    out.device = paDevice;
    out.channelCount = 2;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = latency / 1000.0;
#if BELLWICK_HAVE_PA_ALSA
    PaAlsaStreamInfo byName;
    if (!paAlsaName.empty()) {
        PaAlsa_InitializeStreamInfo(&byName);
        byName.deviceString = paAlsaName.c_str();
        out.device = paUseHostApiSpecificDeviceSpecification;
        out.hostApiSpecificStreamInfo = &byName;
    }
#endif
    PaStream* stream = nullptr;
    if (Pa_OpenStream(&stream, nullptr, &out, freq, paFramesPerBufferUnspecified, paNoFlag,
                      PaCallback, this) != paNoError) {
        if (stream) Pa_CloseStream(stream);
        return false;
    }
#if BELLWICK_HAVE_PA_ALSA
    // The card's thread at real-time priority where the system allows it;
    // PortAudio carries on at normal priority where it does not.
    const PaDeviceInfo* info = paDevice == paNoDevice ? nullptr : Pa_GetDeviceInfo(paDevice);
    const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    if (!paAlsaName.empty() || (api && api->type == paALSA))
        PaAlsa_EnableRealtimeScheduling(stream, 1);
#endif
    paStream = stream;
    const PaStreamInfo* streamInfo = Pa_GetStreamInfo(stream);
    paReportedLatency = streamInfo ? streamInfo->outputLatency : latency / 1000.0;
    openLatencyMs = latency;
    deviceRunning = false;
    // A start is heard once a card's buffer of it is ready.
    primeFrames = static_cast<std::size_t>(latency) * freq / 1000;
    return true;
}

void Engine::closePort() {
    jack.close();
    deviceRunning = false;
    if (!paStream) return;
    Pa_AbortStream(static_cast<PaStream*>(paStream));
    Pa_CloseStream(static_cast<PaStream*>(paStream));
    paStream = nullptr;
    deviceRunning = false;
}

bool Engine::startPort() {
    idleFrames = 0;
    lastReadAt = std::chrono::steady_clock::now().time_since_epoch().count();
    deviceRunning = jack.isOpen()
                        ? jack.start()
                        : paStream && Pa_StartStream(static_cast<PaStream*>(paStream)) == paNoError;
    // A JACK cycle's frames wait for their cycle, then for the ports they
    // are played into (known once connected).
    if (jack.isOpen())
        paReportedLatency = static_cast<double>(jack.periodFrames() + jack.latencyFrames()) / freq;
    return deviceRunning;
}

void Engine::stopPort() {
    if (!deviceRunning) return;
    if (jack.isOpen())
        jack.stop();
    else if (paStream)
        Pa_StopStream(static_cast<PaStream*>(paStream));
    deviceRunning = false;
}

void Engine::wakeDevice() {
    if (kind != Kind::Port || !started.load() || deviceRunning) return;
    // Closed while idle, or the options changed since it was opened: open it
    // as they now ask.
    if (portOpen() && openLatencyMs != deviceLatencyMs()) closePort();
    if (!portOpen() && !openPort()) return;
    startPort();
}

bool Engine::open(int device, DWORD rate, const PortDevice& port) {
    freq = rate ? rate : 44100;
    paReportedLatency = 0;
    cardReadFrames = 0;
    deviceUnderruns = 0;
    bufferUnderruns = 0;
    idleFrames = 0;
    if (device == 0) {
        kind = Kind::NoSound;
        primeFrames = static_cast<std::size_t>(SilentPeriod.count()) * freq / 1000;
        started = true;
        startThreads();
        return true;
    }
    QuietSoundSystem();
    jackDevice.clear();
    paAlsaName.clear();
    paDevice = paNoDevice;
    if (port.apiType == paJACK) {
        // Our own JACK client: PortAudio is not needed.
        jackDevice = port.name;
        paHighLatency = 0;
    } else {
        if (!InitialisePortAudio()) {
            SetError(BASS_ERROR_DRIVER);
            return false;
        }
        paInitialised = true;
        PaDeviceIndex index = paNoDevice;
        for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount() && index == paNoDevice; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
            if (api && info->maxOutputChannels > 0 && info->name && port.name == info->name &&
                api->type == port.apiType)
                index = i;
        }
#if BELLWICK_HAVE_PA_ALSA
        // An ALSA device that plays into a JACK server cannot be probed while
        // PortAudio keeps out of JACK: it is opened by its ALSA name instead.
        if (index == paNoDevice && port.apiType == paALSA && !port.name.empty())
            paAlsaName = port.name;
#endif
        if (index == paNoDevice && paAlsaName.empty()) {
            Pa_Terminate();
            paInitialised = false;
            SetError(BASS_ERROR_DEVICE);
            return false;
        }
        paDevice = index;
        paHighLatency = index == paNoDevice ? port.highLatency
                                            : Pa_GetDeviceInfo(index)->defaultHighOutputLatency;
    }
    kind = Kind::Port; // the latency rule and the ring sizes follow it
    // Opened, and started once to be sure it plays; it stops again when it
    // has had nothing to play for a moment.
    if (!openPort() || !startPort()) {
        closePort();
        kind = Kind::None;
        jackDevice.clear();
        if (paInitialised) Pa_Terminate();
        paInitialised = false;
        SetError(BASS_ERROR_DRIVER);
        return false;
    }
    deviceLost = false;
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
        closePort();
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
    const MixingScope mixing;
    rendering = true;
    for (std::size_t i = 0; i < order.size(); ++i) {
        MidiStream* s = order[i];
        while (s->playing() && !s->freeRequested && !s->finished() &&
               s->written() - s->consumed() < frames) {
            const std::uint64_t missing = frames - (s->written() - s->consumed());
            std::size_t budget = ~std::size_t{0}, rendered = 0;
            if (s->renderBlocks(budget, (missing + BlockFrames - 1) / BlockFrames, rendered) !=
                MidiStream::Step::Rendered)
                break;
        }
    }
    rendering = false;
}

} // namespace bw::audio

using bw::audio::Engine;

BOOL BassOfflineInit(DWORD freq) {
    Engine& e = Engine::instance();
    bw::audio::ApiLock lk(e);
    if (e.kind != Engine::Kind::None) {
        bw::audio::SetError(BASS_ERROR_ALREADY);
        return FALSE;
    }
    e.freq = freq ? freq : 44100;
    e.kind = Engine::Kind::Offline;
    e.started = true;
    e.offlineFrame = 0;
    e.offlineLatency = 0;
    e.deviceUnderruns = 0;
    e.bufferUnderruns = 0;
    e.released.reserve(Engine::MaxPlaying);
    bw::audio::SetError(BASS_OK);
    return TRUE;
}

void BassOfflineSetLatency(DWORD frames) {
    Engine& e = Engine::instance();
    bw::audio::ApiLock lk(e);
    e.offlineLatency = frames;
}

DWORD BassOfflineRender(DWORD frames, float* out) {
    Engine& e = Engine::instance();
    std::vector<float> scratch;
    {
        bw::audio::ApiLock lk(e);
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
                // What mixtime callbacks asked to be done soon (a stream to
                // follow one that ends) is done before these frames are
                // taken, however long it takes: the offline device waits.
                if (!e.soonCalls.empty()) {
                    e.mutex.unlock();
                    e.runSoonCalls();
                    e.mutex.lock();
                    continue;
                }
                scratch.assign(chunk * 2, 0.0f);
                bool shortRead = false;
                e.readAtFrame = e.offlineFrame + done;
                e.readStreams(scratch.data(), chunk, 0, shortRead);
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
        bw::audio::ApiLock lk(e);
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
    bw::audio::ApiLock lk(e);
    return e.offlineFrame;
}

void BassSetDispatchObserver(BassDispatchProc* proc, void* user) {
    Engine& e = Engine::instance();
    bw::audio::ApiLock lk(e);
    e.observer = proc;
    e.observerUser = user;
}

void BassKeepEffects(BOOL on) {
    Engine::instance().keepEffects.store(on != FALSE);
}

QWORD BassMixBlockFrame(HSTREAM handle) {
    Engine& e = Engine::instance();
    bw::audio::ApiLock lk(e);
    auto it = e.streams.find(handle);
    if (it == e.streams.end() || !e.rendering) return 0;
    return it->second->mixBlockFrame();
}

QWORD BassOfflineStreamStart(HSTREAM handle) {
    Engine& e = Engine::instance();
    bw::audio::ApiLock lk(e);
    auto it = e.streams.find(handle);
    if (it == e.streams.end()) return static_cast<QWORD>(-1);
    const std::uint64_t f = it->second->firstDeviceFrame.load();
    return f == bw::audio::MidiStream::NoEndFrame ? static_cast<QWORD>(-1) : f;
}
