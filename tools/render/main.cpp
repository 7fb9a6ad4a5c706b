// bw_render: plays a catalogue style through the pattern player on the offline
// device and writes what it heard to a WAV file, so anyone can listen to what
// the player does. A script presses the part buttons and changes settings at
// given beats; an optional log lists every event the player sent to the drum
// channel.
#include "RenderScript.h"

#include "audio/bass.h"
#include "audio/offline.h"
#include "catalogue/Lookup.h"
#include "catalogue/Options.h"
#include "catalogue/StyleDef.h"
#include "state/PlayState.h"
#include "player/SelectStyle.h"
#include "player/midiengine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr DWORD Rate = 44100;
constexpr double MaxSeconds = 30 * 60;

void Usage() {
    std::cerr << "usage: bw_render --style BANK:SLOT --passes N --out FILE.wav\n"
                 "                 [--script \"STEPS\" | --script-file FILE] [--log FILE]\n"
                 "                 [--buffer MS] [--reverb 0|1|2]\n"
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
    if (d.chan != DrumChannel || d.fromFile) return;
    rec->events.push_back({d.stream, d.blockFrame, d.tick, d.event, d.param, rec->callStart});
}

int heardPasses = 0;
// Heard-position thread (here the tool's own): a pass start reaches the output.
void CountPass(HSYNC, DWORD, DWORD, void*) {
    ++heardPasses;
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
// metronome style drops the part requests as the window does.
struct ToolView : StyleSelectionView {
    void SetStyleNameLabel(const std::u16string&) override {}
    void MetronomeConfig(bool isMetro) override {
        if (isMetro) DropPartRequestsForMetronome();
    }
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
        CurPart = CurPart.load() != 0 ? 0 : 1;
        VarRequest = true;
        FillRequest = false;
    } else if (a == "variation") {
        CurPart = 1;
        VarRequest = true;
        FillRequest = false;
    } else if (a == "fill" || a == "fill-var") {
        PartOn[PartFill] = true;
        FillRequest = true;
        VarRequest = false;
        CurPart = a == "fill" ? 0 : 1;
        if (stopped) IntroRequest = false, EndRequest = false;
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
        if (!ParseCell(arg, bank, slot)) {
            error = "expected BANK:SLOT: \"" + step.text + "\"";
            return false;
        }
        UserSlot = -1;
        SelectStyle(bank, slot);
    } else {
        // "start": START / STOP.
        if (stopped) {
            StartStream();
        } else {
            BASS_ChannelStop(MidiStream.load());
            BASS_ChannelSetPosition(MidiStream.load(), 0, BASS_POS_BYTE);
            FadeDir = 0;
        }
    }
    return true;
}

