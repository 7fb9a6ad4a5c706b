// Sound through a real sound server, end to end. The render tool plays a
// style on device 1, the system's default output, and on a JACK device,
// opened as the program opens them; a JACK client records whatever reaches
// the server; the recording must be the offline render of the same script
// sample for sample from the first note on (16-bit rounding aside): a
// dropout, a gap or a changed sample fails.
//
// Needs a sound server of scripts/soundserver.sh: a JACK server with ALSA's
// default device played into it, or PipeWire with its own JACK library:
//   bash scripts/soundserver.sh build/bin/output_tests
//   bash scripts/soundserver.sh --pipewire build/bin/output_tests
// (the test command's output stages run them so).
#include "audio/bass.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int Rate = 44100;
constexpr double MaxSeconds = 120;

// What the render tool plays: a rock style with its intro, a switch to the
// variation and the ending, so that the style stops by itself.
const std::vector<std::string> Performance = {"--style", "2:0",      "--passes",
                                              "6",       "--script", "0 intro; 2 var; 4 end"};

// "jack" or "pipewire" under scripts/soundserver.sh; null elsewhere.
const char* SoundServer() {
    return std::getenv("SOUNDSERVER");
}
bool UnderPipeWire() {
    return SoundServer() && std::strcmp(SoundServer(), "pipewire") == 0;
}

fs::path BinDir() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

