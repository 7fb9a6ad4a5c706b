// Audio layer benchmark, run by hand:
//   bench_audio [sound font] [minutes]     (FluidR3_GM and 10 minutes by default)
//
// Prints, for a drum loop rendered offline with the full General MIDI font:
// - our real-time factor beside `fluidsynth -F` rendering the same file in
//   the same run (its font loading measured apart and taken out);
// - the onset error of our notes against their exact frames, from what the
//   streams hand the synthesiser, as a distribution;
// - onsets read off the audio of a sparse file rendered by both, which shows
//   where each renderer really starts its notes;
// - the cost of a style switch (free + create + 22 syncs + first block);
// - peak memory.
#include "audio/SmfWriter.h"
#include "audio/bass.h"
#include "audio/offline.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Rate = 44100;
constexpr int Ppqn = 480;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

long RssMb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

long PeakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// A busy drum groove: sixteenth hi-hats with accents, kick and snare with
// ghost notes and a little push and drag, a crash every eight bars.
void WriteGroove(const std::string& path, double minutes, double bpm) {
    SmfWriter smf(Ppqn);
    smf.Tempo(0, bpm);
    smf.TimeSignature(0, 4, 4);
    smf.ProgramChange(0, 9, 0);
    const int bars = static_cast<int>(minutes * bpm / 4.0);
    const std::uint32_t bar = 4 * Ppqn, step = Ppqn / 4;
    unsigned seed = 12345;
    auto jitter = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % 21) - 10;
    };
    for (int b = 0; b < bars; ++b) {
        const std::uint32_t t0 = b * bar;
        for (int s = 0; s < 16; ++s) {
            const std::uint32_t t = t0 + s * step + (s % 2 ? 7 : 0);
            smf.Note(t, step / 2, 9, s % 8 == 6 ? 46 : 42, s % 4 == 0 ? 110 : 80);
            if (s == 0 || s == 8 || s == 10)
                smf.Note(t + (s ? jitter() + 10 : 0), step, 9, 36, 115);
            if (s == 4 || s == 12) smf.Note(t, step, 9, 38, 120);
            if (s == 7 || s == 15) smf.Note(t + jitter() + 10, step / 2, 9, 38, 35);
        }
        if (b % 8 == 0) smf.Note(t0, Ppqn, 9, 49, 120);
    }
    smf.EndOfTrack(bars * bar);
    smf.Save(path);
}

// One side-stick note every 0.6 to 0.72 s, at positions that fall anywhere in a block.
void WriteSparse(const std::string& path, int notes) {
    SmfWriter smf(Ppqn);
    smf.Tempo(0, 100.0); // 0.125 ms per tick
    std::uint32_t t = 10;
    for (int i = 0; i < notes; ++i) {
        smf.Note(t, 100, 9, 37, 127);
        t += 480 + static_cast<std::uint32_t>((i * 37) % 97);
    }
    smf.EndOfTrack(t + 2400);
    smf.Save(path);
}

// Onsets: the first frame above a level after at least 1000 frames below it
// (the level is above the side stick's tail between the notes).
std::vector<long> Onsets(const std::vector<float>& left) {
    std::vector<long> out;
    long quiet = 1000;
    for (long i = 0; i < static_cast<long>(left.size()); ++i) {
        const float a = std::fabs(left[i]);
        if (a >= 1e-2f && quiet >= 1000) out.push_back(i);
        quiet = a < 1e-2f ? quiet + 1 : 0;
    }
    return out;
}

std::vector<double> IdealSparse(int notes) {
    std::vector<double> f;
    const double fpt = 600000.0 * Rate / (1e6 * Ppqn);
    std::uint32_t t = 10;
    for (int i = 0; i < notes; ++i) {
        f.push_back(t * fpt);
        t += 480 + static_cast<std::uint32_t>((i * 37) % 97);
    }
    return f;
}

void PrintDistribution(const char* title, std::vector<double> v) {
    if (v.empty()) {
        std::printf("  %s: no data\n", title);
        return;
    }
    std::sort(v.begin(), v.end());
    auto q = [&](double p) { return v[static_cast<std::size_t>(p * (v.size() - 1))]; };
    std::printf("  %s: n=%zu min %.1f  p1 %.1f  p50 %.1f  p99 %.1f  max %.1f frames\n", title,
                v.size(), v.front(), q(0.01), q(0.5), q(0.99), v.back());
}

