// Shared set-up of the player tests: small style files written next to the
// test executable, catalogue cells pointing at them, and the offline device
// driven block by block with a record of everything the streams were sent.
#pragma once

#include "audio/SmfWriter.h"
#include "audio/bass.h"
#include "audio/offline.h"
#include "catalogue/FileHelpers.h"
#include "catalogue/Lookup.h"
#include "catalogue/Options.h"
#include "catalogue/StyleDef.h"
#include "catalogue/Utf.h"
#include "player/SelectStyle.h"
#include "player/midiengine.h"
#include "state/PlayState.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace rig {

constexpr int Rate = 44100;
constexpr int Ppqn = 96;
constexpr int StyleTempo = 240; // a beat is 11025 frames
constexpr int FileTempo = 120;  // what the files ask for, and never get
constexpr int Latency = 2205;   // 50 ms between mixing and hearing
constexpr int Block = 441;      // 10 ms per render call
constexpr int FixtureBank = 15; // no built-in style lives here
constexpr int KitProgram = 25;

// Catalogue slots of bank 15 that the fixtures occupy.
enum Slot {
    OneBar,    // 4/4 mark, 4 beats
    TwoBar,    // 8/4 mark in a 4/4 style
    ThreeFour, // 3/4
    SixFour,   // 6/4 mark in a 4/4 style
    OneBeat,   // 1/4
    NoMark,    // no time-signature event
    Missing,   // no file at all
    OtherBar,  // a second 4/4 style, to switch to
    Metro,     // a metronome style
    SlotCount
};

struct FixtureSpec {
    const char16_t* name;
    const char16_t* file;    // the style file's name, before the per-process prefix
    const char16_t* timeSig; // the catalogue's
    int markBeats;           // numerator of the file's mark; 0: none
    int beats;               // length of one pass
    int tempo;
    bool isMetro;
};

inline const FixtureSpec Fixtures[SlotCount] = {
    {u"One Bar", u"onebar.mid", u"4/4", 4, 4, StyleTempo, false},
    {u"Two Bar", u"twobar.mid", u"4/4", 8, 8, StyleTempo, false},
    {u"Three", u"three.mid", u"3/4", 3, 3, StyleTempo, false},
    {u"Six", u"six.mid", u"4/4", 6, 6, StyleTempo, false},
    {u"One Beat", u"onebeat.mid", u"1/4", 1, 1, StyleTempo, false},
    {u"No Mark", u"nomark.mid", u"4/4", 0, 4, StyleTempo, false},
    {u"Missing", u"missing.mid", u"4/4", 4, 4, StyleTempo, false},
    {u"Other", u"other.mid", u"4/4", 4, 4, 200, false},
    {u"Metro", u"metro.mid", u"4/4", 4, 4, StyleTempo, true},
};

// Each channel but 9 plays key 60 + channel on every beat (a percussion key,
// group 5, so it identifies its channel). Channel 0 also plays a bass drum
// (36) and a snare (38) on every beat, for the mute tests.
inline int ChannelKey(int channel) {
    return 60 + channel;
}
constexpr int KickKey = 36;
constexpr int SnareKey = 38;

// The catalogue name of a fixture. It carries the process id: test programs
// may run side by side (ctest -j) and each removes its own files at the end.
inline std::u16string CatalogueName(const FixtureSpec& f) {
    static const std::u16string prefix = FromUtf8("zz_rig_" + std::to_string(::getpid()) + "_");
    return prefix + f.file;
}
inline std::string StylePath(const FixtureSpec& f) {
    return ToUtf8(StyleFilePath(CatalogueName(f)));
}

inline void WriteFixture(const FixtureSpec& f) {
    SmfWriter smf(Ppqn);
    const auto end = static_cast<std::uint32_t>(f.beats * Ppqn);
    if (f.markBeats > 0) smf.TimeSignature(0, f.markBeats, 4);
    smf.Tempo(0, FileTempo);
    smf.ProgramChange(0, 0, KitProgram);
    smf.ProgramChange(0, 1, 40); // only channel 0 selects the kit
    // A second tempo event inside the pass.
    smf.Tempo(Ppqn / 2, 60);
    for (int k = 0; k < f.beats; ++k) {
        const auto at = static_cast<std::uint32_t>(k * Ppqn + Ppqn / 8);
        for (int ch = 0; ch < 16; ++ch)
            if (ch != 9) smf.Note(at, Ppqn / 4, ch, ChannelKey(ch), 100);
        smf.Note(at, Ppqn / 4, 0, KickKey, 90);
        smf.Note(at, Ppqn / 4, 0, SnareKey, 80);
    }
    smf.EndOfTrack(end);
    std::filesystem::create_directories(std::filesystem::path(StylePath(f)).parent_path());
    ASSERT_TRUE(smf.Save(StylePath(f)));
}