std::string Quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the render tool with `args`; returns its exit status, its output in
// `output`.
int RunRender(const std::vector<std::string>& args, std::string& output) {
    const fs::path log = fs::temp_directory_path() / ("bw_output_" + std::to_string(getpid()) +
                                                      "_" + std::to_string(std::rand()) + ".txt");
    std::string command = Quoted((BinDir() / "bw_render").string());
    for (const std::string& a : args)
        command += " " + Quoted(a);
    command += " >" + Quoted(log.string()) + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    output = text.str();
    fs::remove(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::int16_t To16(float x) {
    return static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
}

// The samples of the render tool's 16-bit stereo WAV file, interleaved.
std::vector<std::int16_t> ReadWav(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(&bytes[at], 4);
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i)
            size |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 4 + i]))
                    << (8 * i);
        if (id == "data") {
            const std::size_t n = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
            samples.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                const auto lo = static_cast<unsigned char>(bytes[at + 8 + 2 * i]);
                const auto hi = static_cast<unsigned char>(bytes[at + 9 + 2 * i]);
                samples[i] = static_cast<std::int16_t>(lo | (hi << 8));
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

// A JACK client with two inputs, left and right, that keeps everything it
// hears.
class Recorder {
public:
    Recorder() : samples_(static_cast<std::size_t>(2 * MaxSeconds * Rate)) {
        jack_status_t status{};
        client_ = jack_client_open("bellwick_recorder", JackNoStartServer, &status);
        if (!client_) return;
        in_[0] = jack_port_register(client_, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in_[1] = jack_port_register(client_, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &Recorder::Process, this);
        jack_set_xrun_callback(client_, &Recorder::Xrun, this);
        if (!in_[0] || !in_[1] || jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
            return;
        }
        // Under PipeWire the default device plays into the null sink: its
        // monitor is what reached the server.
        for (int channel = 0; channel < 2; ++channel)
            if (const char* monitor =
                    std::getenv(channel ? "SOUNDSERVER_MONITOR_2" : "SOUNDSERVER_MONITOR_1"))
                jack_connect(client_, monitor, jack_port_name(in_[channel]));
    }
    ~Recorder() {
        if (client_) jack_client_close(client_);
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    bool ok() const { return client_ != nullptr; }
    jack_nframes_t serverRate() const { return jack_get_sample_rate(client_); }

    // The inputs' full names, for a player to connect to.
    std::string inputName(int channel) const { return jack_port_name(in_[channel]); }

    // Stops recording; returns what was heard, interleaved left/right.
    std::vector<float> stop() {
        jack_deactivate(client_);
        samples_.resize(2 * frames_.load());
        return samples_;
    }
    bool overflowed() const { return overflow_.load(); }
    // Something other than silence has arrived.
    bool sounded() const { return sounded_.load(); }
    // Whether a client of that name is connected to the server now.
    bool clientConnected(const char* name) const {
        char* uuid = jack_get_uuid_for_client_name(client_, name);
        if (!uuid) return false;
        jack_free(uuid);
        return true;
    }
    int xruns() const { return xruns_.load(); }
    // Frames of the server's clock for which this client did not run (the
    // machine was too busy for the server): lost to the recording, whatever
    // the device did.
    std::size_t missedFrames() const { return missed_.load(); }

private:
    // JACK's process thread: copies the inputs, nothing else.
    static int Process(jack_nframes_t n, void* arg) {
        auto* self = static_cast<Recorder*>(arg);
        const jack_nframes_t cycle = jack_last_frame_time(self->client_);
        const auto skipped = static_cast<std::int32_t>(cycle - self->nextCycle_);
        if (self->frames_.load(std::memory_order_relaxed) > 0 && skipped > 0)
            self->missed_.fetch_add(static_cast<std::size_t>(skipped), std::memory_order_relaxed);
        self->nextCycle_ = cycle + n;
        const auto* left = static_cast<const float*>(jack_port_get_buffer(self->in_[0], n));
        const auto* right = static_cast<const float*>(jack_port_get_buffer(self->in_[1], n));
        const std::size_t at = self->frames_.load(std::memory_order_relaxed);
        const std::size_t room = self->samples_.size() / 2 - at;
        const std::size_t take = std::min<std::size_t>(n, room);
        for (std::size_t i = 0; i < take; ++i) {
            self->samples_[2 * (at + i)] = left[i];
            self->samples_[2 * (at + i) + 1] = right[i];
        }
        if (take < n) self->overflow_.store(true, std::memory_order_relaxed);
        for (std::size_t i = 0; i < take && !self->sounded_.load(std::memory_order_relaxed); ++i)
            if (left[i] != 0.0f || right[i] != 0.0f)
                self->sounded_.store(true, std::memory_order_relaxed);
        self->frames_.store(at + take, std::memory_order_release);
        return 0;
    }
    // JACK's notification thread.
    static int Xrun(void* arg) {
        static_cast<Recorder*>(arg)->xruns_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_[2] = {nullptr, nullptr};
    std::vector<float> samples_;
    std::atomic<std::size_t> frames_{0};
    std::atomic<bool> overflow_{false};
    std::atomic<bool> sounded_{false};
    std::atomic<int> xruns_{0};
    jack_nframes_t nextCycle_ = 0; // JACK's process thread only
    std::atomic<std::size_t> missed_{0};
};

// First frame whose left or right sample is not silent; npos when none.
std::size_t FirstSound(const std::vector<std::int16_t>& s) {
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        if (s[i] != 0 || s[i + 1] != 0) return i / 2;
    return std::string::npos;
}

std::string At(std::size_t frame) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(frame) / Rate);
    return text;
}

// Plays the performance live on `device` into `recorder` and compares what
// arrived with the offline render: empty when they are the same, else what
// differs.
std::string DifferenceFromTheOfflineRender(Recorder& recorder, const std::string& device) {
    std::vector<std::string> liveArgs = Performance;
    liveArgs.insert(liveArgs.end(), {"--device", device});
    std::string liveOutput;
    const int liveStatus = RunRender(liveArgs, liveOutput);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<float> heard = recorder.stop();
    if (liveStatus != 0) return "the live render failed: " + liveOutput;
    if (recorder.overflowed()) return "the recording overflowed";

    // Offline: the same script on the offline device.
    const fs::path wav =
        fs::temp_directory_path() / ("bw_output_" + std::to_string(getpid()) + ".wav");
    std::vector<std::string> offlineArgs = Performance;
    offlineArgs.insert(offlineArgs.end(), {"--out", wav.string()});
    std::string offlineOutput;
    if (RunRender(offlineArgs, offlineOutput) != 0)
        return "the offline render failed: " + offlineOutput;
    const std::vector<std::int16_t> rendered = ReadWav(wav);
    fs::remove(wav);

    std::vector<std::int16_t> recorded(heard.size());
    std::transform(heard.begin(), heard.end(), recorded.begin(), To16);
    const std::size_t renderedStart = FirstSound(rendered);
    const std::size_t recordedStart = FirstSound(recorded);
    if (renderedStart == std::string::npos) return "the offline render is silent";
    if (recordedStart == std::string::npos) return "nothing reached the recorder\n" + liveOutput;

    // Cycles the recorder missed lost sound whatever the device did: said
    // first, as that failure is the machine's, not the program's.
    std::ostringstream server;
    if (recorder.missedFrames() > 0)
        server << "the recorder missed " << recorder.missedFrames()
               << " frames: the machine was too busy for the server to keep time; ";
    server << "the server reported " << recorder.xruns()
           << " late cycles; the player said: " << liveOutput;

    const std::size_t length = rendered.size() / 2 - renderedStart;
    std::ostringstream why;
    if (recorded.size() / 2 - recordedStart < length) {
        why << "the recording ends " << At(recorded.size() / 2 - recordedStart)
            << " after the first note; the render lasts " << At(length) << "; " << server.str();
        return why.str();
    }
    std::size_t differing = 0, firstDifference = std::string::npos;
    std::size_t silentRun = 0, longestSilentRun = 0, longestSilentAt = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t r = 2 * (recordedStart + i), o = 2 * (renderedStart + i);
        const bool same = std::abs(recorded[r] - rendered[o]) <= 1 &&
                          std::abs(recorded[r + 1] - rendered[o + 1]) <= 1;
        if (!same && differing++ == 0) firstDifference = i;
        // Silence where the render sounds: a dropout.
        if (recorded[r] == 0 && recorded[r + 1] == 0 &&
            (rendered[o] != 0 || rendered[o + 1] != 0)) {
            if (++silentRun > longestSilentRun)
                longestSilentRun = silentRun, longestSilentAt = i + 1 - silentRun;
        } else {
            silentRun = 0;
        }
    }
    if (differing == 0) return "";
    why << "the first difference is " << At(firstDifference) << " after the first note (recorded "
        << recorded[2 * (recordedStart + firstDifference)] << ", rendered "
        << rendered[2 * (renderedStart + firstDifference)] << "); " << differing << " of " << length
        << " frames differ; the longest silence where the render sounds is " << longestSilentRun
        << " frames at " << At(longestSilentAt) << "; " << server.str();
    return why.str();
}

// A recording in which the recorder missed cycles proves nothing either way
// (the machine was too busy for the server), so such a run is played again,
// up to three times in all.
void ExpectTheOfflineRender(const std::string& device,
                            const std::function<void(Recorder&)>& prepare) {
    std::string why;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        Recorder recorder;
        ASSERT_NE(SoundServer(), nullptr)
            << "no test sound server: run this under scripts/soundserver.sh";
        ASSERT_TRUE(recorder.ok()) << "cannot connect to the test's sound server";
        ASSERT_EQ(recorder.serverRate(), static_cast<jack_nframes_t>(Rate));
        prepare(recorder);
        why = DifferenceFromTheOfflineRender(recorder, device);
        if (why.empty() || recorder.missedFrames() == 0) break;
    }
    EXPECT_EQ(why, "");
}