struct Notes {
    std::vector<double> error; // block frame - exact frame
};
void Observe(const BassDispatch& d, void* user) {
    if (d.fromFile && d.event == MIDI_EVENT_NOTE && (d.param >> 8))
        static_cast<Notes*>(user)->error.push_back(static_cast<double>(d.blockFrame) -
                                                   d.idealFrame);
}

// Renders a whole file offline; returns the rendering seconds, fills `left`.
double RenderOurs(const std::string& file, DWORD flags, std::vector<float>* left,
                  double* audioSeconds) {
    const HSTREAM h = BASS_MIDI_StreamCreateFile(FALSE, file.c_str(), 0, 0, flags, 0);
    if (!h) {
        std::printf("cannot open %s: %d\n", file.c_str(), BASS_ErrorGetCode());
        std::exit(1);
    }
    BASS_ChannelPlay(h, FALSE);
    std::vector<float> buf(2 * 4096);
    std::size_t frames = 0;
    const auto t0 = Clock::now();
    while (BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING) {
        BassOfflineRender(4096, buf.data());
        if (left)
            for (int i = 0; i < 4096; ++i)
                left->push_back(buf[2 * i]);
        frames += 4096;
    }
    const double s = Seconds(t0, Clock::now());
    BASS_StreamFree(h);
    *audioSeconds = static_cast<double>(frames) / Rate;
    return s;
}

double RunFluidsynth(const std::string& font, const std::string& midi, const std::string& out,
                     const std::string& extra) {
    const std::string cmd = "fluidsynth -ni -q -r 44100 -g 0.4 -T raw -O s16 " + extra + " -F '" +
                            out + "' '" + font + "' '" + midi + "' >/dev/null 2>&1";
    const auto t0 = Clock::now();
    const int rc = std::system(cmd.c_str());
    const double s = Seconds(t0, Clock::now());
    if (rc != 0) return -1;
    return s;
}

std::vector<float> ReadRawLeft(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<float> left;
    std::int16_t frame[2];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame))
        left.push_back(frame[0] / 32768.0f);
    return left;
}

void SyncNothing(HSYNC, DWORD, DWORD, void*) {}

} // namespace

