// Drum font benchmark, run by hand:
//   bench_font [font] [other font] [kit programs to detail...]
// (by default the built sbankdrum.dat beside it, Debian's FluidR3_GM, and the
// recorded acoustic kits 0 3 7 18 33).
//
// Prints for each font, each figure measured in a fresh process:
// - file size and, through our audio layer (medians of 5): the time the start
//   waits for the font, until the first style's kit is ready and until every
//   preset is in, and the process's memory then and at its peak;
// - FluidSynth's dynamic sample loading beside loading whole: load time,
//   memory after loading, the first note of a kit (program change included,
//   which is where a dynamic font reads its samples) and memory after it;
// - for every kit program of the first font: the level of every drum key at
//   velocities 40, 80 and 120 beside the same program of the other font (or
//   its standard kit where it has none, as FluidSynth falls back), with the
//   largest difference; for the kits named on the command line, key by key
//   with the velocity layers of each.
#include "DrumFont.h"
#include "audio/SmfWriter.h"
#include "audio/bass.h"
#include "audio/offline.h"

#include <fluidsynth.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Rate = 44100;
constexpr int Velocities[] = {40, 80, 120};

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Resident and peak memory of this process, MB.
std::pair<double, double> MemoryMb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    double rss = 0, hwm = 0;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::atof(line.c_str() + 6) / 1024;
        if (line.rfind("VmHWM:", 0) == 0) hwm = std::atof(line.c_str() + 6) / 1024;
    }
    return {rss, hwm};
}

