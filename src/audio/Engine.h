// The audio layer's one engine: output device, sound fonts, the streams and
// the three threads that drive them on a real device.
//
// - Mixing (update) thread: every update period renders each playing stream
//   ahead into its own ring buffer, up to the buffer length; file events and
//   mixtime callbacks run here. On a sound card it runs at real-time priority
//   where the system allows it.
// - Device: PortAudio's callback (or, for "No sound", a thread keeping real
//   time) takes the rendered frames from the rings and mixes them. It never
//   locks, allocates or waits. The sound card's buffer holds at least one
//   update period (DeviceLatencyMs), and the card is closed once nothing has
//   played for a while, so a stopped program costs next to nothing.
// - Heard thread: runs heard callbacks once the device has taken their frame,
//   and finishes freeing streams released on the mixing thread.
// While nothing plays, no thread wakes more often than once an update period,
// and once the card is closed only once a second. A card that stops taking
// frames (its sound server went away) is closed and opened again while
// something plays, so the sound comes back with the server.
//
// One recursive lock guards everything but the rings: the mixing thread holds
// it while it renders (and so while mixtime callbacks run, which may call back
// into the layer), API calls hold it briefly. The mixing thread only tries the
// lock, does a bounded piece of work per hold (a few blocks, a few hundred
// events), and steps aside between two pieces while a call waits (ApiLock),
// so no call waits long for rendering. The offline device replaces all three
// threads with calls made by hand (offline.h).
#pragma once

#include "audio/JackOutput.h"
#include "audio/MidiStream.h"
#include "audio/SoundFont.h"
#include "audio/bass.h"
#include "audio/offline.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

typedef struct _fluid_synth_t fluid_synth_t;
typedef struct _fluid_sfont_t fluid_sfont_t;
typedef struct _fluid_hashtable_t fluid_settings_t;

namespace bw::audio {

class Engine {
public:
    static constexpr float BaseGain = 0.4f;
    static constexpr std::size_t MaxPlaying = 64;

    static Engine& instance();

    enum class Kind { None, NoSound, Port, Offline };

    std::recursive_mutex mutex;
    Kind kind = Kind::None;
    DWORD freq = 44100;
    std::atomic<DWORD> bufferMs{500};
    std::atomic<DWORD> updateMs{100};
    std::atomic<int> waiting{0}; // API calls waiting for the lock
    std::atomic<float> volume{1.0f};
    std::atomic<bool> started{false};
    bool rendering = false; // true while the lock holder renders (mixing thread)

    std::unordered_map<HSTREAM, std::unique_ptr<MidiStream>> streams;
    std::vector<MidiStream*> order; // render order: creation order
    std::array<std::atomic<MidiStream*>, MaxPlaying> slots{};
    std::atomic<std::uint64_t> deviceSeq{0};           // odd while the device reads the rings
    std::vector<std::unique_ptr<MidiStream>> released; // freed while rendering
    HSTREAM nextStream = 0x1000;
    HSYNC nextSync = 1;

    struct FontHandle {
        std::shared_ptr<FontData> data;
    };
    std::map<HSOUNDFONT, FontHandle> fonts;
    std::map<std::string, std::weak_ptr<FontData>> loaded;
    std::shared_ptr<FontData> defaultFont;
    HSOUNDFONT defaultFontHandle = 0;
    HSOUNDFONT nextFont = 1;

    fluid_settings_t* settings = nullptr; // of the stream synthesisers at `freq`
    std::vector<fluid_synth_t*> pool;     // idle synthesisers, reset

    BassDispatchProc* observer = nullptr;
    void* observerUser = nullptr;

    // Offline device.
    std::uint64_t offlineFrame = 0;
    DWORD offlineLatency = 0;

    // Real devices.
    void* paStream = nullptr;
    bool paInitialised = false;
    int paDevice = -1;                       // PortAudio's index of the open device
    std::string paAlsaName;                  // or, when PortAudio did not list it, its ALSA name
    double paHighLatency = 0;                // its default high latency, in seconds
    DWORD openLatencyMs = 0;                 // the latency the stream was opened with
    std::atomic<bool> deviceRunning{false};  // the PortAudio stream is started (set under the lock)
    std::atomic<std::size_t> primeFrames{0}; // rendered ahead before a start is heard
    std::atomic<std::uint64_t> idleFrames{0}; // device frames taken with nothing playing
    std::atomic<std::uint64_t> deviceUnderruns{0}, bufferUnderruns{0};
    JackOutput jack;        // the card of a JACK device (PortAudio's otherwise)
    std::string jackDevice; // the JACK client it plays into; empty: PortAudio's card
    // The card stopped taking frames while it ran: closed, and opened again
    // while something plays (heard thread).
    std::atomic<bool> deviceLost{false};
    std::chrono::steady_clock::time_point lastReopen{}; // heard thread only
    std::thread mixer, heardThread, silentDevice;
    std::atomic<bool> quit{false};
    std::mutex wakeMutex;
    std::condition_variable wake, heardWake; // the mixing and silent threads', the heard thread's
    // Heard callbacks queued and streams released by the mixing thread, ever.
    std::atomic<std::uint64_t> heardQueued{0};
    // The device's last read: its frames, and when it was (steady clock).
    std::atomic<std::uint32_t> lastReadFrames{0};
    std::atomic<std::int64_t> lastReadAt{0};
    std::atomic<bool> wakeMix{false}, wakeHeard{false}, wakeSilent{false};

