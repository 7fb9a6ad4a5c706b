// Output into a JACK server through JACK's client library directly: the JACK
// devices of the device list and the sound card of a JACK device.
//
// PortAudio's JACK host API is never used. Once initialised it keeps a client
// of its own in the server from Pa_Initialize to Pa_Terminate, whether a JACK
// device is chosen or not, and Debian's PortAudio aborts in Pa_Terminate
// (`pa_jack.c: Terminate: Assertion 'err == 0'`) once that server has gone,
// with jackd's client library and with PipeWire's alike. This client is
// there only while its device plays, and a server that goes away only stops
// it: closing it afterwards fails quietly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace bw::audio {

// The longest server name JACK's client library takes: longer names in
// JACK_DEFAULT_SERVER overrun a buffer inside jackd's library.
constexpr std::size_t MaxJackServerName = 255;

// JACK_DEFAULT_SERVER when it is longer than JACK allows: such a value is
// taken out of the environment (at start-up, before any other thread runs),
// so that no library reads it. Returns what was done, for the log; empty
// when the variable is absent or fine.
std::string DropUnusableJackServerName();

// The JACK devices: every client of the server that takes sound (has audio
// inputs), in the order the server lists their ports, ours left out. Empty
// when no server answers. A short-lived client of ours asks.
std::vector<std::string> ListJackDevices();

// How long from now (JACK's clock, microseconds) the first frame a process
// cycle writes reaches the listener, in nanoseconds: the cycle's start plus
// the playback latency of the ports it plays into. Never negative: a cycle
// running later than that is heard at once.
std::int64_t JackOutputDelayNs(std::uint64_t cycleStartUs, std::uint64_t nowUs,
                               std::uint32_t latencyFrames, unsigned rate);

class JackOutput {
public:
    // JACK's process thread: fills `frames` interleaved stereo frames, whose
    // first is heard `delayNs` from now.
    using Render = void (*)(float* out, std::size_t frames, std::int64_t delayNs, void* user);
    // JACK's process thread: the server ran a cycle late (an xrun).
    using Late = void (*)(void* user);

    JackOutput() = default;
    ~JackOutput() { close(); }
    JackOutput(const JackOutput&) = delete;
    JackOutput& operator=(const JackOutput&) = delete;

    // Connects to the server and makes two outputs; false when no server
    // answers or it runs at another rate than `rate`.
    bool open(const std::string& device, unsigned rate, Render render, Late late, void* user);
    // Plays into the inputs of `device` (the client named so).
    bool start();
    void stop();
    void close();
    bool isOpen() const { return client_ != nullptr; }
    // The server's period, in frames.
    unsigned periodFrames() const;
    // The playback latency of the inputs it plays into, in frames, as the
    // server reported it when they were connected (the longest of the two).
    std::uint32_t latencyFrames() const { return latency_.load(); }

private:
    static int Process(unsigned frames, void* arg);
    static int Xrun(void* arg);
    static void Shutdown(void* arg);

    jack_client_t* client_ = nullptr;
    jack_port_t* ports_[2] = {nullptr, nullptr};
    std::string device_;
    Render render_ = nullptr;
    Late late_ = nullptr;
    void* user_ = nullptr;
    bool active_ = false;
    std::atomic<bool> gone_{false}; // the server shut the client down
    std::atomic<std::uint32_t> latency_{0};
    // Its outputs are connected: until then a cycle takes nothing from the
    // engine, whose frames would be lost (the first beat of a START that
    // opened the card).
    std::atomic<bool> connected_{false};
    unsigned rate_ = 44100;
    std::vector<float> scratch_; // interleaved, for the process thread
};

} // namespace bw::audio
