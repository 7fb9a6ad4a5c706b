// Real-time output benchmark, run by hand inside a sound server:
//   bash scripts/soundserver.sh build/bin/bench_output [seconds] [BANK:SLOT]
// (60 s of "16 Beat 1", bank 1 slot 0, at its own tempo, by default).
//
// Plays the style through the program's own output path (the pattern player
// on device 1, the system's default output, which the sound server script
// routes into its JACK server) while 2 x cores busy loops run, records what
// reaches the server with a JACK client of its own, then does the same with
// the fluidsynth command-line player through the same server and load. Prints
// side by side:
// - gaps: places where the recorded timeline jumps by more than 2 ms (an
//   underrun inserts silence and shifts every later note);
// - our own underrun counts (the sound card's underflows, our buffer running
//   short), as the player writes them to the debug log;
// - onset deviation against the grid (standard deviation), recorded and
//   rendered offline (bw_render, fluidsynth -F);
// - CPU while playing and while stopped, in % of one core, from the process's
//   own user and system time; peak memory (VmHWM).
#include "audio/MidiFile.h"
#include "audio/SmfWriter.h"
#include "audio/bass.h"
#include "catalogue/Lookup.h"
#include "catalogue/Options.h"
#include "catalogue/StyleDef.h"
#include "player/SelectStyle.h"
#include "player/midiengine.h"
#include "state/PlayState.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int Rate = 44100;
constexpr double StoppedSeconds = 10.0;

void Sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// --- the subject: the pattern player on the default output --------------------

struct QuietView : StyleSelectionView {
    void SetStyleNameLabel(const std::u16string&) override {}
    void MetronomeConfig(bool isMetro) override {
        if (isMetro) DropPartRequestsForMetronome();
    }
};

// Child process: takes "start", "stop" and "quit" on standard input, as the
// START button and closing the window would.
// Monotonic time in nanoseconds: the same clock in every process (CLOCK_MONOTONIC).
std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Heard-position thread of the child: when each beat of the stream was heard.
std::vector<std::int64_t> heardBeats;
std::atomic<std::size_t> heardCount{0};
void RecordBeat(HSYNC, DWORD, DWORD, void*) {
    const std::size_t n = heardCount.load();
    if (n < heardBeats.size()) {
        heardBeats[n] = NowNs();
        heardCount.store(n + 1);
    }
}
void WatchBeats(HSTREAM stream) {
    for (std::int32_t k = 0; k < PatternBeats.load(); ++k)
        BASS_ChannelSetSync(stream, BASS_SYNC_MIDI_TICK, static_cast<QWORD>(k) * BeatTicks(),
                            RecordBeat, nullptr);
}

// The device `name` names: "jack" our own JACK client playing into the
// recorder, anything else the system's default (ALSA's JACK plug-in, which
// the parent points at the recorder too).
std::int32_t DeviceNamed(const std::string& name) {
    if (name != "jack") return 1;
    BASS_DEVICEINFO info{};
    for (DWORD d = 2; BASS_GetDeviceInfo(d, &info); ++d)
        if (info.name && std::string(info.name) == "bw_bench_recorder (JACK)")
            return static_cast<std::int32_t>(d);
    return 1;
}

int RunPlayer(int bank, int slot, int buffer, const std::string& device) {
    ResetPlayState();
    ClearStyleDefs();
    LoadStyleDefs();
    FillKitNames();
    if (buffer > 0) BufferLen = buffer;
    AudioDevice = DeviceNamed(device);
    heardBeats.assign(100000, 0);
    InitBass();
    BASS_Start();
    QuietView view;
    SetStyleSelectionView(&view);
    CurBank = bank;
    CurLoc = slot;
    SelectStyle(bank, slot);
    if (MidiStream.load() == 0) {
        std::printf("error no stream\n");
        return 1;
    }
    // The font's other kits come in the background after the start; waited
    // for here, so that the CPU while playing is that of playing alone.
    for (int program = 0; program < 128; ++program)
        BASS_MIDI_FontLoad(SoundFont.load(), program, -1);
    WatchBeats(MidiStream.load());
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    // Timed commands answer with the moment they were carried out.
    auto said = [](std::int64_t at) {
        std::printf("t %lld\n", static_cast<long long>(at));
        std::fflush(stdout);
    };
    while (std::getline(std::cin, line)) {
        unsigned a = 0, b = 0;
        double x = 0, y = 0;
        if (line == "start") {
            StartStream();
        } else if (line == "stop") {
            BASS_ChannelStop(MidiStream.load());
            BASS_ChannelSetPosition(MidiStream.load(), 0, BASS_POS_BYTE);
        } else if (line == "press") { // START / STOP as the button does
            const std::int64_t at = NowNs();
            StartOrStopStream();
            said(at);
        } else if (std::sscanf(line.c_str(), "tempo %u", &a) == 1) {
            const std::int64_t at = NowNs();
            SetTempo(a);
            said(at);
        } else if (std::sscanf(line.c_str(), "style %u %u", &a, &b) == 2) {
            const std::int64_t at = NowNs();
            SelectStyle(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b));
            said(at);
        } else if (std::sscanf(line.c_str(), "part %u", &a) == 1) {
            const std::int64_t at = NowNs();
            RequestPart(static_cast<std::int32_t>(a));
            said(at);
        } else if (line == "lock") {
            TempoLock = true;
        } else if (std::sscanf(line.c_str(), "idle %lf %lf", &x, &y) == 2) {
            BassSetCardIdle(x, y);
        } else if (line == "beats") {
            const std::size_t n = heardCount.load();
            for (std::size_t i = 0; i < n; ++i)
                std::printf("b %lld\n", static_cast<long long>(heardBeats[i]));
            std::printf("end\n");
            std::fflush(stdout);
        } else if (line == "latency") {
            std::printf("latency %.1f\n", BassOutputLatency() * 1000.0);
            std::fflush(stdout);
        } else if (line == "quit") {
            break;
        }
    }
    LogUnderruns();
    std::printf("underruns %llu %llu\n", static_cast<unsigned long long>(BassDeviceUnderruns()),
                static_cast<unsigned long long>(BassBufferUnderruns()));
    std::fflush(stdout);
    SetStyleSelectionView(nullptr);
    BASS_Free();
    return 0;
}

