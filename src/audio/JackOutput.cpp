#include "audio/JackOutput.h"

#include <jack/jack.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace bw::audio {
namespace {

constexpr const char* ClientName = "Bellwick";
// Frames the process thread renders in one go; longer periods take several.
constexpr std::size_t ScratchFrames = 4096;

bool ServerNameTooLong() {
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name && std::strlen(name) > MaxJackServerName;
}

// A client of the default server (JACK_DEFAULT_SERVER, as every JACK client
// reads it), never one that starts a server. A name longer than JACK takes
// is not handed on to the library: the default server is asked for instead.
jack_client_t* OpenClient() {
    jack_status_t status{};
    if (ServerNameTooLong())
        return jack_client_open(ClientName,
                                static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                &status, "default");
    return jack_client_open(ClientName, JackNoStartServer, &status);
}

} // namespace

std::int64_t JackOutputDelayNs(std::uint64_t cycleStartUs, std::uint64_t nowUs,
                               std::uint32_t latencyFrames, unsigned rate) {
    if (rate == 0) return 0;
    const std::int64_t heardNs = static_cast<std::int64_t>(cycleStartUs) * 1000 +
                                 static_cast<std::int64_t>(latencyFrames) * 1000000000 / rate;
    return std::max<std::int64_t>(0, heardNs - static_cast<std::int64_t>(nowUs) * 1000);
}

std::string DropUnusableJackServerName() {
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    if (!name || std::strlen(name) <= MaxJackServerName) return {};
    const std::size_t length = std::strlen(name);
    unsetenv("JACK_DEFAULT_SERVER");
    return "JACK_DEFAULT_SERVER ignored: " + std::to_string(length) +
           " characters, JACK takes at most " + std::to_string(MaxJackServerName);
}

std::vector<std::string> ListJackDevices() {
    std::vector<std::string> devices;
    jack_client_t* client = OpenClient();
    if (!client) return devices;
    const std::string self = jack_get_client_name(client);
    if (const char** ports =
            jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput)) {
        for (const char** p = ports; *p; ++p) {
            const std::string full = *p;
            const std::string owner = full.substr(0, full.find(':'));
            if (owner != self && std::find(devices.begin(), devices.end(), owner) == devices.end())
                devices.push_back(owner);
        }
        jack_free(ports);
    }
    jack_client_close(client);
    return devices;
}

bool JackOutput::open(const std::string& device, unsigned rate, Render render, Late late,
                      void* user) {
    close();
    jack_client_t* client = OpenClient();
    if (!client) return false;
    if (jack_get_sample_rate(client) != rate) {
        jack_client_close(client);
        return false;
    }
    client_ = client;
    device_ = device;
    render_ = render;
    late_ = late;
    user_ = user;
    gone_ = false;
    rate_ = rate;
    latency_ = 0;
    scratch_.assign(2 * ScratchFrames, 0.0f);
    ports_[0] = jack_port_register(client_, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    ports_[1] = jack_port_register(client_, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!ports_[0] || !ports_[1] ||
        jack_set_process_callback(client_, &JackOutput::Process, this) ||
        jack_set_xrun_callback(client_, &JackOutput::Xrun, this)) {
        close();
        return false;
    }
    jack_on_shutdown(client_, &JackOutput::Shutdown, this);
    return true;
}

bool JackOutput::start() {
    if (!client_ || gone_.load()) return false;
    if (!active_) {
        if (jack_activate(client_) != 0) return false;
        active_ = true;
    }
    // The device's first inputs, left and right; one input takes both.
    const std::string pattern = "^" + device_ + ":";
    const char** inputs =
        jack_get_ports(client_, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    bool connected = false;
    std::uint32_t latency = 0;
    if (inputs) {
        for (int channel = 0; channel < 2 && inputs[0]; ++channel) {
            const char* target = inputs[channel == 1 && inputs[1] ? 1 : 0];
            const int err = jack_connect(client_, jack_port_name(ports_[channel]), target);
            connected = connected || err == 0 || err == EEXIST;
            // What the server adds after our cycle: the device's own
            // playback latency (its period on the dummy driver, its
            // periods on a card), which the heard times must include.
            jack_latency_range_t range{};
            if (jack_port_t* port = jack_port_by_name(client_, target)) {
                jack_port_get_latency_range(port, JackPlaybackLatency, &range);
                latency = std::max<std::uint32_t>(latency, range.max);
            }
        }
        jack_free(inputs);
    }
    latency_ = latency;
    connected_ = connected;
    return connected;
}

void JackOutput::stop() {
    connected_ = false;
    if (!client_ || !active_) return;
    jack_deactivate(client_); // fails, harmlessly, once the server has gone
    active_ = false;
}

void JackOutput::close() {
    if (!client_) return;
    stop();
    jack_client_close(client_);
    client_ = nullptr;
    ports_[0] = ports_[1] = nullptr;
}

unsigned JackOutput::periodFrames() const {
    return client_ && !gone_.load() ? jack_get_buffer_size(client_) : 0;
}

// JACK's process thread.
int JackOutput::Process(unsigned frames, void* arg) {
    auto* self = static_cast<JackOutput*>(arg);
    auto* left = static_cast<float*>(jack_port_get_buffer(self->ports_[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(self->ports_[1], frames));
    if (!self->connected_.load(std::memory_order_acquire)) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return 0;
    }
    // The cycle's first frame is heard the ports' latency after the cycle
    // began; a host without cycle times is taken to have begun it now.
    jack_nframes_t cycleFrame = 0;
    jack_time_t cycleStart = 0, nextStart = 0;
    float periodUs = 0;
    const jack_time_t now = jack_get_time();
    if (jack_get_cycle_times(self->client_, &cycleFrame, &cycleStart, &nextStart, &periodUs) != 0 ||
        cycleStart > now)
        cycleStart = now;
    const std::int64_t delay = JackOutputDelayNs(
        cycleStart, now, self->latency_.load(std::memory_order_relaxed), self->rate_);
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min<std::size_t>(frames - done, ScratchFrames);
        float* in = self->scratch_.data();
        self->render_(in, n, delay + static_cast<std::int64_t>(done) * 1000000000 / self->rate_,
                      self->user_);
        for (std::size_t i = 0; i < n; ++i) {
            left[done + i] = in[2 * i];
            right[done + i] = in[2 * i + 1];
        }
        done += n;
    }
    return 0;
}

// JACK's process thread (jackd) or its notification thread (PipeWire).
int JackOutput::Xrun(void* arg) {
    auto* self = static_cast<JackOutput*>(arg);
    if (self->late_) self->late_(self->user_);
    return 0;
}

// JACK's notification thread: the server has gone. The device stops taking
// frames, which the engine's watch notices.
void JackOutput::Shutdown(void* arg) {
    static_cast<JackOutput*>(arg)->gone_.store(true);
}

} // namespace bw::audio