void RequireSoundServer(Recorder& recorder) {
    ASSERT_NE(SoundServer(), nullptr)
        << "no test sound server: run this under scripts/soundserver.sh";
    ASSERT_TRUE(recorder.ok()) << "cannot connect to the test's sound server";
    ASSERT_EQ(recorder.serverRate(), static_cast<jack_nframes_t>(Rate));
}

TEST(Output, TheDefaultDevicePlaysTheOfflineRenderWithoutAGap) {
    // Under JACK, ALSA's JACK device connects to the recorder's inputs
    // before it plays anything.
    ExpectTheOfflineRender("1", [](Recorder& recorder) {
        setenv("SOUNDSERVER_PLAYBACK_1", recorder.inputName(0).c_str(), 1);
        setenv("SOUNDSERVER_PLAYBACK_2", recorder.inputName(1).c_str(), 1);
    });
}

// A JACK device of the list (the recorder takes sound, so it is one): our own
// JACK client plays straight into it.
TEST(Output, AJackDevicePlaysTheOfflineRenderWithoutAGap) {
    ExpectTheOfflineRender("bellwick_recorder (JACK)", [](Recorder&) {});
}
} // namespace

// PortAudio's JACK host API, once initialised, keeps a client of its own in
// the server that wakes on every cycle. Playing through ALSA's default device
// needs no such client: while the sound arrives, the only client of the
// player's in the server is ALSA's JACK device.
TEST(Output, PlayingThroughAlsaLeavesNoIdleJackClient) {
    Recorder recorder;
    RequireSoundServer(recorder);
    if (HasFatalFailure()) return;
    setenv("SOUNDSERVER_PLAYBACK_1", recorder.inputName(0).c_str(), 1);
    setenv("SOUNDSERVER_PLAYBACK_2", recorder.inputName(1).c_str(), 1);
    std::atomic<bool> done{false};
    std::string output;
    int status = -1;
    std::thread player([&] {
        status = RunRender({"--style", "1:0", "--passes", "2", "--device", "1"}, output);
        done = true;
    });
    int looks = 0, seen = 0;
    while (!done.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!recorder.sounded()) continue;
        ++looks;
        seen += recorder.clientConnected("PortAudio");
    }
    player.join();
    recorder.stop();
    ASSERT_EQ(status, 0) << output;
    ASSERT_GT(looks, 5) << "too little sound arrived to look";
    EXPECT_EQ(seen, 0) << "PortAudio's JACK client was there " << seen << " times of " << looks;
}