int main(int argc, char** argv) {
    const std::string font = argc > 1 ? argv[1] : "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    const double minutes = argc > 2 ? std::atof(argv[2]) : 10.0;
    const auto dir =
        std::filesystem::temp_directory_path() / ("bw_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string groove = (dir / "groove.mid").string(),
                      sparse = (dir / "sparse.mid").string(), tiny = (dir / "tiny.mid").string();
    WriteGroove(groove, minutes, 123.0);
    WriteSparse(sparse, 200);
    WriteGroove(tiny, 1.0 / 60.0, 123.0); // one bar: fluidsynth's fixed costs
    std::printf("Audio layer benchmark: %.1f-minute drum loop, font %s\n", minutes, font.c_str());

    BassOfflineInit(Rate);
    auto t0 = Clock::now();
    const HSOUNDFONT sf = BASS_MIDI_FontInit(font.c_str(), 0);
    if (!sf) {
        std::printf("cannot load the font: %d\n", BASS_ErrorGetCode());
        return 1;
    }
    BASS_MIDI_FONT fonts{sf, -1, 0};
    BASS_MIDI_StreamSetFonts(0, &fonts, 1);
    std::printf("font load: %.2f s, memory after it %ld MB\n", Seconds(t0, Clock::now()),
                PeakRssMb());

    // 1. Real-time factor, same file, same settings (reverb and chorus on).
    Notes notes;
    BassSetDispatchObserver(Observe, &notes);
    double audio = 0;
    const double ours = RenderOurs(groove, BASS_MIDI_DECAYEND, nullptr, &audio);
    BassSetDispatchObserver(nullptr, nullptr);
    const double theirsAll = RunFluidsynth(font, groove, (dir / "groove.raw").string(), "");
    const double theirsFixed = RunFluidsynth(font, tiny, (dir / "tiny.raw").string(), "");
    std::printf("\nReal-time factor (%.0f s of audio):\n", audio);
    std::printf("  ours            %.2f s  -> %.0fx real time\n", ours, audio / ours);
    if (theirsAll > 0) {
        const double theirs = theirsAll - theirsFixed;
        std::printf(
            "  fluidsynth -F   %.2f s (%.2f s total, %.2f s of it font loading and start-up)"
            "  -> %.0fx real time\n",
            theirs, theirsAll, theirsFixed, audio / theirs);
        std::printf("  ratio ours/fluidsynth speed: %.2f\n", (audio / ours) / (audio / theirs));
    } else {
        std::printf("  fluidsynth -F could not be run\n");
    }

    // 2. Onset error of our notes against their exact frames.
    std::printf("\nOnset error, ours (block frame - exact frame, from the hand-over):\n");
    PrintDistribution("all notes", notes.error);
    const auto within = std::count_if(notes.error.begin(), notes.error.end(),
                                      [](double e) { return std::fabs(e) <= 32.0; });
    std::printf("  within +-32 frames: %ld of %zu\n", static_cast<long>(within),
                notes.error.size());

    // 3. Onsets read off the audio of a sparse file, both renderers, no effects.
    std::printf("  memory now %ld MB\n", RssMb());
    std::vector<float> left;
    double sparseAudio = 0;
    RenderOurs(sparse, BASS_MIDI_DECAYEND | BASS_MIDI_NOFX, &left, &sparseAudio);

    const auto ideal = IdealSparse(200);
    auto measure = [&](const std::vector<float>& l) {
        std::vector<double> err;
        const auto on = Onsets(l);
        for (std::size_t i = 0; i < on.size() && i < ideal.size(); ++i)
            err.push_back(on[i] - ideal[i]);
        return err;
    };
    std::printf(
        "\nOnsets read off the audio (sparse side stick, first audible frame - exact frame;\n"
        "the sample's own lead-in is in both):\n");
    auto oursAudio = measure(left);
    PrintDistribution("ours      ", oursAudio);
    if (RunFluidsynth(font, sparse, (dir / "sparse.raw").string(), "-R 0 -C 0") > 0) {
        auto theirsAudio = measure(ReadRawLeft((dir / "sparse.raw").string()));
        PrintDistribution("fluidsynth", theirsAudio);
        // Our hand-over error has a median of about 0, so our median onset is
        // the sample's lead-in: take it out of both.
        std::sort(oursAudio.begin(), oursAudio.end());
        const double leadIn = oursAudio.empty() ? 0 : oursAudio[oursAudio.size() / 2];
        for (double& e : oursAudio)
            e -= leadIn;
        for (double& e : theirsAudio)
            e -= leadIn;
        std::printf("  lead-in taken as %.1f frames:\n", leadIn);
        PrintDistribution("ours      ", oursAudio);
        PrintDistribution("fluidsynth", theirsAudio);
    }

    // 4. Style switch: free + create + 22 syncs + first block, full font loaded.
    SmfWriter style(Ppqn);
    style.Tempo(0, 120.0);
    style.TimeSignature(0, 8, 4);
    for (int i = 0; i < 32; ++i)
        style.Note(i * Ppqn / 4, 60, i % 3, 36 + i % 12, 100);
    style.EndOfTrack(8 * Ppqn);
    const std::string styleFile = (dir / "style.wsty").string();
    style.Save(styleFile);
    std::vector<double> cost;
    HSTREAM current =
        BASS_MIDI_StreamCreateFile(FALSE, styleFile.c_str(), 0, 0, 0x80005804u & ~BASS_UNICODE, 0);
    BASS_ChannelPlay(current, FALSE);
    BassOfflineRender(44100, nullptr);
    for (int i = 0; i < 300; ++i) {
        const auto s0 = Clock::now();
        BASS_StreamFree(current);
        current = BASS_MIDI_StreamCreateFile(FALSE, styleFile.c_str(), 0, 0,
                                             0x80005804u & ~BASS_UNICODE, 0);
        for (int k = 0; k < 22; ++k)
            BASS_ChannelSetSync(current, BASS_SYNC_MIDI_TICK | (k % 2 ? 0 : BASS_SYNC_MIXTIME),
                                static_cast<QWORD>(k / 2) * Ppqn, SyncNothing, nullptr);
        BASS_ChannelPlay(current, FALSE);
        BassOfflineRender(64, nullptr);
        cost.push_back(Seconds(s0, Clock::now()) * 1000.0);
        BassOfflineRender(4096, nullptr); // let it play a little between switches
    }
    std::sort(cost.begin(), cost.end());
    std::printf("\nStyle switch (free + create + 22 syncs + first block), %zu switches:\n",
                cost.size());
    std::printf("  median %.3f ms  p90 %.3f ms  max %.3f ms\n", cost[cost.size() / 2],
                cost[cost.size() * 9 / 10], cost.back());
    BASS_StreamFree(current);

    std::printf("\nPeak memory: %ld MB\n", PeakRssMb());
    BASS_Free();
    BASS_MIDI_FontFree(sf);
    std::filesystem::remove_all(dir);
    return 0;
}