// --- processes -------------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    FILE* in = nullptr;  // its standard input
    FILE* out = nullptr; // its standard output (null when discarded)
};

Child Spawn(const std::vector<std::string>& argv, bool readOutput) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], 0);
        if (readOutput) {
            dup2(fromChild[1], 1);
        } else {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
        }
        close(toChild[1]);
        close(fromChild[0]);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    Child c;
    c.pid = pid;
    c.in = fdopen(toChild[1], "w");
    if (readOutput)
        c.out = fdopen(fromChild[0], "r");
    else
        close(fromChild[0]);
    return c;
}

void Say(const Child& c, const char* line) {
    std::fprintf(c.in, "%s\n", line);
    std::fflush(c.in);
}

std::string ReadLine(const Child& c) {
    char buf[256];
    if (!c.out || !std::fgets(buf, sizeof buf, c.out)) return {};
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// User plus system time of a process, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double user = 0, sys = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) user = std::atof(f.c_str());
        if (i == 15) sys = std::atof(f.c_str());
    }
    return (user + sys) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long PeakKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// % of one core a process used over `seconds` from now.
double CpuPercent(pid_t pid, double seconds) {
    const double before = CpuSeconds(pid);
    Sleep(seconds);
    return 100.0 * (CpuSeconds(pid) - before) / seconds;
}

std::vector<pid_t> StartBusyLoops(int n) {
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            volatile unsigned long x = 0;
            for (;;)
                x = x + 1;
        }
        pids.push_back(pid);
    }
    return pids;
}