    // Streams (callers hold the lock).
    MidiStream* find(DWORD handle);
    void removeStream(HSTREAM handle);
    fluid_synth_t* takeSynth();
    void retire(std::unique_ptr<MidiStream> s);
    std::uint64_t heardFrame(const MidiStream& s) const;
    void flushStream(MidiStream& s);
    // Waits until a device read under way, if any, has ended.
    void waitForDeviceRead();

    // Devices. A sound card is known by what PortAudio called it when the
    // device list was read: its name, its host API and its default high
    // latency.
    struct PortDevice {
        std::string name;
        int apiType = 0; // PaHostApiTypeId; paJACK: a JACK client, played into by our own
        double highLatency = 0;
    };
    bool open(int device, DWORD freq, const PortDevice& port);
    void close();
    // The device's latency and each stream's ring for the present options.
    DWORD deviceLatencyMs() const;
    std::size_t ringFrames() const;
    // Sound card (callers hold the lock): opens the PortAudio stream at the
    // latency the options ask for; starts it when something is to be heard.
    bool openPort();
    void closePort();
    bool portOpen() const { return paStream || jack.isOpen(); }
    bool startPort();
    void stopPort();
    void wakeDevice();
    void startThreads();
    void stopThreads();
    void kick();
    void wakeHeardThread();
    void mixLoop();
    void heardLoop();
    void watchDevice();
    void silentLoop();
    // Device thread: mixes `frames` frames of every playing stream into
    // `out`; false when nothing plays.
    bool deviceRead(float* out, std::size_t frames);
    // Heard callbacks of streams whose heard position passed them; returns
    // the frames until the next one is due, and whether anything plays.
    static constexpr std::uint64_t NothingDue = ~std::uint64_t{0};
    std::uint64_t runHeard(bool* busy = nullptr);
    // Renders every playing stream until `frames` frames are ready (offline).
    void renderAhead(std::size_t frames);

private:
    Engine();
    ~Engine();
};

// A call's hold on the engine's lock. It counts itself while it waits, so
// the mixing thread lets it in between two pieces of its work.
class ApiLock {
public:
    explicit ApiLock(Engine& e) : e_(e) {
        e_.waiting.fetch_add(1);
        e_.mutex.lock();
        e_.waiting.fetch_sub(1);
    }
    ~ApiLock() { e_.mutex.unlock(); }
    ApiLock(const ApiLock&) = delete;
    ApiLock& operator=(const ApiLock&) = delete;

private:
    Engine& e_;
};

// The sound card's latency for the options, which is also what a sound server
// is asked for: one update period, or a third of the buffer where the update
// period is held shorter (the mixing thread refills the rings at least once a
// period, so the card never needs less), at most half the buffer, never below
// the device's own safe latency.
DWORD DeviceLatencyMs(DWORD bufferMs, DWORD updateMs, double highLatencySeconds);
// Frames of a stream's ring: the buffer length, and at least what the card
// holds plus two update periods, so the card can always be refilled while the
// mixing thread sleeps; whole blocks.
std::size_t RingFramesFor(DWORD bufferMs, DWORD updateMs, DWORD deviceLatencyMs, DWORD rate);

// How long the heard thread sleeps before a device that takes `chunk` frames
// a read (0: not known), the last read `sinceLastRead` ago, has taken
// `frames` more: until just after the read that takes them.
std::chrono::microseconds HeardWait(std::uint64_t frames, std::uint32_t chunk,
                                    std::chrono::microseconds sinceLastRead, DWORD rate);

void SetError(int code);
// Keeps the system's sound libraries from writing to standard error.
void QuietSoundSystem();
// Pa_Initialize with PortAudio's JACK host API kept out (see Engine.cpp);
// interface thread.
bool InitialisePortAudio();
// A file name as the caller passed it: UTF-16 with BASS_UNICODE, else UTF-8.
std::string PathFromCaller(const void* file, DWORD flags);

} // namespace bw::audio