void PutLE(std::ostream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool WriteWav(const std::string& path, const std::vector<std::int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    if (!out) return false;
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    PutLE(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    PutLE(out, 16, 4);
    PutLE(out, 1, 2); // PCM
    PutLE(out, 2, 2); // stereo
    PutLE(out, Rate, 4);
    PutLE(out, Rate * 4, 4);
    PutLE(out, 4, 2);
    PutLE(out, 16, 2);
    out.write("data", 4);
    PutLE(out, dataBytes, 4);
    for (std::int16_t s : samples)
        PutLE(out, static_cast<std::uint16_t>(s), 2);
    return static_cast<bool>(out);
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

bool WriteLog(const std::string& path, const std::vector<LoggedEvent>& events) {
    std::ofstream out(path);
    if (!out) return false;
    out << "# frame tick event key/program/value velocity\n";
    // A stream's frames count from its own start, which lies at the start of
    // the render block in which it first sent something.
    std::map<HSTREAM, QWORD> base;
    for (const LoggedEvent& e : events) {
        auto it = base.find(e.stream);
        if (it == base.end())
            it = base.emplace(e.stream, e.callStart - std::min(e.callStart, e.blockFrame)).first;
        out << it->second + e.blockFrame << ' ' << e.tick << ' ' << EventName(e) << ' ';
        if (e.event == MIDI_EVENT_NOTE)
            out << (e.param & 0xFF) << ' ' << ((e.param >> 8) & 0xFF) << '\n';
        else
            out << e.param << " -\n";
    }
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    std::string style, out, script, logPath;
    int passes = 0, buffer = 250, reverb = 1;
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
            else if (opt == "--script")
                script += value() + "\n";
            else if (opt == "--script-file") {
                std::ifstream in(value());
                if (!in) {
                    std::cerr << "cannot read the script file\n";
                    return 2;
                }
                std::stringstream all;
                all << in.rdbuf();
                script += all.str() + "\n";
            } else if (opt == "--log")
                logPath = value();
            else if (opt == "--buffer")
                buffer = std::stoi(value());
            else if (opt == "--reverb")
                reverb = std::stoi(value());
            else if (opt == "--help" || opt == "-h") {
                Usage();
                return 0;
            } else {
                std::cerr << "unknown option " << opt << "\n";
                Usage();
                return 2;
            }
        } catch (...) {
            std::cerr << "bad number for " << opt << "\n";
            return 2;
        }
    }
    int bank = 0, slot = 0;
    if (!ParseCell(style, bank, slot) || passes < 1 || out.empty() || buffer < 20 ||
        buffer > 1000 || reverb < 0 || reverb > 2) {
        Usage();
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
    BufferLen = buffer;
    ReverbMode = reverb;
    if (!BassOfflineInit(Rate)) {
        std::cerr << "cannot open the offline device\n";
        return 1;
    }
    BassOfflineSetLatency(static_cast<DWORD>(buffer) * Rate / 1000);
    InitBass();
    Recorder recorder;
    BassSetDispatchObserver(&Observe, &recorder);
    ToolView view;
    SetStyleSelectionView(&view);

    CurBank = bank;
    CurLoc = slot;
    SelectStyle(bank, slot);
    if (MidiStream.load() == 0) {
        std::cerr << "no style file for " << style << " (is the catalogue cell empty?)\n";
        return 1;
    }
    std::size_t next = 0;
    for (; next < steps.size() && steps[next].pass == 0; ++next)
        if (!Apply(steps[next], error)) {
            std::cerr << "script: " << error << "\n";
            return 2;
        }
    HSTREAM watched = MidiStream.load();
    BASS_ChannelSetSync(watched, BASS_SYNC_MIDI_TICK, 0, &CountPass, nullptr);
    StartStream();

    const DWORD block = static_cast<DWORD>(UpdatePeriodFor(buffer)) * Rate / 1000;
    std::vector<float> mix(2 * block);
    std::vector<std::int16_t> samples;
    const auto maxFrames = static_cast<QWORD>(MaxSeconds * Rate);
    while (BassOfflineFrame() < maxFrames) {
        recorder.callStart = BassOfflineFrame();
        const DWORD got = BassOfflineRender(block, mix.data());
        for (DWORD i = 0; i < 2 * got; ++i)
            samples.push_back(
                static_cast<std::int16_t>(std::lround(std::clamp(mix[i], -1.0f, 1.0f) * 32767.0f)));
        if (MidiStream.load() != watched) {
            watched = MidiStream.load();
            BASS_ChannelSetSync(watched, BASS_SYNC_MIDI_TICK, 0, &CountPass, nullptr);
        }
        while (next < steps.size() &&
               (heardPasses > steps[next].pass ||
                (heardPasses == steps[next].pass &&
                 BeatInPattern.load() >= static_cast<std::uint32_t>(steps[next].beat)))) {
            if (!Apply(steps[next++], error)) {
                std::cerr << "script: " << error << "\n";
                return 2;
            }
        }
        if (heardPasses > passes || !Playing()) break;
    }
    // Let the last notes ring out.
    for (int i = 0; i < 5; ++i) {
        const DWORD got = BassOfflineRender(block, mix.data());
        for (DWORD k = 0; k < 2 * got; ++k)
            samples.push_back(
                static_cast<std::int16_t>(std::lround(std::clamp(mix[k], -1.0f, 1.0f) * 32767.0f)));
    }
    BassSetDispatchObserver(nullptr, nullptr);
    SetStyleSelectionView(nullptr);
    BASS_StreamFree(MidiStream.load());
    BASS_Free();

    if (!WriteWav(out, samples)) {
        std::cerr << "cannot write " << out << "\n";
        return 1;
    }
    if (!logPath.empty() && !WriteLog(logPath, recorder.events)) {
        std::cerr << "cannot write " << logPath << "\n";
        return 1;
    }
    std::cout << "wrote " << out << ": " << samples.size() / 2 << " frames, " << heardPasses - 1
              << " passes heard\n";
    return 0;
}
