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
int RunPlayer(int bank, int slot) {
    ResetPlayState();
    ClearStyleDefs();
    LoadStyleDefs();
    FillKitNames();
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
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "start") {
            StartStream();
        } else if (line == "stop") {
            BASS_ChannelStop(MidiStream.load());
            BASS_ChannelSetPosition(MidiStream.load(), 0, BASS_POS_BYTE);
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

    static int Process(jack_nframes_t n, void* arg) {
        auto* r = static_cast<Recorder*>(arg);
        if (!r->on.load()) return 0;
        const auto* l = static_cast<const float*>(jack_port_get_buffer(r->in[0], n));
        const auto* rt = static_cast<const float*>(jack_port_get_buffer(r->in[1], n));
        std::size_t at = r->frames.load();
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
        jack_set_process_callback(client, Process, this);
        return jack_activate(client) == 0;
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
        on = true;
    }
    std::vector<float> Take() {
        on = false;
        Sleep(0.05);
        return std::vector<float>(data.begin(),
                                  data.begin() + static_cast<long>(2 * frames.load()));
    }
};

// Records for `seconds` while following new connections.
void RecordFor(Recorder& rec, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        rec.Follow();
        Sleep(0.05);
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
    const double mean = std::accumulate(dev.begin(), dev.end(), 0.0) / std::max<std::size_t>(1, dev.size());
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
    const int passes = static_cast<int>(std::ceil(seconds / (style.passTicks * style.framesPerTick / Rate)));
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

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--player") {
        const int bank = std::atoi(argv[2]), slot = std::atoi(argv[3]);
        return RunPlayer(bank, slot);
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
    std::printf("Output benchmark: %.0f s of style %d:%d at %d bpm, %d busy loops, JACK server %s\n",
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
    const int passes = static_cast<int>(std::ceil(seconds * Rate / (style.passTicks * style.framesPerTick)));
    const std::string oursWav = (dir / "ours.wav").string(), theirsRaw = (dir / "theirs.raw").string();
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
    Row("onset deviation std, recorded (ms)", Fixed(ours.live.stdMs, 2), Fixed(theirs.live.stdMs, 2));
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