// Runs `measure` in a child process, which writes up to ChildValues numbers back.
constexpr std::size_t ChildValues = 6;
std::vector<double> InChild(const std::function<std::vector<double>()>& measure) {
    int fd[2];
    if (pipe(fd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        std::vector<double> v = measure();
        v.resize(ChildValues);
        if (write(fd[1], v.data(), sizeof(double) * ChildValues) < 0) _exit(1);
        _exit(0);
    }
    close(fd[1]);
    std::vector<double> v(ChildValues);
    const bool ok =
        read(fd[0], v.data(), sizeof(double) * ChildValues) == sizeof(double) * ChildValues;
    close(fd[0]);
    waitpid(pid, nullptr, 0);
    return ok ? v : std::vector<double>{};
}

// CPU seconds this process has used, user and system.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Load times and memory through our audio layer, as the program loads it:
// what the start waits for (the font opened, its presets asked for in the
// background), then until the first style's stream (the standard kit) is
// ready, then until every preset is in; memory once every preset is in, and
// the peak.
void LayerLoad(const std::string& font) {
    std::vector<double> load, cpu, firstKit, all;
    double rss = 0, peak = 0;
    SmfWriter smf(480);
    smf.ProgramChange(0, 9, 0);
    smf.Note(0, 240, 9, 36, 100);
    const std::vector<std::uint8_t> style = smf.Bytes();
    for (int i = 0; i < 5; ++i) {
        const auto v = InChild([&] {
            BassOfflineInit(Rate);
            const double c0 = CpuSeconds();
            const auto t0 = Clock::now();
            const HSOUNDFONT f = BASS_MIDI_FontInit(font.c_str(), 0);
            BASS_MIDI_FONT plan{f, -1, 0};
            BASS_MIDI_StreamSetFonts(0, &plan, 1);
            BASS_MIDI_FontLoad(f, -1, -1);
            const double opened = Seconds(t0, Clock::now());
            const double openCpu = CpuSeconds() - c0;
            const HSTREAM s = BASS_MIDI_StreamCreateFile(TRUE, style.data(), 0, style.size(), 0, 0);
            const double ready = Seconds(t0, Clock::now());
            for (int program = 0; program < 128; ++program)
                BASS_MIDI_FontLoad(f, program, -1);
            const double whole = Seconds(t0, Clock::now());
            const auto [r, hwm] = MemoryMb();
            return std::vector<double>{f && s ? opened : -1, openCpu, ready, whole, r, hwm};
        });
        if (v.empty() || v[0] < 0) {
            std::printf("  cannot load %s\n", font.c_str());
            return;
        }
        load.push_back(v[0]);
        cpu.push_back(v[1]);
        firstKit.push_back(v[2]);
        all.push_back(v[3]);
        rss = v[4];
        peak = v[5];
    }
    // CPU time shows the cost apart from what other processes take of the machine.
    std::printf("  file %.1f MB, load %.3f s (CPU %.3f s), first style's kit ready at %.3f s, "
                "every preset in at %.3f s (medians of 5); process memory then %.0f MB, peak "
                "%.0f MB\n",
                std::filesystem::file_size(font) / 1048576.0, Median(load), Median(cpu),
                Median(firstKit), Median(all), rss, peak);
}

// FluidSynth alone, whole or with dynamic sample loading: load, then kit 0's
// first note on the drum channel.
void DynamicLoading(const std::string& font) {
    for (int dynamic : {0, 1}) {
        const auto v = InChild([&] {
            fluid_settings_t* s = new_fluid_settings();
            fluid_settings_setint(s, "synth.dynamic-sample-loading", dynamic);
            fluid_synth_t* synth = new_fluid_synth(s);
            const auto t0 = Clock::now();
            const int id = fluid_synth_sfload(synth, font.c_str(), 0);
            const double load = Seconds(t0, Clock::now());
            const double afterLoad = MemoryMb().first;
            std::vector<float> buf(2 * 512);
            const auto t1 = Clock::now();
            fluid_synth_program_select(synth, 9, id, 128, 0);
            fluid_synth_noteon(synth, 9, 36, 100);
            fluid_synth_write_float(synth, 512, buf.data(), 0, 2, buf.data(), 1, 2);
            const double firstNote = Seconds(t1, Clock::now());
            return std::vector<double>{id >= 0 ? load : -1, afterLoad, firstNote, MemoryMb().first};
        });
        if (v.empty() || v[0] < 0) continue;
        std::printf("  %s: load %.3f s, memory %.0f MB; kit 0's first note %.1f ms, memory then "
                    "%.0f MB\n",
                    dynamic ? "dynamic loading" : "loaded whole   ", v[0], v[1], v[2] * 1000, v[3]);
    }
}

// Levels of single notes, each on a silent synth: max RMS of 50 ms windows
// over the first half second, both channels, dB.
class Levels {
public:
    explicit Levels(const std::string& font) {
        settings_ = new_fluid_settings();
        fluid_settings_setnum(settings_, "synth.sample-rate", Rate);
        fluid_settings_setint(settings_, "synth.reverb.active", 0);
        fluid_settings_setint(settings_, "synth.chorus.active", 0);
        synth_ = new_fluid_synth(settings_);
        id_ = fluid_synth_sfload(synth_, font.c_str(), 0);
    }
    ~Levels() {
        delete_fluid_synth(synth_);
        delete_fluid_settings(settings_);
    }
    bool Has(int program) const {
        fluid_sfont_t* f = fluid_synth_get_sfont_by_id(synth_, id_);
        return f && fluid_sfont_get_preset(f, 128, program);
    }
    std::string Name(int program) const {
        fluid_sfont_t* f = fluid_synth_get_sfont_by_id(synth_, id_);
        fluid_preset_t* p = f ? fluid_sfont_get_preset(f, 128, program) : nullptr;
        return p ? fluid_preset_get_name(p) : "";
    }
    double Db(int program, int key, int velocity) {
        fluid_synth_all_sounds_off(synth_, -1);
        fluid_synth_program_select(synth_, 9, id_, 128, Has(program) ? program : 0);
        fluid_synth_noteon(synth_, 9, key, velocity);
        std::vector<float> l(Rate / 2), r(Rate / 2);
        fluid_synth_write_float(synth_, Rate / 2, l.data(), 0, 1, r.data(), 0, 1);
        fluid_synth_noteoff(synth_, 9, key);
        double best = 0;
        for (int w = 0; w < 10; ++w) {
            double sum = 0;
            for (int i = w * Rate / 20; i < (w + 1) * Rate / 20; ++i)
                sum += double{l[static_cast<std::size_t>(i)]} * l[static_cast<std::size_t>(i)] +
                       double{r[static_cast<std::size_t>(i)]} * r[static_cast<std::size_t>(i)];
            best = std::max(best, sum / (Rate / 10.0));
        }
        return best > 0 ? 10 * std::log10(best) : -200;
    }
    bool Loaded() const { return id_ >= 0; }

private:
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    int id_ = -1;
};

// Velocity layers of every key of a kit: the distinct velocity ranges of
// the zones the key sounds, as the drum-font builder flattens them.
std::map<int, int> Layers(const std::string& path, int program) {
    std::map<int, int> out;
    drumfont::KitTable table;
    std::string error;
    const std::string dir = std::filesystem::path(path).parent_path().string();
    const std::string file = std::filesystem::path(path).filename().string();
    if (!drumfont::ParseKitTable(
            "font f \"" + file + "\"\nkit 0 \"k\"\n0-127 f 128:" + std::to_string(program) + "\n",
            table, error))
        return out;
    std::map<std::string, drumfont::SoundFont> sources;
    drumfont::SoundFont built;
    if (!drumfont::ReadSoundFont(path, sources["f"], error) ||
        !drumfont::BuildDrumFont(table, sources, built, error))
        return out;
    for (const drumfont::Preset& p : built.presets)
        for (const drumfont::Zone& z : p.zones) {
            const int key = z.gens[0].amount & 0xff;
            std::set<std::int16_t> ranges;
            for (const drumfont::Zone& iz :
                 built.instruments[static_cast<std::size_t>(z.gens[1].amount)].zones)
                ranges.insert(iz.gens[1].amount);
            out[key] = static_cast<int>(ranges.size());
        }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const std::string self = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    const std::string ours = argc > 1 ? argv[1] : self + "/sbankdrum.dat";
    const std::string other = argc > 2 ? argv[2] : "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    std::set<int> detail;
    for (int i = 3; i < argc; ++i)
        detail.insert(std::atoi(argv[i]));
    if (argc <= 3) detail = {0, 3, 7, 18, 33};

    for (const std::string& font : {ours, other}) {
        std::printf("%s\n", font.c_str());
        LayerLoad(font);
        DynamicLoading(font);
    }

    Levels a(ours), b(other);
    if (!a.Loaded() || !b.Loaded()) {
        std::printf("cannot load the fonts for the levels\n");
        return 1;
    }
    std::printf("\nLevels, %s beside %s (dB, max 50 ms RMS; difference = first - second):\n",
                std::filesystem::path(ours).filename().c_str(),
                std::filesystem::path(other).filename().c_str());
    for (int program = 0; program < 128; ++program) {
        if (!a.Has(program)) continue;
        const bool full = detail.count(program) > 0;
        const std::map<int, int> la = full ? Layers(ours, program) : std::map<int, int>{};
        const std::map<int, int> lb =
            full ? Layers(other, b.Has(program) ? program : 0) : std::map<int, int>{};
        if (full)
            std::printf("\nkit %d %s beside %s; key: layers, then level at 40 80 120 and the "
                        "difference\n",
                        program, a.Name(program).c_str(),
                        b.Name(b.Has(program) ? program : 0).c_str());
        double worst = 0;
        int worstKey = 0, beyond = 0;
        for (int key = 27; key <= 87; ++key) {
            double d[3], x[3], y[3];
            for (int v = 0; v < 3; ++v) {
                x[v] = a.Db(program, key, Velocities[v]);
                y[v] = b.Db(program, key, Velocities[v]);
                d[v] = x[v] - y[v];
            }
            const double m = std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
            if (m > 3) ++beyond;
            if (m > worst) {
                worst = m;
                worstKey = key;
            }
            if (full)
                std::printf("  %2d: %d/%d  %6.1f %6.1f %6.1f  %+5.1f %+5.1f %+5.1f%s\n", key,
                            la.count(key) ? la.at(key) : 0, lb.count(key) ? lb.at(key) : 0, x[0],
                            x[1], x[2], d[0], d[1], d[2], m > 3 ? "  !" : "");
        }
        std::printf("kit %3d %-20s largest difference %5.1f dB (key %d), %d keys beyond 3 dB\n",
                    program, a.Name(program).c_str(), worst, worstKey, beyond);
    }
    return 0;
}