namespace {
// A JACK server of the test's own on the dummy driver; stopped with the object.
class PrivateServer {
public:
    explicit PrivateServer(std::string name) : name_(std::move(name)) {
        const std::vector<std::string> args = {"jackd", "--name", name_,   "--sync",   "-d",
                                               "dummy", "--rate", "44100", "--period", "1024"};
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "jackd", &quiet, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&quiet);
        for (int i = 0; pid_ && i < 100 && !ready_; ++i) {
            jack_status_t status{};
            if (jack_client_t* c = jack_client_open(
                    "bellwick_probe",
                    static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                    name_.c_str())) {
                jack_client_close(c);
                ready_ = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }
    ~PrivateServer() { stop(); }
    bool ready() const { return ready_; }
    // Stopped as its control program stops it. (A server killed outright
    // stays in JACK's registry of servers, which holds only a few.)
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
    }

private:
    std::string name_;
    pid_t pid_ = 0;
    bool ready_ = false;
};

// The server a test stops and starts under the player. In a JACK run, a JACK
// server of the test's own (the player is pointed at it); in a PipeWire run,
// the run's PipeWire itself, stopped and started by the command the script
// gives, and running again when the object goes.
class ServerUnderTest {
public:
    explicit ServerUnderTest(const std::string& tag)
        : name_("bellwick-" + tag + "-" + std::to_string(getpid())) {
        if (UnderPipeWire()) {
            const char* control = std::getenv("SOUNDSERVER_CONTROL");
            control_ = control ? control : "";
        } else {
            jack_ = std::make_unique<PrivateServer>(name_);
        }
    }
    ~ServerUnderTest() {
        if (stopped_ && !control_.empty()) start();
    }
    bool ready() const { return jack_ ? jack_->ready() : !control_.empty(); }
    // What the player's environment needs to play into this server.
    void pointAt(std::vector<std::string>& env) const {
        if (jack_) env.push_back("JACK_DEFAULT_SERVER=" + name_);
    }
    void pointHere() const {
        if (jack_) setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    }
    // The name of its JACK device in the device list.
    static std::string JackDevice() {
        return UnderPipeWire() ? "bellwick-null (JACK)" : "system (JACK)";
    }
    void stop() {
        stopped_ = true;
        if (jack_)
            jack_->stop();
        else
            std::system((control_ + " stop").c_str());
    }
    bool start() {
        stopped_ = false;
        if (!jack_) return std::system((control_ + " start").c_str()) == 0;
        jack_ = std::make_unique<PrivateServer>(name_);
        return jack_->ready();
    }

private:
    std::string name_, control_;
    std::unique_ptr<PrivateServer> jack_;
    bool stopped_ = false;
};

} // namespace

