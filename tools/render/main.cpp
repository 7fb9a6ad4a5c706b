// bw_render: plays a catalogue style through the pattern player on the offline
// device and writes what it heard to a WAV file, so anyone can listen to what
// the player does. A script presses the part buttons and changes settings at
// given beats; an optional log lists every event the player sent to the drum
// channel. With --device the same script plays in real time on an output
// device, opened as the program opens it.
#include "RenderScript.h"
#include "WavWriter.h"

#include "audio/JackOutput.h"
#include "audio/MidiFile.h"
#include "audio/bass.h"
#include "audio/offline.h"
#include "catalogue/FileHelpers.h"
#include "catalogue/Lookup.h"
#include "catalogue/Messages.h"
#include "catalogue/Options.h"
#include "catalogue/StyleDef.h"
#include "catalogue/Utf.h"
#include "files/RegularFile.h"
#include "player/SelectStyle.h"
#include "player/midiengine.h"
#include "state/PlayState.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr DWORD Rate = 44100;
constexpr std::chrono::seconds DeviceTimeout{30};
// The longest render: what a WAV file can hold (about 6 h 45 min), also for
// a live run.
constexpr QWORD MaxFrames = WavWriter::MaxFrames;
constexpr double MaxSeconds = static_cast<double>(MaxFrames) / Rate;

std::string Duration(double seconds) {
    const long s = std::lround(seconds);
    std::ostringstream out;
    if (s >= 3600) out << s / 3600 << " h ";
    out << s % 3600 / 60 << " min";
    return out.str();
}

// The number of the output device of that name; 0 (an invalid choice here)
// when there is none.
int DeviceNumber(const std::string& name) {
    BASS_DEVICEINFO info{};
    for (DWORD n = 1; BASS_GetDeviceInfo(n, &info); ++n)
        if (info.name && name == info.name) return static_cast<int>(n);
    std::cerr << "no output device named \"" << name << "\"\n";
    return 0;
}

void Usage(std::ostream& out) {
    out << "usage: bw_render --style BANK:SLOT --passes N (--out FILE.wav | --device N|NAME)\n"
           "                 [--script \"STEPS\" | --script-file FILE] [--log FILE]\n"
           "                 [--buffer MS] [--reverb 0|1|2]\n"
           "--device N plays on output device N (1: the system's default) in real\n"
           "time instead of writing a file (no --out, no --log); a NAME is the\n"
           "device's name in the options' list, such as \"system (JACK)\".\n"
           "Steps: \"PASS[.BEAT] ACTION [ARG]\", separated by ';' or new lines;\n"
           "PASS 0 acts before the start. Actions:\n"
        << ActionHelp();
}

struct LoggedEvent {
    HSTREAM stream;
    QWORD blockFrame;
    QWORD tick;
    DWORD event;
    DWORD param;
    QWORD callStart;
};

struct Recorder {
    std::vector<LoggedEvent> events;
    QWORD callStart = 0;
};

// Mixing thread (here the tool's own): only records.
void Observe(const BassDispatch& d, void* user) {
    auto* rec = static_cast<Recorder*>(user);
    // What sounds: the drum channel, and the click and bell on theirs.
    if (d.fromFile ||
        !(d.chan == DrumChannel || (d.chan == ClickChannel && d.event == MIDI_EVENT_NOTE)))
        return;
    rec->events.push_back({d.stream, d.blockFrame, d.tick, d.event, d.param, rec->callStart});
}

// A pass is counted where the pattern starts from tick 0: at the loop, and at
// a restart at the half of a long pattern (a fill ending there).
std::atomic<int> heardPasses = 0;
std::atomic<int> mixedPasses = 0;
int lastPass = 0; // --passes, set before the audio threads start
// Heard-position thread (offline, the tool's own): a pass start reaches the output.
void CountPass(HSYNC, DWORD, DWORD, void*) {
    ++heardPasses;
}
// Mixing thread (offline, the tool's own): a pass start is mixed. From the last
// pass on the stream no longer loops, so it ends with that pass and its
// notes ring out, as after an ending.
void MixPassStart(HSYNC, DWORD channel, DWORD, void*) {
    if (++mixedPasses >= lastPass) BASS_ChannelFlags(channel, 0, BASS_SAMPLE_LOOP);
}

// Counts the passes of `stream` (once per stream).
void Watch(HSTREAM stream) {
    static std::set<HSTREAM> watched;
    if (stream == 0 || !watched.insert(stream).second) return;
    BASS_ChannelSetSync(stream, BASS_SYNC_MIDI_TICK | BASS_SYNC_MIXTIME, 0, &MixPassStart, nullptr);
    BASS_ChannelSetSync(stream, BASS_SYNC_MIDI_TICK, 0, &CountPass, nullptr);
}

