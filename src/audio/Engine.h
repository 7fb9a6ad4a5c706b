// The audio layer's one engine: output device, sound fonts, the streams and
// the three threads that drive them on a real device.
//
// - Mixing (update) thread: every update period renders each playing stream
//   ahead into its own ring buffer, up to the buffer length; file events and
//   mixtime callbacks run here. On a sound card it runs at real-time priority
//   where the system allows it.
// - Device: PortAudio's callback (or, for "No sound", a thread keeping real
//   time) takes the rendered frames from the rings and mixes them. It never
//   locks, allocates or waits. The sound card's buffer is an eighth of the
//   Audio Buffer (DeviceLatencyMs). It keeps running a few seconds after
//   nothing plays, so a START then is heard without waiting for the card,
//   and is closed after that, so a stopped program costs next to nothing.
// - Heard thread: runs heard callbacks once their frame reaches the listener
//   (the device's read that took it, plus the output latency the device
//   reports for that read; on a JACK device, the playback latency of the
//   ports played into), and finishes freeing streams released on the mixing
//   thread. On a sound card it too runs at real-time priority where allowed.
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
    // The synthesiser's gain at the options' 100 %: the styles then play at
    // about -27 LUFS, the level at which the loudest strokes of the busiest
    // styles (accents, crashes and kick together) still stay under full scale.
    static constexpr float BaseGain = 0.75f;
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
    // Streams created from now on run their effects even when nothing sends
    // (BassKeepEffects: for comparisons).
    std::atomic<bool> keepEffects{false};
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

    // Calls to run soon off the mixing thread (BassCallSoon).
    struct SoonCall {
        DWORD handle = 0;
        SYNCPROC* proc = nullptr;
        void* user = nullptr;
    };
    FixedQueue<SoonCall> soonCalls{64};
    std::uint64_t readNumber = 0;  // device reads (device thread; offline, under the lock)
    std::uint64_t readAtFrame = 0; // the device frame the read under way starts at (same)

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
    // The card at rest: running this long after nothing plays, then stopped
    // and open this long, then closed (BassSetCardIdle).
    // Running, the card costs a few % of a core through a sound server's
    // plug-in, open and stopped about half that, closed next to nothing: a
    // few seconds keep a quick STOP / START prompt within a stopped minute's
    // budget of 1 %.
    std::atomic<double> idleRunningSeconds{5.0}, idleOpenSeconds{0.0};
    std::chrono::steady_clock::time_point stoppedAt{}; // heard thread, under the lock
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
    // The device's last read: its frames, when it was (steady clock), and
    // how long after it its first frame is heard (nanoseconds). Written
    // inside the read, so deviceSeq tells a reader whether it saw one read.
    std::atomic<std::uint32_t> lastReadFrames{0};
    std::atomic<std::int64_t> lastReadAt{0};
    std::atomic<std::int64_t> lastReadDelay{0};
    // The output latency PortAudio reports for the open stream, in seconds:
    // used where a read comes without the time its frames are heard.
    std::atomic<double> paReportedLatency{0};
    // The most frames the card took in one read (a JACK device: its period).
    std::atomic<std::uint32_t> cardReadFrames{0};
    std::atomic<bool> wakeMix{false}, wakeHeard{false}, wakeSilent{false};

    // Streams (callers hold the lock).
    MidiStream* find(DWORD handle);
    void removeStream(HSTREAM handle);
    fluid_synth_t* takeSynth();
    void retire(std::unique_ptr<MidiStream> s);
    // The stream frame being heard now: what the device took, less what the
    // output still holds of it (none offline).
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
    // `out`, whose first frame is heard `delayNs` from now; false when
    // nothing plays.
    bool deviceRead(float* out, std::size_t frames, std::int64_t delayNs = 0);
    // Device thread (offline: the render call): adds `frames` frames of every
    // playing stream that has `prime` frames ready to `out`, a stream that
    // follows another from the frame where that one's pass ends; `shortRead`
    // when a stream had too few. False when nothing plays.
    bool readStreams(float* out, std::size_t frames, std::size_t prime, bool& shortRead);
    // Runs the calls BassCallSoon queued (no lock held); false when none.
    bool runSoonCalls();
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
// is asked for: an eighth of the Audio Buffer, at least 5 ms; the rings hold
// the rest (RingFramesFor). The card rounds it up to what it can do.
DWORD DeviceLatencyMs(DWORD bufferMs);
// Frames of a stream's ring: the Audio Buffer less the card's latency (what
// it holds and what its sound server adds), so that what is mixed is heard
// within the Audio Buffer; at least the card's largest read plus two update
// periods, so the card can always be refilled while the mixing thread
// sleeps; whole blocks. A card slower than the Audio Buffer (a JACK server
// with long periods) thus sets the buffer, not the option.
std::size_t RingFramesFor(DWORD bufferMs, DWORD updateMs, DWORD latencyMs, DWORD readMs,
                          DWORD rate);

// How long after a device read its first frame reaches the listener: the
// time PortAudio gives for it (`dacTime`, against `currentTime` of the same
// clock), or, where the host gives none, the output latency it reports for
// the stream.
double OutputDelaySeconds(double dacTime, double currentTime, double reportedLatency);

// The stream frame heard now, for a stream the device has taken up to
// `consumed`, its last read `lastRead` frames long, `sinceReadNs` ago, that
// read's first frame heard `delayNs` after it. Between reads the heard frame
// moves on with the clock, never past what the device took.
std::uint64_t HeardFrameAt(std::uint64_t consumed, std::uint32_t lastRead, std::int64_t delayNs,
                           std::int64_t sinceReadNs, DWORD rate);

// How long the heard thread sleeps before the frame `frames` ahead of the
// heard one is heard: until just after it, at least half a millisecond, at
// most a second.
std::chrono::microseconds HeardWait(std::uint64_t frames, DWORD rate);

void SetError(int code);
// Keeps the system's sound libraries from writing to standard error.
void QuietSoundSystem();
// Pa_Initialize with PortAudio's JACK host API kept out (see Engine.cpp);
// interface thread.
bool InitialisePortAudio();
// Interface thread, before BASS_Init: InitialisePortAudio's work on a worker
// while the caller goes on (ALSA's probe takes 0.1-0.5 s). BASS_Init and the
// device list join it first (JoinPreparedPortAudio), then find PortAudio
// initialised and only count it; BASS_Init drops the reference taken here
// once its device is open (ReleasePreparedPortAudio).
void PreparePortAudio();
void JoinPreparedPortAudio();
void ReleasePreparedPortAudio();
// A file name as the caller passed it: UTF-16 with BASS_UNICODE, else UTF-8.
std::string PathFromCaller(const void* file, DWORD flags);

} // namespace bw::audio
