// bw_render beside `fluidsynth -F`, run by hand:
//   bench_render [--cpu N] [--runs K] [passes ...]   (10 and 200 passes by default)
//
// For each length, bw_render plays "16 Beat 1" (catalogue cell 1:0) for that
// many passes into a WAV file; its drum log gives the very notes it played,
// which become a MIDI file that fluidsynth renders with the same font
// (sbankdrum.dat next to bw_render) and the same gain. Both run K times in
// turn, each pinned to one core (`taskset -c N`, core 1 unless told), and
// the benchmark prints their CPU times (user + system, min / median / max),
// our speed as a multiple of fluidsynth's, and each one's peak memory.
#include "audio/SmfWriter.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Run {
    int exit = -1;
    double cpu = 0;  // seconds, user + system
    long peakMb = 0; // the child's largest resident set
};

// Runs `args` (a program and its arguments) with its output thrown away.
Run RunChild(const std::vector<std::string>& args) {
    std::fflush(stdout); // or the child's freopen prints it again
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage u{};
    Run r;
    if (wait4(child, &status, 0, &u) < 0) return r;
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
            (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    r.peakMb = u.ru_maxrss / 1024;
    return r;
}

// The drum log of bw_render as a MIDI file: one tick per frame (22050 ticks
// a quarter note at 120 a minute), program changes, notes and the reverb
// send on the drum channel, as the player sent them.
bool LogToMidi(const fs::path& log, const fs::path& midi) {
    std::ifstream in(log);
    if (!in) return false;
    SmfWriter smf(22050);
    smf.Tempo(0, 120.0);
    std::string line;
    std::uint32_t last = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        unsigned long frame = 0, tick = 0;
        std::string event, a, b;
        f >> frame >> tick >> event >> a >> b;
        const auto t = static_cast<std::uint32_t>(frame);
        last = std::max(last, t);
        if (event == "note-on")
            smf.NoteOn(t, 9, std::stoi(a), std::stoi(b));
        else if (event == "note-off")
            smf.NoteOff(t, 9, std::stoi(a));
        else if (event == "program")
            smf.ProgramChange(t, 9, std::stoi(a));
        else if (event == "reverb")
            smf.ControlChange(t, 9, 91, std::stoi(a));
    }
    smf.EndOfTrack(last + 1);
    return smf.Save(midi.string());
}

struct Stats {
    double min = 0, median = 0, max = 0;
};
Stats Of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {};
    return {v.front(), v[v.size() / 2], v.back()};
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> lengths;
    int cpu = 1, runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cpu" && i + 1 < argc)
            cpu = std::atoi(argv[++i]);
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            lengths.push_back(std::max(1, std::atoi(argv[i])));
    }
    if (lengths.empty()) lengths = {10, 200};
    const fs::path tool = BW_RENDER_PATH;
    const fs::path font = tool.parent_path() / "sbankdrum.dat";
    const fs::path dir =
        fs::temp_directory_path() / ("bw_bench_render_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string core = std::to_string(cpu);
    std::printf("bw_render against fluidsynth -F on the same notes, \"16 Beat 1\", font %s,\n"
                "each pinned to core %s, %d runs each (CPU seconds min / median / max)\n",
                font.c_str(), core.c_str(), runs);
    for (int passes : lengths) {
        const std::string n = std::to_string(passes);
        const fs::path wav = dir / "ours.wav", log = dir / "drums.txt", mid = dir / "drums.mid",
                       raw = dir / "theirs.raw";
        // The notes, from a run with the log (not timed).
        const Run logged = RunChild({tool.string(), "--style", "1:0", "--passes", n, "--out",
                                     wav.string(), "--log", log.string()});
        if (logged.exit != 0 && logged.exit != 1) {
            std::printf("%5d passes: bw_render failed (exit %d)\n", passes, logged.exit);
            continue;
        }
        if (!LogToMidi(log, mid)) {
            std::printf("%5d passes: no drum log\n", passes);
            continue;
        }
        const double audio = static_cast<double>(fs::file_size(wav) - 44) / 4 / 44100;
        std::vector<double> ours, theirs, ratio;
        long oursMb = 0, theirsMb = 0;
        int oursExit = 0;
        for (int r = 0; r < runs; ++r) {
            const Run o = RunChild({"taskset", "-c", core, tool.string(), "--style", "1:0",
                                    "--passes", n, "--out", wav.string()});
            const Run t = RunChild({"taskset", "-c", core, "fluidsynth", "-ni", "-q", "-r", "44100",
                                    "-g", "0.4", "-T", "raw", "-O", "s16", "-F", raw.string(),
                                    font.string(), mid.string()});
            if (t.exit != 0) {
                std::printf("  fluidsynth -F could not be run (exit %d)\n", t.exit);
                break;
            }
            oursExit = o.exit;
            ours.push_back(o.cpu);
            theirs.push_back(t.cpu);
            ratio.push_back(t.cpu / o.cpu);
            oursMb = std::max(oursMb, o.peakMb);
            theirsMb = std::max(theirsMb, t.peakMb);
        }
        if (ours.empty()) continue;
        const Stats o = Of(ours), t = Of(theirs), r = Of(ratio);
        std::printf("%5d passes (%.0f s of audio%s):\n", passes, audio,
                    oursExit ? ", bw_render stopped at its limit" : "");
        std::printf("  bw_render      %6.2f / %6.2f / %6.2f s  peak %ld MB\n", o.min, o.median,
                    o.max, oursMb);
        std::printf("  fluidsynth -F  %6.2f / %6.2f / %6.2f s  peak %ld MB\n", t.min, t.median,
                    t.max, theirsMb);
        std::printf("  our speed, x fluidsynth's: %.2f / %.2f / %.2f\n", r.min, r.median, r.max);
    }
    fs::remove_all(dir);
    return 0;
}