// Writes the style files once per test program and fills the catalogue cells.
class FixtureFiles : public ::testing::Environment {
public:
    void SetUp() override {
        for (int s = 0; s < SlotCount; ++s) {
            if (s != Missing) WriteFixture(Fixtures[s]);
        }
        FillKitNames();
    }
    void TearDown() override {
        for (const auto& f : Fixtures)
            std::filesystem::remove(StylePath(f));
    }
};

inline void FillCells() {
    for (int s = 0; s < SlotCount; ++s) {
        const FixtureSpec& f = Fixtures[s];
        StyleDef& d = StyleDefs[FixtureBank][s];
        WriteCell(d.Name, f.name);
        WriteCell(d.time_sig, f.timeSig);
        WriteCell(d.filename, CatalogueName(f));
        d.bank = FixtureBank;
        d.loc = static_cast<std::uint8_t>(s);
        d.tempo = static_cast<std::uint32_t>(f.tempo);
        d.ppqn = Ppqn;
        d.isMetro = f.isMetro;
    }
}

// One event a stream was handed (the observer's record).
struct Sent {
    HSTREAM stream;
    DWORD chan, event, param;
    QWORD tick;
    QWORD blockFrame;
    QWORD deviceFrame; // device frame at the start of the render call
    bool fromFile;
    int key() const { return static_cast<int>(param & 0xFF); }
    int velocity() const { return static_cast<int>((param >> 8) & 0xFF); }
};

// What the main window sees of a selection, and on which thread.
struct RecordingView : StyleSelectionView {
    struct Call {
        std::string what;
        std::u16string label;
        bool isMetro = false;
        std::thread::id thread;
        bool streamPlaying = false; // the new stream already played when called
    };
    std::vector<Call> calls;
    void SetStyleNameLabel(const std::u16string& name) override {
        calls.push_back({"label", name, false, std::this_thread::get_id(), Playing()});
    }
    void MetronomeConfig(bool isMetro) override {
        calls.push_back({"metro", {}, isMetro, std::this_thread::get_id(), Playing()});
    }
    static bool Playing() { return StreamIsActive() == BASS_ACTIVE_PLAYING; }
};

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPlayState();
        ResetOptions();
        ResetStyleSelection();
        ClearStyleDefs();
        FillCells();
        BASS_Free();
        ASSERT_TRUE(BassOfflineInit(Rate));
        BassOfflineSetLatency(Latency);
        BassSetDispatchObserver(&PlayerTest::Observe, this);
        SetStyleSelectionView(&view);
    }
    void TearDown() override {
        BassSetDispatchObserver(nullptr, nullptr);
        SetStyleSelectionView(nullptr);
        BASS_StreamFree(MidiStream.load());
        BASS_Free();
    }

    static void Observe(const BassDispatch& d, void* user) {
        auto* self = static_cast<PlayerTest*>(user);
        self->sent.push_back({d.stream, d.chan, d.event, d.param, d.tick, d.blockFrame,
                              self->callStart, d.fromFile});
    }

    void Select(Slot slot) { ASSERT_TRUE(SelectStyle(FixtureBank, slot)); }

    // What START does while stopped: the player's own code, not a copy.
    void Start() { StartStream(); }

    // Renders one block; the observer places what it sees at the block's start.
    void RenderBlock(int frames = Block) {
        callStart = BassOfflineFrame();
        BassOfflineRender(static_cast<DWORD>(frames), nullptr);
    }
    // Renders until `done` holds after a block; false when `maxFrames` ran out.
    bool RenderUntil(const std::function<bool()>& done, long maxFrames = 60L * Rate) {
        for (long f = 0; f < maxFrames; f += Block) {
            RenderBlock();
            if (done()) return true;
        }
        return false;
    }
    void RenderSeconds(double seconds) {
        for (long f = 0; f < static_cast<long>(seconds * Rate); f += Block)
            RenderBlock();
    }

    // Notes that reached the drum channel from the player (not from the file).
    std::vector<Sent> DrumNotes(HSTREAM stream = 0) const {
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.chan == 9 && !s.fromFile && s.event == MIDI_EVENT_NOTE &&
                (stream == 0 || s.stream == stream))
                out.push_back(s);
        return out;
    }

    RecordingView view;
    std::vector<Sent> sent;
    QWORD callStart = 0;
};

} // namespace rig