bool ParseCell(const std::string& text, int& bank, int& slot) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    try {
        bank = std::stoi(text.substr(0, colon));
        slot = std::stoi(text.substr(colon + 1));
    } catch (...) {
        return false;
    }
    return bank >= 0 && bank < StyleBankCount && slot >= 0 && slot < StyleSlotCount;
}

// Why `text` names no style the tool can play, or nothing when it does.
std::string CellProblem(const std::string& text) {
    int bank = 0, slot = 0;
    if (!ParseCell(text, bank, slot)) return "expected BANK:SLOT (0..15:0..63): \"" + text + "\"";
    if (CellView(StyleDefs[bank][slot].filename).empty())
        return "catalogue cell " + text + " holds no style";
    return {};
}

// Why the style file of catalogue cell `bank`:`slot` gave no stream.
std::string StyleFileProblem(int bank, int slot) {
    const std::string path = ToUtf8(StyleFilePath(ReadCell(StyleDefs[bank][slot].filename)));
    bw::audio::MidiFile file;
    bw::audio::MidiError error = bw::audio::MidiError::None;
    bool openFailed = false;
    if (bw::audio::ReadMidiFilePath(path, file, error, openFailed) || openFailed)
        return "cannot open the style file " + path;
    switch (error) {
    case bw::audio::MidiError::Truncated:
        return "the style file " + path + " is cut short";
    case bw::audio::MidiError::NotMidi:
        return "the style file " + path + " is not a MIDI file";
    case bw::audio::MidiError::Unsupported:
        return "the style file " + path + " is in a MIDI format the player does not read";
    case bw::audio::MidiError::TooLarge:
        return "the style file " + path + " is too large";
    default:
        return "the style file " + path + " is damaged";
    }
}

int GroupIndex(const std::string& word) {
    static const std::map<std::string, int> words = {{"BD", 0},  {"SN", 1},  {"TOM", 2}, {"HAT", 3},
                                                     {"CRH", 4}, {"PCS", 5}, {"OTH", 6}};
    std::string upper = word;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    if (auto it = words.find(upper); it != words.end()) return it->second;
    if (word.size() == 1 && word[0] >= '0' && word[0] <= '7') return word[0] - '0';
    return -1;
}

bool Playing() {
    return StreamIsActive() == BASS_ACTIVE_PLAYING;
}

// The main window's side of a style selection: no label to show, but a
// metronome style drops the part requests as the window does. Every stream a
// selection loads has its passes counted; a style switch that would start a
// pass after the last one ends the render there.
struct ToolView : StyleSelectionView {
    void SetStyleNameLabel(const std::u16string&) override {
        if (mixedPasses >= lastPass) beyondLastPass = true;
        Watch(MidiStream.load());
    }
    void MetronomeConfig(bool isMetro) override {
        if (isMetro) DropPartRequestsForMetronome();
    }
    std::atomic<bool> beyondLastPass = false;
};