// A sound server that goes away under the player (it crashed, was stopped
// from its control program to change its settings, or the desktop session
// restarted it): the sound stops, but letting the device go afterwards, as
// quitting or choosing another device does, must not take the program down
// with it, whatever JACK library is loaded. Played in a child process, as the
// program would, through ALSA's default device and through the server's
// JACK device.
TEST(Output, ASoundServerThatGoesAwayDoesNotTakeThePlayerDown) {
    for (const std::string& device : {std::string("1"), ServerUnderTest::JackDevice()}) {
        SCOPED_TRACE("device " + device);
        ServerUnderTest server("gone");
        ASSERT_TRUE(server.ready()) << "cannot start a sound server of the test's own";
        int toChild[2], toParent[2];
        ASSERT_EQ(pipe(toChild), 0);
        ASSERT_EQ(pipe(toParent), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            server.pointHere();
            unsetenv("SOUNDSERVER_PLAYBACK_1");
            unsetenv("SOUNDSERVER_PLAYBACK_2");
            int number = 1;
            BASS_DEVICEINFO info{};
            if (device != "1")
                for (DWORD d = 2; BASS_GetDeviceInfo(d, &info); ++d)
                    if (device == info.name) number = static_cast<int>(d);
            char c = (device == "1" || number > 1) && BASS_Init(number, 44100, 0, nullptr, nullptr)
                         ? 'p'
                         : 'f';
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the card plays
            if (write(toParent[1], &c, 1) != 1 || c != 'p') _exit(3);
            if (read(toChild[0], &c, 1) != 1) _exit(4); // the server has gone
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            BASS_Free();
            _exit(0);
        }
        char c = 0;
        ASSERT_EQ(read(toParent[0], &c, 1), 1);
        EXPECT_EQ(c, 'p') << "the device did not open on the test's server";
        server.stop();
        c = 'g';
        ASSERT_EQ(write(toChild[1], &c, 1), 1);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(child, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (waitpid(child, &status, WNOHANG) == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "letting the device go hung once the server had gone";
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                        : "exit status " + std::to_string(WEXITSTATUS(status)));
        }
        for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
            close(fd);
    }
}

// The same server stopped for a moment and started again while a style
// plays: the sound comes back by itself, on the default device and on the
// JACK device, and the render tool hears all the passes it asked for and
// ends normally.
TEST(Output, TheSoundComesBackWithTheServer) {
    for (const std::string& device : {std::string("1"), ServerUnderTest::JackDevice()}) {
        SCOPED_TRACE("device " + device);
        ServerUnderTest server("back");
        ASSERT_TRUE(server.ready()) << "cannot start a sound server of the test's own";
        const fs::path log =
            fs::temp_directory_path() / ("bw_back_" + std::to_string(getpid()) + ".txt");
        const std::string render = (BinDir() / "bw_render").string();
        const std::vector<std::string> args = {render, "--style",  "1:0", "--passes",
                                               "4",    "--device", device};
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The tool's environment: the test's server, its system ports.
        std::vector<std::string> env;
        server.pointAt(env);
        for (char** e = environ; *e; ++e)
            if ((env.empty() || std::strncmp(*e, "JACK_DEFAULT_SERVER=", 20) != 0) &&
                std::strncmp(*e, "SOUNDSERVER_PLAYBACK_", 21) != 0)
                env.push_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t out;
        posix_spawn_file_actions_init(&out);
        posix_spawn_file_actions_addopen(&out, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&out, 1, 2);
        pid_t tool = 0;
        ASSERT_EQ(posix_spawn(&tool, render.c_str(), &out, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&out);

        std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // into the second pass
        server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_TRUE(server.start()) << "cannot start the test's server again";

        int status = 0;
        bool ended = false;
        for (int i = 0; i < 600 && !ended; ++i) {
            ended = waitpid(tool, &status, WNOHANG) == tool;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!ended) {
            kill(tool, SIGKILL);
            waitpid(tool, &status, 0);
        }
        std::ifstream in(log);
        const std::string output((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
        fs::remove(log);
        EXPECT_TRUE(ended) << "the sound did not come back: the tool still waited after 60 s\n"
                           << output;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_NE(output.find("played 4 passes"), std::string::npos) << output;
    }
}