void Stop(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// --- the recorder: a JACK client reading what reaches the server's outputs -------

struct Recorder {
    jack_client_t* client = nullptr;
    jack_port_t* in[2] = {};
    std::vector<float> data; // interleaved, preallocated
    std::atomic<std::size_t> frames{0};
    std::atomic<bool> on{false};
    // Each cycle's first frame and when the cycle ran (monotonic ns).
    std::vector<std::pair<std::size_t, std::int64_t>> cycles;
    std::atomic<std::size_t> cycleCount{0};
    // The steady clock less JACK's, and the playback latency of the server's
    // outputs: a frame recorded in a cycle is heard that long after the
    // cycle began.
    std::int64_t clockOffsetNs = 0;
    std::int64_t playbackLatencyNs = 0;
    std::uint32_t playbackLatencyFrames = 0;

    // Connections made in the server since the recorder last followed them.
    std::atomic<unsigned> connectionChanges{0};
    static void Connected(jack_port_id_t, jack_port_id_t, int, void* arg) {
        static_cast<Recorder*>(arg)->connectionChanges.fetch_add(1);
    }

    // The recorder stands in for the server's outputs: the player plays into
    // it directly (so its first cycle is recorded however soon it comes),
    // and its inputs say the outputs' playback latency, which the player
    // adds to its heard times as it would playing into them.
    static void Latency(jack_latency_callback_mode_t mode, void* arg) {
        auto* r = static_cast<Recorder*>(arg);
        if (mode != JackPlaybackLatency) return;
        jack_latency_range_t range{r->playbackLatencyFrames, r->playbackLatencyFrames};
        for (jack_port_t* port : r->in)
            jack_port_set_latency_range(port, JackPlaybackLatency, &range);
    }

    static int Process(jack_nframes_t n, void* arg) {
        auto* r = static_cast<Recorder*>(arg);
        if (!r->on.load()) return 0;
        const auto* l = static_cast<const float*>(jack_port_get_buffer(r->in[0], n));
        const auto* rt = static_cast<const float*>(jack_port_get_buffer(r->in[1], n));
        std::size_t at = r->frames.load();
        if (const std::size_t c = r->cycleCount.load(); c < r->cycles.size()) {
            // When the cycle began, which a late-scheduled recorder does not
            // shift; on the steady clock.
            jack_nframes_t frame = 0;
            jack_time_t start = 0, next = 0;
            float period = 0;
            const std::int64_t began =
                jack_get_cycle_times(r->client, &frame, &start, &next, &period) == 0
                    ? static_cast<std::int64_t>(start) * 1000 + r->clockOffsetNs
                    : NowNs();
            r->cycles[c] = {at, began};
            r->cycleCount.store(c + 1);
        }
        for (jack_nframes_t i = 0; i < n && 2 * at + 1 < r->data.size(); ++i, ++at) {
            r->data[2 * at] = l[i];
            r->data[2 * at + 1] = rt[i];
        }
        r->frames.store(at);
        return 0;
    }

    bool Open(double seconds) {
        client = jack_client_open("bw_bench_recorder", JackNoStartServer, nullptr);
        if (!client) return false;
        in[0] = jack_port_register(client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in[1] = jack_port_register(client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        data.assign(static_cast<std::size_t>(2 * seconds * Rate), 0.0f);
        cycles.assign(static_cast<std::size_t>(seconds * Rate / 32), {0, 0});
        jack_set_process_callback(client, Process, this);
        jack_set_port_connect_callback(client, Connected, this);
        jack_set_latency_callback(client, Latency, this);
        clockOffsetNs = NowNs() - static_cast<std::int64_t>(jack_get_time()) * 1000;
        if (jack_port_t* out = jack_port_by_name(client, "system:playback_1")) {
            jack_latency_range_t range{};
            jack_port_get_latency_range(out, JackPlaybackLatency, &range);
            playbackLatencyFrames = range.max;
            playbackLatencyNs = static_cast<std::int64_t>(range.max) * 1000000000 / Rate;
        }
        if (jack_activate(client) != 0) return false;
        Latency(JackPlaybackLatency, this);
        return true;
    }

    // Connects whatever plays into the server's outputs to our inputs.
    void Follow() {
        for (int ch = 0; ch < 2; ++ch) {
            const std::string sys = "system:playback_" + std::to_string(ch + 1);
            jack_port_t* port = jack_port_by_name(client, sys.c_str());
            if (!port) continue;
            const char** from = jack_port_get_all_connections(client, port);
            for (int i = 0; from && from[i]; ++i)
                if (!jack_port_connected_to(in[ch], from[i]))
                    jack_connect(client, from[i], jack_port_name(in[ch]));
            jack_free(from);
        }
    }

    bool Connected() const { return jack_port_connected(in[0]) > 0; }
    void Start() {
        frames = 0;
        cycleCount = 0;
        on = true;
    }
    // When a recorded frame is heard (monotonic ns): its cycle's start, its
    // place in the cycle and the outputs' playback latency.
    double TimeOf(double frame) const {
        const std::size_t n = cycleCount.load();
        std::size_t lo = 0;
        for (std::size_t hi = n; lo + 1 < hi;) {
            const std::size_t mid = (lo + hi) / 2;
            if (static_cast<double>(cycles[mid].first) <= frame)
                lo = mid;
            else
                hi = mid;
        }
        if (n == 0) return 0;
        return static_cast<double>(cycles[lo].second + playbackLatencyNs) +
               (frame - static_cast<double>(cycles[lo].first)) * 1e9 / Rate;
    }
    std::vector<float> Take() {
        on = false;
        Sleep(0.05);
        return std::vector<float>(data.begin(),
                                  data.begin() + static_cast<long>(2 * frames.load()));
    }
};

// Records for `seconds` while following new connections, within a few
// milliseconds of their making: a client that connects as it starts to play
// (the player's card opened by START) is recorded from its first cycles.
void RecordFor(Recorder& rec, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    unsigned seen = rec.connectionChanges.load() - 1;
    while (std::chrono::steady_clock::now() < end) {
        if (const unsigned n = rec.connectionChanges.load(); n != seen) {
            seen = n;
            rec.Follow();
        }
        Sleep(0.002);
    }
}

// --- analysis -------------------------------------------------------------------

// Onsets: a 64-frame window whose mean level rises well above the 1024
// frames before it; the onset is the window's first frame above twice that
// background.
std::vector<double> Onsets(const std::vector<float>& stereo) {
    const std::size_t n = stereo.size() / 2;
    std::vector<float> a(n);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = std::fabs(stereo[2 * i]) + std::fabs(stereo[2 * i + 1]);
    std::vector<double> sum(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        sum[i + 1] = sum[i] + a[i];
    std::vector<double> out;
    const std::size_t shortW = 64, longW = 1024, refractory = Rate / 20;
    std::size_t i = shortW + longW;
    while (i < n) {
        const double s = (sum[i] - sum[i - shortW]) / shortW;
        const double l = (sum[i - shortW] - sum[i - shortW - longW]) / longW;
        if (s > 3.0 * l + 0.01) {
            std::size_t k = i - shortW;
            while (k < i && a[k] <= 2.0 * l + 0.005)
                ++k;
            out.push_back(static_cast<double>(k));
            i += refractory;
        } else {
            ++i;
        }
    }
    return out;
}

struct Timing {
    std::size_t matched = 0;
    double stdMs = 0;
    int gaps = 0;
};

// Each onset against the nearest grid point, the whole recording shifted by
// the median deviation; a gap is a lasting jump of more than 2 ms.
Timing AgainstGrid(const std::vector<double>& onsets, const std::vector<double>& grid) {
    Timing t;
    if (onsets.empty() || grid.empty()) return t;
    const double window = 0.04 * Rate;
    auto deviations = [&](double offset) {
        std::vector<double> dev;
        std::size_t g = 0;
        for (double o : onsets) {
            while (g + 1 < grid.size() && grid[g + 1] + offset <= o)
                ++g;
            double best = o - (grid[g] + offset);
            if (g + 1 < grid.size() && std::fabs(o - (grid[g + 1] + offset)) < std::fabs(best))
                best = o - (grid[g + 1] + offset);
            if (std::fabs(best) < window) dev.push_back(best);
        }
        return dev;
    };
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    // The recording may start anywhere in the grid: the first onset is taken
    // as each of the early grid points in turn, and the best fit kept.
    double offset = onsets.front() - grid.front();
    std::size_t best = 0;
    for (std::size_t j = 0; j < grid.size() && grid[j] < 20.0 * Rate; ++j) {
        const double candidate = onsets.front() - grid[j];
        const std::size_t n = deviations(candidate).size();
        if (n > best) {
            best = n;
            offset = candidate;
        }
    }
    for (int pass = 0; pass < 3; ++pass)
        offset += median(deviations(offset));
    const auto dev = deviations(offset);
    t.matched = dev.size();
    const double mean =
        std::accumulate(dev.begin(), dev.end(), 0.0) / std::max<std::size_t>(1, dev.size());
    double var = 0;
    for (double d : dev)
        var += (d - mean) * (d - mean);
    t.stdMs = std::sqrt(var / std::max<std::size_t>(1, dev.size())) * 1000.0 / Rate;
    const std::size_t w = 4;
    for (std::size_t k = w; k + w <= dev.size(); ++k) {
        const double before = median(std::vector<double>(dev.begin() + static_cast<long>(k - w),
                                                         dev.begin() + static_cast<long>(k)));
        const double after = median(std::vector<double>(dev.begin() + static_cast<long>(k),
                                                        dev.begin() + static_cast<long>(k + w)));
        if (std::fabs(after - before) > 0.002 * Rate) {
            ++t.gaps;
            k += w;
        }
    }
    return t;
}

std::vector<float> ReadWav16(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out;
    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
        const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 static_cast<unsigned char>(bytes[i + 1]) << 8);
        out.push_back(v / 32768.0f);
    }
    return out;
}

std::vector<float> ReadRaw16(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<float> out;
    std::int16_t v;
    while (in.read(reinterpret_cast<char*>(&v), 2))
        out.push_back(v / 32768.0f);
    return out;
}

struct Style {
    std::string file;
    int tempo = 0;
    int beats = 4;
    std::uint32_t passTicks = 0;
    double framesPerTick = 0;
    std::vector<double> grid; // note-on frames of the standard part, passes on end
};

// What the player sends to the drum channel with its default settings (the
// standard part, its kit, no reverb send), as a plain MIDI file for
// fluidsynth, then `silence` seconds of nothing (fluidsynth stopped).
bool WriteWhatThePlayerPlays(const Style& style, double seconds, double silence,
                             const std::string& path) {
    bw::audio::MidiFile f;
    bw::audio::MidiError e;
    bool openFailed = false;
    if (!bw::audio::ReadMidiFilePath(style.file, f, e, openFailed)) return false;
    SmfWriter smf(static_cast<int>(f.ppqn));
    smf.Tempo(0, style.tempo);
    const int passes =
        static_cast<int>(std::ceil(seconds / (style.passTicks * style.framesPerTick / Rate)));
    for (int p = 0; p < passes; ++p) {
        const std::uint32_t base = p * style.passTicks;
        smf.ControlChange(base, 9, 91, 0);
        for (const auto& ev : f.events) {
            if (ev.kind != bw::audio::MidiEvent::Channel || (ev.status & 0x0f) != 0) continue;
            const int type = ev.status & 0xf0;
            if (type == 0x90 && ev.data2)
                smf.NoteOn(base + ev.tick, 9, ev.data1, ev.data2);
            else if (type == 0x80 || type == 0x90)
                smf.NoteOff(base + ev.tick, 9, ev.data1);
            else if (type == 0xc0)
                smf.ProgramChange(base + ev.tick, 9, ev.data1);
        }
    }
    smf.EndOfTrack(passes * style.passTicks +
                   static_cast<std::uint32_t>(silence * Rate / style.framesPerTick));
    return smf.Save(path);
}

bool ReadStyle(int bank, int slot, double seconds, Style& s) {
    ClearStyleDefs();
    LoadStyleDefs();
    const StyleDef& def = StyleDefs[bank][slot];
    s.file = Utf8(StyleFilePath(ReadCell(def.filename)));
    s.tempo = static_cast<int>(def.tempo);
    bw::audio::MidiFile f;
    bw::audio::MidiError e;
    bool openFailed = false;
    if (!bw::audio::ReadMidiFilePath(s.file, f, e, openFailed)) return false;
    s.passTicks = f.length;
    s.framesPerTick = 60.0 / s.tempo * Rate / f.ppqn;
    std::vector<std::uint32_t> ticks;
    for (const auto& ev : f.events)
        if (ev.kind == bw::audio::MidiEvent::Channel && ev.status == 0x90 && ev.data2)
            ticks.push_back(ev.tick);
    std::sort(ticks.begin(), ticks.end());
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    const double passFrames = s.passTicks * s.framesPerTick;
    for (int p = 0; p * passFrames < (seconds + 5) * Rate; ++p)
        for (auto t : ticks)
            s.grid.push_back(p * passFrames + t * s.framesPerTick);
    return !s.grid.empty();
}

struct Result {
    Timing live, offline;
    double cpuPlaying = 0, cpuStopped = 0;
    long peakKb = 0;
    std::string underruns = "-";
};

void Row(const char* name, const std::string& ours, const std::string& theirs) {
    std::printf("  %-34s %14s %14s\n", name, ours.c_str(), theirs.c_str());
}

std::string Fixed(double v, int digits) {
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", digits, v);
    return b;
}

} // namespace

// --- response: presses at known times against what reaches the server -------------

struct Spread {
    std::size_t n = 0;
    double median = 0, p90 = 0, max = 0;
};
Spread SpreadOf(std::vector<double> v) {
    Spread s;
    s.n = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p90 = v[std::min(v.size() - 1, v.size() * 9 / 10)];
    s.max = v.back();
    return s;
}
std::string Ms(const Spread& s) {
    if (s.n == 0) return "-";
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.1f / %.1f / %.1f (%zu)", s.median, s.p90, s.max, s.n);
    return buf;
}

// The recorded onsets as monotonic times (ns).
std::vector<double> OnsetTimes(const Recorder& rec, const std::vector<float>& recording) {
    std::vector<double> t;
    for (double f : Onsets(recording))
        t.push_back(rec.TimeOf(f));
    return t;
}

// The first onset after `at` (within `within` ns), in ms after it; -1 if none.
double FirstAfterMs(const std::vector<double>& onsets, double at, double within = 1e9) {
    for (double o : onsets)
        if (o > at) return o - at < within ? (o - at) / 1e6 : -1;
    return -1;
}

long long ReadTime(const Child& c) {
    long long t = 0;
    for (std::string line; !(line = ReadLine(c)).empty();)
        if (std::sscanf(line.c_str(), "t %lld", &t) == 1) return t;
    return 0;
}

double Uniform(double lo, double hi) {
    return lo + (hi - lo) * (std::rand() / (RAND_MAX + 1.0));
}

void Following(Recorder& rec, double seconds) {
    RecordFor(rec, seconds);
}

struct Response {
    std::string device;
    int buffer = 0;
    double latencyMs = 0;
    Spread startCold, startWarm, tempo, heardVsOnset, switchStumble;
    int heardWithin5 = 0, heardCount = 0;
    double heardEarliest = 0;
    std::string partStyle = "-";
    Spread partLastOld, partFirstNew;
    int partPresses = 0;
    int holes = 0, switches = 0;
    double cpuStopped = 0;
    std::string underruns = "-";
};

// fluidsynth's command line: a note-on typed into its shell, to the onset.
// Through its own JACK client ("jack"), or through ALSA's JACK plug-in with
// the fewest periods the plug-in takes ("alsa"; fluidsynth's default of 16
// periods of the server's 1024 frames would hold a note back 370 ms).
Spread FluidNoteOn(Recorder& rec, const std::string& font, int presses, const std::string& how) {
    std::vector<std::string> args = {"fluidsynth", "-r", "44100", "-g", "0.4"};
    if (how == "jack")
        args.insert(args.end(), {"-a", "jack", "-j"});
    else
        args.insert(args.end(), {"-a", "alsa", "-o", "audio.alsa.device=default", "-c", "2"});
    args.push_back(font);
    Child f = Spawn(args, false);
    rec.Start();
    for (int i = 0; i < 400 && !rec.Connected(); ++i) {
        rec.Follow();
        Sleep(0.025);
    }
    Sleep(1.0);
    std::vector<double> at;
    for (int i = 0; i < presses; ++i) {
        Sleep(Uniform(0.35, 0.55));
        at.push_back(static_cast<double>(NowNs()));
        Say(f, "noteon 9 36 127");
        Sleep(0.2);
        Say(f, "noteoff 9 36");
    }
    Sleep(0.5);
    const auto onsets = OnsetTimes(rec, rec.Take());
    Say(f, "quit");
    Sleep(0.2);
    Stop(f.pid);
    std::vector<double> d;
    for (double a : at)
        if (const double ms = FirstAfterMs(onsets, a, 0.5e9); ms >= 0) d.push_back(ms);
    return SpreadOf(d);
}

// A style whose parts the recording tells apart: the first catalogue style
// (metronomes left out) whose standard and variation both strike at the pass
// start, each with loud strokes at least 80 ms from every stroke of the
// other part and from every beat (where the other part may well strike).
struct PartSigns {
    int bank = -1, slot = -1, tempo = 0;
    double passNs = 0;
    std::vector<double> only[2]; // in the pass, ns: the standard's own, the variation's own
};
bool FindPartSigns(PartSigns& m) {
    ClearStyleDefs();
    LoadStyleDefs();
    for (int bank = 1; bank < StyleBankCount; ++bank)
        for (int slot = 0; slot < StyleSlotCount; ++slot) {
            const StyleDef& def = StyleDefs[bank][slot];
            if (def.isMetro || ReadCell(def.filename).empty() || def.tempo == 0) continue;
            bw::audio::MidiFile f;
            bw::audio::MidiError e;
            bool openFailed = false;
            if (!bw::audio::ReadMidiFilePath(Utf8(StyleFilePath(ReadCell(def.filename))), f, e,
                                             openFailed) ||
                f.ppqn == 0 || f.length == 0)
                continue;
            const double tickNs = 60e9 / def.tempo / f.ppqn;
            std::vector<std::uint32_t> all[2], loud[2];
            for (const auto& ev : f.events)
                if (ev.kind == bw::audio::MidiEvent::Channel && (ev.status & 0xf0) == 0x90 &&
                    ev.data2 > 0 && (ev.status & 0x0f) <= 1) {
                    all[ev.status & 0x0f].push_back(ev.tick % f.length);
                    if (ev.data2 >= 80) loud[ev.status & 0x0f].push_back(ev.tick % f.length);
                }
            auto has = [](const std::vector<std::uint32_t>& v, std::uint32_t t) {
                return std::find(v.begin(), v.end(), t) != v.end();
            };
            if (!has(all[0], 0) || !has(all[1], 0)) continue;
            PartSigns found{bank, slot, static_cast<int>(def.tempo), f.length * tickNs, {}};
            for (int p = 0; p < 2; ++p)
                for (std::uint32_t v : loud[p]) {
                    double nearest = 1e18;
                    auto near = [&](double o) {
                        const double d = std::fabs(o - v);
                        nearest = std::min(nearest, std::min(d, f.length - d) * tickNs);
                    };
                    for (std::uint32_t o : all[1 - p])
                        near(o);
                    for (std::uint32_t b = 0; b < f.length; b += f.ppqn)
                        near(b);
                    if (nearest >= 80e6 && std::find(found.only[p].begin(), found.only[p].end(),
                                                     v * tickNs) == found.only[p].end())
                        found.only[p].push_back(v * tickNs);
                }
            if (!found.only[0].empty() && !found.only[1].empty()) {
                m = found;
                return true;
            }
        }
    return false;
}

Response PlayerResponse(Recorder& rec, const std::string& self, const std::string& device,
                        int buffer, int presses, int switches) {
    Response r;
    r.buffer = buffer;
    r.device = device;
    Child p = Spawn({self, "--player", "0", "0", std::to_string(buffer), device}, true);
    if (ReadLine(p) != "ready") return r;
    // Another way of resting the card, to compare (BW_BENCH_IDLE="RUNNING OPEN"
    // in seconds), and the START presses alone (BW_BENCH_START_ONLY).
    if (const char* idle = std::getenv("BW_BENCH_IDLE"))
        Say(p, (std::string("idle ") + idle).c_str());
    const bool startOnly = std::getenv("BW_BENCH_START_ONLY") != nullptr;

    // START, from stopped: the first right after the start-up, the others
    // within a second of the last STOP.
    Say(p, "tempo 120");
    ReadTime(p);
    rec.Start();
    std::vector<double> starts;
    for (int i = 0; i <= presses; ++i) {
        Say(p, "press");
        starts.push_back(static_cast<double>(ReadTime(p)));
        Following(rec, Uniform(1.0, 1.3));
        Say(p, "press");
        ReadTime(p);
        Following(rec, Uniform(0.6, 0.9));
    }
    // The card's latency as it plays.
    Say(p, "press");
    ReadTime(p);
    Say(p, "latency");
    std::sscanf(ReadLine(p).c_str(), "latency %lf", &r.latencyMs);
    Say(p, "press");
    ReadTime(p);
    auto onsets = OnsetTimes(rec, rec.Take());
    std::vector<double> cold, warm;
    for (std::size_t i = 0; i < starts.size(); ++i)
        if (const double ms = FirstAfterMs(onsets, starts[i], 0.6e9); ms >= 0)
            (i == 0 ? cold : warm).push_back(ms);
    r.startCold = SpreadOf(cold);
    r.startWarm = SpreadOf(warm);
    // Heard beat callbacks against the nearest recorded onset.
    Say(p, "beats");
    std::vector<double> diffs;
    for (std::string line; (line = ReadLine(p)) != "end" && !line.empty();) {
        long long h = 0;
        if (std::sscanf(line.c_str(), "b %lld", &h) != 1) continue;
        double best = 1e18;
        for (double o : onsets)
            if (std::fabs(h - o) < std::fabs(best)) best = h - o;
        if (std::fabs(best) > 150e6) continue; // a beat cut by a stop
        diffs.push_back(best / 1e6);
        if (std::getenv("BW_BENCH_DUMP")) std::fprintf(stderr, "beat %lld %.2f\n", h, best / 1e6);
        ++r.heardCount;
        r.heardWithin5 += std::fabs(best) <= 5e6;
    }
    r.heardVsOnset = SpreadOf(diffs);
    if (!diffs.empty()) r.heardEarliest = *std::min_element(diffs.begin(), diffs.end());
    // A stopped minute.
    r.cpuStopped = CpuPercent(p.pid, 60.0);
    if (startOnly) {
        Say(p, "quit");
        waitpid(p.pid, nullptr, 0);
        return r;
    }

    // Tempo while playing: 60 and 120 in turn at random moments; where the
    // change took effect follows from the first beat off the old grid.
    rec.Start();
    Say(p, "tempo 60");
    ReadTime(p);
    Say(p, "press");
    ReadTime(p);
    Following(rec, 2.5);
    struct Press {
        double at;
        double from, to;
    };
    std::vector<Press> tempoPresses;
    double tempo = 60;
    for (int i = 0; i < presses; ++i) {
        Following(rec, Uniform(1.6, 2.6));
        const double to = tempo == 60 ? 120 : 60;
        Say(p, ("tempo " + std::to_string(static_cast<int>(to))).c_str());
        tempoPresses.push_back({static_cast<double>(ReadTime(p)), tempo, to});
        tempo = to;
    }
    Following(rec, 2.5);
    Say(p, "press");
    ReadTime(p);
    onsets = OnsetTimes(rec, rec.Take());
    std::vector<double> tempoDelays;
    for (const Press& t : tempoPresses) {
        const double beatOld = 60e9 / t.from, ratio = t.from / t.to;
        std::size_t k = 0;
        while (k < onsets.size() && onsets[k] <= t.at)
            ++k;
        for (std::size_t j = std::max<std::size_t>(k, 1); j < onsets.size() && j < k + 4; ++j) {
            const double grid = onsets[j - 1] + beatOld;
            if (std::fabs(onsets[j] - grid) < 3e6) continue; // still the old tempo
            const double change = (onsets[j] - grid * ratio) / (1.0 - ratio);
            tempoDelays.push_back((change - t.at) / 1e6);
            break;
        }
    }
    r.tempo = SpreadOf(tempoDelays);

    // STANDARD and VARIATION while playing, in turn, each once the last was
    // heard; the variation is told by its marker stroke. A request is taken
    // at a pattern start: one mixed ahead of the press may still be heard in
    // the old part, but none later than the Audio Buffer after it.
    if (PartSigns m; FindPartSigns(m)) {
        r.partStyle = std::to_string(m.bank) + ":" + std::to_string(m.slot);
        Say(p, ("style " + std::to_string(m.bank) + " " + std::to_string(m.slot)).c_str());
        ReadTime(p);
        Say(p, ("tempo " + std::to_string(m.tempo)).c_str());
        ReadTime(p);
        rec.Start();
        Say(p, "press");
        ReadTime(p);
        Following(rec, 1.5 * m.passNs / 1e9);
        std::vector<std::pair<double, int>> partPresses;
        for (int i = 0; i < presses; ++i) {
            const int part = i % 2 == 0 ? 1 : 0;
            Say(p, ("part " + std::to_string(part)).c_str());
            partPresses.push_back({static_cast<double>(ReadTime(p)), part});
            Following(rec, Uniform(1.2, 2.0) * m.passNs / 1e9);
        }
        Say(p, "press");
        ReadTime(p);
        onsets = OnsetTimes(rec, rec.Take());
        // Pass starts, each anchored on the stroke heard nearest where it
        // should be (a gap shifts what follows); a pass is the variation's
        // when more of the variation's own strokes are heard in it than of
        // the standard's.
        auto nearestTo = [&](double t) {
            double best = 1e18;
            for (double o : onsets)
                if (std::fabs(o - t) < std::fabs(best - t)) best = o;
            return best;
        };
        auto heard = [&](double start, const std::vector<double>& strokes) {
            double n = 0;
            for (double at : strokes)
                n += std::fabs(nearestTo(start + at) - (start + at)) < 15e6;
            return n / static_cast<double>(strokes.size());
        };
        std::vector<std::pair<double, bool>> passes; // start, the variation heard
        if (!onsets.empty())
            for (double start = onsets.front(); start + m.passNs < onsets.back();) {
                passes.push_back({start, heard(start, m.only[1]) > heard(start, m.only[0])});
                const double next = nearestTo(start + m.passNs);
                start = std::fabs(next - (start + m.passNs)) < 30e6 ? next : start + m.passNs;
            }
        std::vector<double> lastOld, firstNew;
        for (const auto& [at, part] : partPresses) {
            double old = 0;
            for (const auto& [start, variation] : passes) {
                if (start <= at) continue;
                if (variation == (part == 1)) {
                    firstNew.push_back((start - at) / 1e6);
                    lastOld.push_back(old);
                    break;
                }
                old = (start - at) / 1e6;
            }
        }
        r.partLastOld = SpreadOf(lastOld);
        r.partFirstNew = SpreadOf(firstNew);
        r.partPresses = static_cast<int>(partPresses.size());
        Say(p, "style 0 0");
        ReadTime(p);
    }

    // Style switches at pattern ends, the tempo locked, between the 4/4
    // and 3/4 metronomes: every beat must follow the last by one beat.
    Say(p, "lock");
    Say(p, "tempo 200");
    ReadTime(p);
    rec.Start();
    Say(p, "press");
    ReadTime(p);
    Following(rec, 1.0);
    for (int i = 0; i < switches; ++i) {
        Say(p, i % 2 == 0 ? "style 0 1" : "style 0 0");
        ReadTime(p);
        Following(rec, Uniform(1.5, 1.9));
    }
    Say(p, "press");
    ReadTime(p);
    onsets = OnsetTimes(rec, rec.Take());
    std::vector<double> off;
    for (std::size_t j = 1; j < onsets.size(); ++j) {
        const double interval = onsets[j] - onsets[j - 1];
        if (interval > 2e9) continue; // the stop
        if (interval > 1.5 * 0.3e9) ++r.holes;
        off.push_back(std::fabs(interval - 0.3e9) / 1e6);
    }
    r.switchStumble = SpreadOf(off);
    r.switches = switches;

    Say(p, "quit");
    unsigned long long cardRuns = 0, bufferRuns = 0;
    for (std::string line; !(line = ReadLine(p)).empty();)
        if (std::sscanf(line.c_str(), "underruns %llu %llu", &cardRuns, &bufferRuns) == 2)
            r.underruns = std::to_string(cardRuns) + " / " + std::to_string(bufferRuns);
    waitpid(p.pid, nullptr, 0);
    return r;
}

int RunResponse(const std::vector<std::string>& devices, const std::vector<int>& buffers) {
    // ALSA's JACK plug-in of the sound server script plays into these.
    setenv("SOUNDSERVER_PLAYBACK_1", "bw_bench_recorder:in_1", 1);
    setenv("SOUNDSERVER_PLAYBACK_2", "bw_bench_recorder:in_2", 1);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string font = std::filesystem::path(self).parent_path().string() + "/sbankdrum.dat";
    constexpr int Presses = 20, Switches = 50;
    Recorder rec;
    if (!rec.Open(200)) {
        std::fprintf(stderr, "cannot open a JACK client\n");
        return 1;
    }
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    // The load: 2 x cores busy loops, or as many as BW_BENCH_BUSY says.
    const int loops =
        std::getenv("BW_BENCH_BUSY") ? std::atoi(std::getenv("BW_BENCH_BUSY")) : 2 * cores;
    std::printf("Response benchmark: metronome 0:0, %d busy loops, JACK server %s, its "
                "outputs' playback latency %u frames\n",
                loops, std::getenv("JACK_DEFAULT_SERVER"), rec.playbackLatencyFrames);
    std::fflush(stdout);
    const auto busy = StartBusyLoops(loops);
    const Spread fluidJack = FluidNoteOn(rec, font, Presses, "jack");
    const Spread fluidAlsa = FluidNoteOn(rec, font, Presses, "alsa");
    std::vector<Response> results;
    for (const std::string& d : devices)
        for (int b : buffers)
            results.push_back(PlayerResponse(rec, self, d, b, Presses, Switches));
    for (pid_t b : busy)
        Stop(b);
    jack_client_close(rec.client);

    std::printf("\ndelays in ms: median / 90th percentile / max (count); heard = recorded in "
                "the server's cycle plus its outputs' playback latency\n");
    std::printf("  %-40s %s\n", "fluidsynth note-on -> heard, JACK", Ms(fluidJack).c_str());
    std::printf("  %-40s %s\n", "fluidsynth note-on -> heard, ALSA plug-in", Ms(fluidAlsa).c_str());
    for (const Response& r : results) {
        std::printf("%s, Audio Buffer %d ms (output latency reported %.1f ms)\n",
                    r.device == "jack" ? "our JACK device" : "ALSA's JACK plug-in (Default)",
                    r.buffer, r.latencyMs);
        std::printf("  %-40s %s\n", "START -> heard, first after start-up",
                    Ms(r.startCold).c_str());
        std::printf("  %-40s %s\n", "START -> heard, within a second of STOP",
                    Ms(r.startWarm).c_str());
        std::printf("  %-40s %s\n", "tempo -> heard", Ms(r.tempo).c_str());
        std::printf("  %-40s %s, earliest %.1f, %d of %d within 5 ms\n",
                    "heard beat callback - onset", Ms(r.heardVsOnset).c_str(), r.heardEarliest,
                    r.heardWithin5, r.heardCount);
        std::printf("  %-40s %s (style %s, %d presses)\n", "part -> last pattern start still old",
                    Ms(r.partLastOld).c_str(), r.partStyle.c_str(), r.partPresses);
        std::printf("  %-40s %s\n", "part -> first pattern start in it",
                    Ms(r.partFirstNew).c_str());
        std::printf("  %-40s %s\n", "|beat interval - beat| over switches",
                    Ms(r.switchStumble).c_str());
        std::printf("  %-40s %d in %d switches\n", "holes (a beat missing)", r.holes, r.switches);
        std::printf("  %-40s %s\n", "underruns, card / our buffer", r.underruns.c_str());
        std::printf("  %-40s %.2f\n", "CPU, the minute after STOP (% of a core)", r.cpuStopped);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--player") {
        const int bank = std::atoi(argv[2]), slot = std::atoi(argv[3]);
        return RunPlayer(bank, slot, argc > 4 ? std::atoi(argv[4]) : 0, argc > 5 ? argv[5] : "");
    }
    if (argc > 1 && std::string(argv[1]) == "--response") {
        if (!std::getenv("JACK_DEFAULT_SERVER")) {
            std::fprintf(stderr,
                         "run it inside the sound server: bash scripts/soundserver.sh %s "
                         "--response\n",
                         argv[0]);
            return 2;
        }
        // Devices ("jack", "alsa") and Audio Buffers, in any order.
        std::vector<std::string> devices;
        std::vector<int> buffers;
        for (int i = 2; i < argc; ++i) {
            if (std::atoi(argv[i]) > 0)
                buffers.push_back(std::atoi(argv[i]));
            else
                devices.push_back(argv[i]);
        }
        if (buffers.empty()) buffers = {250, 20};
        if (devices.empty()) devices = {"jack", "alsa"};
        return RunResponse(devices, buffers);
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    int bank = 1, slot = 0;
    if (argc > 2 && std::sscanf(argv[2], "%d:%d", &bank, &slot) != 2) {
        std::fprintf(stderr, "usage: bench_output [seconds] [BANK:SLOT]\n");
        return 2;
    }
    if (!std::getenv("JACK_DEFAULT_SERVER")) {
        std::fprintf(stderr, "run it inside the sound server: bash scripts/soundserver.sh %s\n",
                     argv[0]);
        return 2;
    }
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string exeDir = std::filesystem::path(self).parent_path().string();
    const std::string font = exeDir + "/sbankdrum.dat";
    const auto dir =
        std::filesystem::temp_directory_path() / ("bw_bench_output_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    Style style;
    if (!ReadStyle(bank, slot, seconds, style)) {
        std::fprintf(stderr, "cannot read the style %d:%d\n", bank, slot);
        return 1;
    }
    const std::string midi = (dir / "theirs.mid").string();
    if (!WriteWhatThePlayerPlays(style, seconds, StoppedSeconds + 6.0, midi)) return 1;

    Recorder rec;
    if (!rec.Open(seconds + 10)) {
        std::fprintf(stderr, "cannot open a JACK client\n");
        return 1;
    }
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    std::printf(
        "Output benchmark: %.0f s of style %d:%d at %d bpm, %d busy loops, JACK server %s\n",
        seconds, bank, slot, style.tempo, 2 * cores, std::getenv("JACK_DEFAULT_SERVER"));
    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    std::getline(loadavg, load);
    std::printf("load average before: %s\n", load.c_str());
    std::fflush(stdout);
    const auto busy = StartBusyLoops(2 * cores);

    Result ours, theirs;
    {
        Child p = Spawn({self, "--player", std::to_string(bank), std::to_string(slot)}, true);
        if (ReadLine(p) != "ready") {
            std::fprintf(stderr, "the player did not start\n");
            for (pid_t b : busy)
                Stop(b);
            return 1;
        }
        rec.Start();
        Say(p, "start");
        const double before = CpuSeconds(p.pid);
        RecordFor(rec, seconds);
        ours.cpuPlaying = 100.0 * (CpuSeconds(p.pid) - before) / seconds;
        Say(p, "stop");
        const auto recording = rec.Take();
        Sleep(3.0); // the card stops once it has had nothing to play for a second
        ours.cpuStopped = CpuPercent(p.pid, StoppedSeconds);
        ours.peakKb = PeakKb(p.pid);
        Say(p, "quit");
        unsigned long long device = 0, buffer = 0;
        for (std::string line; !(line = ReadLine(p)).empty();)
            if (std::sscanf(line.c_str(), "underruns %llu %llu", &device, &buffer) == 2)
                ours.underruns = std::to_string(device) + " / " + std::to_string(buffer);
        waitpid(p.pid, nullptr, 0);
        ours.live = AgainstGrid(Onsets(recording), style.grid);
    }
    {
        // It plays the file from the start, once its font is loaded and its
        // output connected; then the file's silent end is its stopped state.
        Child f = Spawn({"fluidsynth", "-i", "-a", "alsa", "-o", "audio.alsa.device=default", "-r",
                         "44100", "-g", "0.4", font, midi},
                        false);
        rec.Start();
        for (int i = 0; i < 400 && !rec.Connected(); ++i) {
            rec.Follow();
            Sleep(0.025);
        }
        const double before = CpuSeconds(f.pid);
        RecordFor(rec, seconds);
        theirs.cpuPlaying = 100.0 * (CpuSeconds(f.pid) - before) / seconds;
        Sleep(1.0);
        const auto recording = rec.Take();
        Sleep(1.0);
        theirs.cpuStopped = CpuPercent(f.pid, StoppedSeconds);
        theirs.peakKb = PeakKb(f.pid);
        Stop(f.pid);
        theirs.live = AgainstGrid(Onsets(recording), style.grid);
    }
    for (pid_t b : busy)
        Stop(b);

    // The same, rendered offline.
    const int passes =
        static_cast<int>(std::ceil(seconds * Rate / (style.passTicks * style.framesPerTick)));
    const std::string oursWav = (dir / "ours.wav").string(),
                      theirsRaw = (dir / "theirs.raw").string();
    const std::string render = exeDir + "/bw_render --style " + std::to_string(bank) + ":" +
                               std::to_string(slot) + " --passes " + std::to_string(passes) +
                               " --out " + oursWav + " >/dev/null 2>&1";
    if (std::system(render.c_str()) == 0)
        ours.offline = AgainstGrid(Onsets(ReadWav16(oursWav)), style.grid);
    const std::string fluid = "fluidsynth -ni -q -r 44100 -g 0.4 -T raw -O s16 -F '" + theirsRaw +
                              "' '" + font + "' '" + midi + "' >/dev/null 2>&1";
    if (std::system(fluid.c_str()) == 0)
        theirs.offline = AgainstGrid(Onsets(ReadRaw16(theirsRaw)), style.grid);

    std::printf("\n  %-34s %14s %14s\n", "", "ours", "fluidsynth");
    Row("gaps (timeline jumps > 2 ms)", std::to_string(ours.live.gaps),
        std::to_string(theirs.live.gaps));
    Row("underruns, card / our buffer", ours.underruns, "-");
    Row("onsets matched, recorded", std::to_string(ours.live.matched),
        std::to_string(theirs.live.matched));
    Row("onset deviation std, recorded (ms)", Fixed(ours.live.stdMs, 2),
        Fixed(theirs.live.stdMs, 2));
    Row("onset deviation std, offline (ms)", Fixed(ours.offline.stdMs, 2),
        Fixed(theirs.offline.stdMs, 2));
    Row("CPU while playing (% of a core)", Fixed(ours.cpuPlaying, 2), Fixed(theirs.cpuPlaying, 2));
    Row("CPU while stopped (% of a core)", Fixed(ours.cpuStopped, 2), Fixed(theirs.cpuStopped, 2));
    Row("peak memory (MB)", Fixed(ours.peakKb / 1024.0, 1), Fixed(theirs.peakKb / 1024.0, 1));
    std::ifstream after("/proc/loadavg");
    std::getline(after, load);
    std::printf("load average after: %s\n", load.c_str());
    jack_client_close(rec.client);
    std::filesystem::remove_all(dir);
    return 0;
}