// One step of the script, as the main window's buttons would do it.
bool Apply(const ScriptStep& step, std::string& error) {
    const std::string& a = step.action;
    const std::string& arg = step.argument;
    auto onOff = [&](bool& out) {
        if (arg == "on") return out = true, true;
        if (arg == "off") return out = false, true;
        error = "expected on or off: \"" + step.text + "\"";
        return false;
    };
    auto number = [&](int& out, int low, int high) {
        try {
            out = std::stoi(arg);
        } catch (...) {
            out = low - 1;
        }
        if (out >= low && out <= high) return true;
        error = "expected a number " + std::to_string(low) + ".." + std::to_string(high) + ": \"" +
                step.text + "\"";
        return false;
    };
    const bool stopped = !Playing();
    bool flag = false;
    int n = 0;
    if (a == "intro" || a == "end") {
        auto& mine = a == "intro" ? IntroRequest : EndRequest;
        auto& other = a == "intro" ? EndRequest : IntroRequest;
        mine = !(mine.load() && stopped);
        if (stopped) other = false, FillRequest = false;
    } else if (a == "var") {
        RequestPart(CurPart.load() != 0 ? 0 : 1);
    } else if (a == "variation") {
        RequestPart(1);
    } else if (a == "fill" || a == "fill-var") {
        RequestFill(a == "fill" ? 0 : 1, stopped);
    } else if (a == "perc") {
        PercChanged = true;
        PercOn = !PercOn.load();
    } else if (a == "click") {
        if (!onOff(flag)) return false;
        ClickOn = flag;
    } else if (a == "keep-mutes") {
        if (!onOff(flag)) return false;
        KeepMutes = flag;
    } else if (a == "lock") {
        if (!onOff(flag)) return false;
        TempoLock = flag;
    } else if (a == "mute" || a == "unmute") {
        const int g = GroupIndex(arg);
        if (g < 0) {
            error = "unknown group: \"" + step.text + "\"";
            return false;
        }
        GroupMute[g] = a == "mute";
    } else if (a == "tempo") {
        if (!number(n, 1, 1000)) return false;
        SetTempo(static_cast<std::uint32_t>(n));
    } else if (a == "acc" || a == "rit") {
        AccelCount = 0;
        AccelDir = AccelDir.load() != 0.0f ? 0.0f : (a == "acc" ? 1.0f : -1.0f);
    } else if (a == "trainer-step") {
        if (!number(n, 1, 32)) return false;
        AccelStep = n;
    } else if (a == "trainer-bars") {
        if (!number(n, 1, 32)) return false;
        AccelBars = n;
    } else if (a == "style") {
        int bank = 0, slot = 0;
        if (const std::string problem = CellProblem(arg); !problem.empty()) {
            error = problem + ": \"" + step.text + "\"";
            return false;
        }
        ParseCell(arg, bank, slot);
        UserSlot = -1;
        SelectStyle(bank, slot);
        if (stopped && MidiStream.load() == 0) {
            error = StyleFileProblem(bank, slot) + ": \"" + step.text + "\"";
            return false;
        }
    } else {
        // "start": START / STOP.
        StartOrStopStream();
    }
    return true;
}

const char* EventName(const LoggedEvent& e) {
    switch (e.event) {
    case MIDI_EVENT_NOTE:
        return (e.param >> 8) != 0 ? "note-on" : "note-off";
    case MIDI_EVENT_PROGRAM:
        return "program";
    case MIDI_EVENT_REVERB:
        return "reverb";
    case MIDI_EVENT_MIXLEVEL:
        return "mixlevel";
    case MIDI_EVENT_TEMPO:
        return "tempo";
    default:
        return "event";
    }
}

// The drum log, written as the render goes: the events of each block are
// taken out of the recorder once it is rendered.
class LogWriter {
public:
    bool open(const std::string& path) {
        out_.open(path);
        if (!out_) return false;
        // Only a file of ours is removed after a failure: a device such as
        // /dev/null stays.
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) path_ = path;
        out_ << "# frame tick event key/program/value velocity\n";
        return static_cast<bool>(out_);
    }
    void take(std::vector<LoggedEvent>& events) {
        for (const LoggedEvent& e : events) {
            // A stream's frames count from its own start, which lies at the
            // start of the render block in which it first sent something.
            auto it = base_.find(e.stream);
            if (it == base_.end())
                it = base_.emplace(e.stream, e.callStart - std::min(e.callStart, e.blockFrame))
                         .first;
            out_ << it->second + e.blockFrame << ' ' << e.tick << ' ' << EventName(e) << ' ';
            if (e.event == MIDI_EVENT_NOTE)
                out_ << (e.param & 0xFF) << ' ' << ((e.param >> 8) & 0xFF) << '\n';
            else
                out_ << e.param << " -\n";
        }
        events.clear();
    }
    bool finish() {
        out_.close();
        path_.clear();
        return !out_.fail();
    }
    // A log of a render that failed is removed.
    ~LogWriter() {
        if (path_.empty()) return;
        out_.close();
        std::remove(path_.c_str());
    }

private:
    std::string path_;
    std::ofstream out_;
    std::map<HSTREAM, QWORD> base_;
};

} // namespace

int main(int argc, char** argv) {
    // Before any other thread runs: a value that would overrun JACK's client
    // library is taken out of the environment, and the tool says so.
    if (const std::string dropped = bw::audio::DropUnusableJackServerName(); !dropped.empty())
        std::cerr << dropped << "\n";
    std::string style, out, script, logPath;
    int passes = 0, buffer = 250, reverb = 1, device = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << opt << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        try {
            if (opt == "--style")
                style = value();
            else if (opt == "--passes")
                passes = std::stoi(value());
            else if (opt == "--out")
                out = value();
            else if (opt == "--device") {
                const std::string v = value();
                device = !v.empty() && std::isdigit(static_cast<unsigned char>(v[0]))
                             ? std::stoi(v)
                             : DeviceNumber(v);
            } else if (opt == "--script")
                script += value() + "\n";
            else if (opt == "--script-file") {
                // A regular file only: a folder would read as an empty
                // script, a pipe could wait for ever.
                const std::string file = value();
                const auto text = ReadRegularFile(file, 1 << 20);
                if (!text) {
                    std::cerr << "cannot read the script file " << file << "\n";
                    return 2;
                }
                script += std::string(text->begin(), text->end()) + "\n";
            } else if (opt == "--log")
                logPath = value();
            else if (opt == "--buffer")
                buffer = std::stoi(value());
            else if (opt == "--reverb")
                reverb = std::stoi(value());
            else if (opt == "--help" || opt == "-h") {
                Usage(std::cout);
                return 0;
            } else {
                std::cerr << "unknown option " << opt << "\n";
                Usage(std::cerr);
                return 2;
            }
        } catch (...) {
            std::cerr << "bad number for " << opt << "\n";
            return 2;
        }
    }
    int bank = 0, slot = 0;
    const bool live = device != -1;
    if (!ParseCell(style, bank, slot) || passes < 1 || out.empty() != live ||
        (live && (device < 1 || !logPath.empty())) || buffer < 20 || buffer > 1000 || reverb < 0 ||
        reverb > 2) {
        Usage(std::cerr);
        return 2;
    }
    std::vector<ScriptStep> steps;
    std::string error;
    if (!ParseScript(script, steps, error)) {
        std::cerr << "script: " << error << "\n";
        return 2;
    }

    ResetPlayState();
    ClearStyleDefs();
    LoadStyleDefs();
    FillKitNames();
    // What can be known before playing: the cells named, and steps that lie
    // after the last pass.
    if (const std::string problem = CellProblem(style); !problem.empty()) {
        std::cerr << problem << "\n";
        return 2;
    }
    for (const ScriptStep& step : steps) {
        std::string problem;
        if (step.action == "style") problem = CellProblem(step.argument);
        if (step.pass > passes)
            problem = "comes after the last pass (--passes " + std::to_string(passes) + ")";
        if (!problem.empty()) {
            std::cerr << "script: \"" << step.text << "\": " << problem << "\n";
            return 2;
        }
    }
    lastPass = passes;
    BufferLen = buffer;
    ReverbMode = reverb;
    Recorder recorder;
    WavWriter wav;
    LogWriter log;
    if (live) {
        // As the program opens its device: one it cannot open falls back to
        // silence with a message, which here is a failure.
        AudioDevice = device;
        RecordingMessages messages;
        ScopedMessageSink sink(&messages);
        InitBass();
        if (!messages.shown.empty()) {
            std::cerr << "cannot open output device " << device << "\n";
            return 1;
        }
    } else {
        // The files are made before anything is rendered, so a path that
        // cannot be written fails at once.
        if (!wav.open(out, Rate)) {
            std::cerr << "cannot write " << out << "\n";
            return 1;
        }
        if (!logPath.empty() && !log.open(logPath)) {
            std::cerr << "cannot write " << logPath << "\n";
            return 1;
        }
        if (!BassOfflineInit(Rate)) {
            std::cerr << "cannot open the offline device\n";
            return 1;
        }
        BassOfflineSetLatency(static_cast<DWORD>(buffer) * Rate / 1000);
        InitBass();
        if (!logPath.empty()) BassSetDispatchObserver(&Observe, &recorder);
    }
    // Without its drum font the tool would play silence and say nothing.
    if (SoundFont.load() == 0) {
        std::cerr << "cannot use the drum font " << ToUtf8(AppFilePath(SoundFontName))
                  << " (missing, damaged or not a sound font)\n";
        return 1;
    }
    ToolView view;
    SetStyleSelectionView(&view);

    CurBank = bank;
    CurLoc = slot;
    SelectStyle(bank, slot);
    if (MidiStream.load() == 0) {
        std::cerr << StyleFileProblem(bank, slot) << "\n";
        return 1;
    }
    std::size_t next = 0;
    for (; next < steps.size() && steps[next].pass == 0; ++next)
        if (!Apply(steps[next], error)) {
            std::cerr << "script: " << error << "\n";
            return 2;
        }
    StartOrStopStream();

    // The script's steps whose beat has been heard, as a player presses the
    // buttons after hearing the beat; false after a bad step.
    bool stoppedByScript = false;
    auto applyHeardSteps = [&] {
        while (next < steps.size() &&
               (heardPasses > steps[next].pass ||
                (heardPasses == steps[next].pass &&
                 BeatInPattern.load() >= static_cast<std::uint32_t>(steps[next].beat)))) {
            const ScriptStep& step = steps[next++];
            // A pass that ended without the step's beat: a beat beyond the
            // pattern's length never comes (a beat that came between two
            // blocks of a very short pass is taken late).
            if (heardPasses > step.pass && step.beat > PatternBeats.load()) {
                std::cerr << "script: \"" << step.text << "\" never came: pass " << step.pass
                          << " ended before beat " << step.beat << "\n";
                return false;
            }
            if (!Apply(step, error)) {
                std::cerr << "script: " << error << "\n";
                return false;
            }
            if (step.action == "start" && !Playing()) stoppedByScript = true;
        }
        return true;
    };

    bool capped = false;
    if (live) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(MaxSeconds);
        // A device that takes no sound for this long (its server went away
        // and did not come back) ends the run: waiting would be for ever.
        QWORD lastPosition = 0;
        auto lastProgress = std::chrono::steady_clock::now();
        for (;;) {
            if (std::chrono::steady_clock::now() >= until) {
                capped = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const QWORD position = BASS_ChannelGetPosition(MidiStream.load(), BASS_POS_BYTE);
            if (position != lastPosition) {
                lastPosition = position;
                lastProgress = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastProgress > DeviceTimeout) {
                std::cerr << "output device " << device << " took no sound for "
                          << DeviceTimeout.count() << " s: giving up\n";
                // Letting the device go may wait on the server that is gone.
                std::_Exit(1);
            }
            if (view.beyondLastPass) break;
            if (!applyHeardSteps()) return 2;
            if (heardPasses > passes || !Playing()) break;
        }
        // What the device still holds, and longer than the offline render
        // lets the last notes ring out.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * buffer + 1000));
    }
    const DWORD block = static_cast<DWORD>(UpdatePeriodFor(buffer)) * Rate / 1000;
    std::vector<float> mix(2 * block);
    while (!live) {
        if (BassOfflineFrame() >= MaxFrames) {
            capped = true;
            break;
        }
        recorder.callStart = BassOfflineFrame();
        const DWORD got = BassOfflineRender(
            static_cast<DWORD>(std::min<QWORD>(block, MaxFrames - BassOfflineFrame())), mix.data());
        wav.write(mix.data(), got);
        if (!logPath.empty()) log.take(recorder.events);
        // The block that heard the end of the last pass holds nothing of a
        // style switched to afterwards: that would start with the next block.
        if (view.beyondLastPass) break;
        if (!applyHeardSteps()) return 2;
        if (heardPasses > passes || !Playing()) break;
    }
    if (MidiStream.load() == 0) {
        std::cerr << StyleFileProblem(CurBank.load(), CurLoc.load()) << "\n";
        return 1;
    }
    // Complete passes: the last one counted may have been cut by a stop, or
    // be the start of one more.
    const int heard = heardPasses - (stoppedByScript || capped || heardPasses > passes ? 1 : 0);
    for (; next < steps.size(); ++next)
        std::cerr << "warning: script step \"" << steps[next].text
                  << "\" never came: the render ended after pass " << heard << "\n";
    // Where a live run lost sound: the sound card ran short, or the mixing
    // fell behind and left the card's buffer short.
    const QWORD deviceUnderruns = BassDeviceUnderruns(), bufferUnderruns = BassBufferUnderruns();
    BassSetDispatchObserver(nullptr, nullptr);
    SetStyleSelectionView(nullptr);
    BASS_StreamFree(MidiStream.load());
    BASS_Free();

    if (live) {
        std::cout << "played " << heard << (heard == 1 ? " pass" : " passes") << " on device "
                  << device << "; underruns: device " << deviceUnderruns << ", buffer "
                  << bufferUnderruns << "\n";
        if (capped) {
            std::cerr << "stopped at the longest run, " << Duration(MaxSeconds) << ": " << heard
                      << " of " << passes << " passes heard\n";
            return 1;
        }
        return 0;
    }
    if (!wav.finish()) {
        std::cerr << "cannot write " << out << "\n";
        return 1;
    }
    if (!logPath.empty() && !log.finish()) {
        std::cerr << "cannot write " << logPath << "\n";
        return 1;
    }
    std::cout << "wrote " << out << ": " << wav.frames() << " frames, " << heard
              << (heard == 1 ? " pass" : " passes") << " heard\n";
    if (capped) {
        std::cerr << "stopped at the longest render, " << Duration(MaxSeconds)
                  << " (what a WAV file holds): " << heard << " of " << passes << " passes heard\n";
        return 1;
    }
    return 0;
}
