// Every shipped style through the real player and sound font on the offline
// device: its standard part reaches the drum channel, sounds, and its hits
// land where the player counts the beats.
#include "audio/MidiFile.h"
#include "audio/bass.h"
#include "audio/offline.h"
#include "catalogue/FileHelpers.h"
#include "catalogue/Lookup.h"
#include "catalogue/StyleDef.h"
#include "catalogue/Utf.h"
#include "player/SelectStyle.h"
#include "player/midiengine.h"
#include "state/PlayState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int Rate = 44100;
constexpr int Block = 441;

struct Heard {
    std::uint64_t tick;
    int key;
    double frame; // stream frame the note was mixed at
};

std::vector<Heard>* heardNotes = nullptr;

// Mixing thread (here the test's own): records what the player sends to the drum channel.
void Observe(const BassDispatch& d, void*) {
    if (heardNotes && (d.chan == DrumChannel || d.chan == ClickChannel) && !d.fromFile &&
        d.event == MIDI_EVENT_NOTE && ((d.param >> 8) & 0xFF) > 0)
        heardNotes->push_back({d.tick, static_cast<int>(d.param & 0xFF), d.idealFrame});
}

float Peak(const std::vector<float>& out, long from, long to) {
    float p = 0;
    for (long i = std::max(0L, 2 * from); i < 2 * to && i < static_cast<long>(out.size()); ++i)
        p = std::max(p, std::fabs(out[static_cast<std::size_t>(i)]));
    return p;
}

} // namespace

// The offline device with the shipped sound font, the catalogue loaded, and
// a recorder of what the player sends to the drum channel.
class StyleRender : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(ToUtf8(AppFilePath(SoundFontName))));
        ResetPlayState();
        ResetStyleSelection();
        SetStyleSelectionView(nullptr);
        LoadStyleDefs();
        FillKitNames();
        BASS_Free();
        ASSERT_TRUE(BassOfflineInit(Rate));
        InitBass();
        heardNotes = &heard;
        BassSetDispatchObserver(&Observe, nullptr);
    }
    void TearDown() override {
        BassSetDispatchObserver(nullptr, nullptr);
        heardNotes = nullptr;
        BASS_StreamFree(MidiStream.load());
        BASS_Free();
    }

    // Every built-in style once per file name: (bank, slot).
    static std::vector<std::pair<int, int>> DistinctStyles() {
        std::vector<std::pair<int, int>> out;
        std::set<std::string> done;
        for (int bank = 0; bank < 12; ++bank)
            for (int slot = 0; slot < StyleSlotCount; ++slot) {
                const std::string file = ToUtf8(CellView(StyleDefs[bank][slot].filename));
                if (!file.empty() && done.insert(file).second) out.push_back({bank, slot});
            }
        return out;
    }

    // Loads the style, plays `part` from the start and returns a little more
    // than one pass of the mix. With `muteAll` every instrument group is
    // muted, so the player forwards nothing.
    std::vector<float> PlayPass(int bank, int slot, int part, long passFrames,
                                bool muteAll = false) {
        CurPart = part;
        PercOn = false;
        KeepMutes = muteAll;
        for (auto& mute : GroupMute)
            mute = muteAll;
        EXPECT_TRUE(SelectStyle(bank, slot));
        const HSTREAM stream = MidiStream.load();
        EXPECT_NE(stream, 0u);
        heard.clear();
        SelectPart(part);
        BASS_ChannelFlags(stream, BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP);
        SendMixLevel(stream, 100);
        EXPECT_TRUE(BASS_ChannelPlay(stream, FALSE));
        std::vector<float> out;
        std::vector<float> block(2 * Block);
        while (static_cast<long>(out.size()) < 2 * (passFrames + Rate / 10)) {
            BassOfflineRender(Block, block.data());
            out.insert(out.end(), block.begin(), block.end());
        }
        BASS_ChannelStop(stream);
        return out;
    }

    std::vector<Heard> heard;
};

bw::audio::MidiFile ReadStyle(const StyleDef& def) {
    bw::audio::MidiFile mf;
    bw::audio::MidiError error;
    bool openFailed = false;
    EXPECT_TRUE(bw::audio::ReadMidiFilePath(ToUtf8(StyleFilePath(ReadCell(def.filename))), mf,
                                            error, openFailed));
    return mf;
}

// Seconds of one counted beat at the style's tempo. The tempo counts quarter
// notes, as a MIDI file's does: a meter counted in eighths plays two beats a
// quarter note.
double BeatSeconds(const StyleDef& def) {
    const std::u16string timeSig = ReadCell(def.time_sig);
    const bool eighths = timeSig.substr(timeSig.find(u'/')) == u"/8";
    return (eighths ? 30.0 : 60.0) / def.tempo;
}

double FramesPerTick(const StyleDef& def) {
    return BeatSeconds(def) * Rate / def.ppqn;
}

TEST_F(StyleRender, PartChannelsAreSilentOnTheirOwn) {
    for (const auto& [bank, slot] : DistinctStyles()) {
        const StyleDef& def = StyleDefs[bank][slot];
        SCOPED_TRACE(ToUtf8(CellView(def.Name)));
        const bw::audio::MidiFile mf = ReadStyle(def);
        const long passFrames = std::lround(mf.length * FramesPerTick(def));
        const std::vector<float> out = PlayPass(bank, slot, PartStandard, passFrames, true);
        EXPECT_TRUE(heard.empty()) << "notes reached the drum channel with every group muted";
        EXPECT_LT(Peak(out, 0, passFrames), 1e-3f) << "the file sounds without the player";
    }
}

TEST_F(StyleRender, EveryStandardPartSoundsOnItsGridThroughThePlayer) {
    for (const auto& [bank, slot] : DistinctStyles()) {
        const StyleDef& def = StyleDefs[bank][slot];
        SCOPED_TRACE(ToUtf8(CellView(def.Name)));
        const bw::audio::MidiFile mf = ReadStyle(def);

        // What the file's standard part (channel 0) plays in one pass.
        std::set<std::pair<std::uint64_t, int>> standard;
        std::map<std::uint32_t, int> loudestAt; // tick -> velocity
        for (const auto& e : mf.events)
            if (e.kind == bw::audio::MidiEvent::Channel && e.status == 0x90 && e.data2 > 0) {
                standard.insert({e.tick, e.data1});
                loudestAt[e.tick] = std::max(loudestAt[e.tick], int(e.data2));
            }

        const double framesPerTick = FramesPerTick(def);
        const long passFrames = std::lround(mf.length * framesPerTick);
        const std::vector<float> out = PlayPass(bank, slot, PartStandard, passFrames);

        // The player forwarded the standard part of the first pass, and
        // nothing else, each note at the frame its tick has at the style's
        // tempo with one beat = ppqn ticks.
        std::set<std::pair<std::uint64_t, int>> forwarded;
        for (const Heard& h : heard)
            if (h.frame < passFrames - 1) {
                forwarded.insert({h.tick, h.key});
                EXPECT_NEAR(h.frame, h.tick * framesPerTick, 2.0) << "tick " << h.tick;
            }
        EXPECT_EQ(forwarded, standard);

        // Audible, and each accented hit on a beat is heard as an onset at
        // that beat's frame (the synthesiser starts voices on 64-frame blocks).
        EXPECT_GT(Peak(out, 0, passFrames), 0.05f) << "the standard part is too quiet";
        for (const auto& [tick, velocity] : loudestAt) {
            if (tick % def.ppqn != 0 || velocity < 100 || tick >= mf.length) continue;
            const long at = std::lround(tick * framesPerTick);
            const float before = Peak(out, at - Rate / 60, at - 64);
            const float after = Peak(out, at - 64, at + Rate / 100);
            EXPECT_GT(after, 0.02f) << "nothing heard at tick " << tick;
            EXPECT_GT(after, 1.2f * before) << "no onset at tick " << tick;
        }
    }
}

TEST_F(StyleRender, BeatsAndPassesRunAtTheStylesTempo) {
    // Styles counted in eighths, each beside a neighbour counted in quarters:
    // the lights and the click follow the counted beat, which the tempo plays
    // as an eighth or a quarter note.
    struct Case {
        int bank, slot;
        double beatSeconds; // at the catalogue's tempo
    };
    const Case cases[] = {
        {5, 12, 30.0 / 72}, // "6/8 Hours", eighths at 144, two bars with a half
        {5, 1, 60.0 / 60},  // "Ballad slow"
        {0, 17, 0.25},      // "Metronome 6/8"
        {0, 12, 0.25},      // "Metr. Comp 12/8"
        {0, 11, 0.25},      // "Metronome 3/8"
        {0, 18, 0.25},      // "Metronome 7/8"
        {0, 1, 0.5},        // "Metronome 3/4"
        {3, 0, 0.25},       // "Swing Fast", 8/4 at 240
    };
    for (const Case& c : cases) {
        const StyleDef& def = StyleDefs[c.bank][c.slot];
        SCOPED_TRACE(ToUtf8(CellView(def.Name)));
        ResetPlayState();
        ClickOn = true;
        CurPart = PartStandard;
        ASSERT_TRUE(SelectStyle(c.bank, c.slot));
        const int beats = PatternBeats.load();
        const double passSeconds = beats * c.beatSeconds;
        const HSTREAM stream = MidiStream.load();
        heard.clear();
        SelectPart(PartStandard);
        BASS_ChannelFlags(stream, BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP);
        ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));

        // Two passes and a little more, the beat counter read as the lights
        // read it: each counted beat raises the flag once.
        const QWORD start = BassOfflineFrame();
        std::vector<std::pair<double, std::uint32_t>> lights; // seconds, beat of the pass
        while (BassOfflineFrame() - start < (2 * passSeconds + 0.1) * Rate) {
            BassOfflineRender(Block, nullptr);
            if (BeatFlag.exchange(false))
                lights.push_back({double(BassOfflineFrame() - start) / Rate, BeatInPattern.load()});
        }
        BASS_ChannelStop(stream);

        EXPECT_EQ(lights.size(), std::size_t(2 * beats + 1));
        bool counted = true;
        double worst = 0; // seconds between two lights, off the beat's
        for (std::size_t i = 0; i < lights.size(); ++i) {
            counted = counted && lights[i].second == i % beats + 1;
            if (i > 0)
                worst = std::max(worst,
                                 std::fabs(lights[i].first - lights[i - 1].first - c.beatSeconds));
        }
        EXPECT_TRUE(counted) << "the lights do not count 1 to " << beats;
        EXPECT_LE(worst, double(Block) / Rate)
            << "lights every "
            << (lights.back().first - lights.front().first) / double(lights.size() - 1)
            << " s, not every " << c.beatSeconds << " s";

        // The bell opens every pass (and marks the half of a long one): the
        // passes last the pattern's beats at the style's tempo.
        std::vector<double> passStarts, halves;
        for (const Heard& h : heard)
            if (h.key == BellKey) (h.tick == 1 ? passStarts : halves).push_back(h.frame / Rate);
        if (passStarts.size() < 2) {
            ADD_FAILURE() << passStarts.size() << " pass starts heard";
            continue;
        }
        for (std::size_t i = 1; i < passStarts.size(); ++i)
            EXPECT_NEAR(passStarts[i] - passStarts[i - 1], passSeconds, 1e-4) << "pass " << i;
        for (const double half : halves) {
            const double intoPass = std::fmod(half - passStarts[0], passSeconds);
            EXPECT_NEAR(intoPass, passSeconds / 2, 2.0 * c.beatSeconds / def.ppqn);
        }
    }
}

TEST_F(StyleRender, PartsThatMeetNeverStrikeAKeyTwiceAndTheEndingSoundsLast) {
    // Every style with its percussion layer on; a fill asked for after each
    // beat of the pass in turn (to the variation and back to the standard),
    // each once the fill before has ended; then the ending. A fill sounds over
    // the part playing until it is taken, the layer over every part and the
    // ending's first tick: a key the two strike at one moment sounds once.
    // The layer stops with the ending, whose last stroke is the last sound.
    for (const auto& [bank, slot] : DistinctStyles()) {
        const StyleDef& def = StyleDefs[bank][slot];
        SCOPED_TRACE(ToUtf8(CellView(def.Name)));
        const bw::audio::MidiFile mf = ReadStyle(def);
        std::uint32_t endingLast = 0;
        for (const auto& e : mf.events)
            if (e.kind == bw::audio::MidiEvent::Channel && e.status == (0x90 | PartEnding) &&
                e.data2 > 0)
                endingLast = std::max(endingLast, e.tick);

        BASS_StreamFree(MidiStream.load()); // the last style's, which the reset forgets
        ResetPlayState();
        PercOn = true;
        ASSERT_TRUE(SelectStyle(bank, slot));
        // At twice the style's tempo, to keep the run short: the strokes of
        // one part still lie well over a millisecond apart.
        SetTempo(2 * Tempo.load());
        const HSTREAM stream = MidiStream.load();
        heard.clear();
        SelectPart(PartStandard);
        BASS_ChannelFlags(stream, BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP);
        ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
        const long limit = std::lround(60.0 * Rate);
        auto renderUntil = [&](const std::function<bool()>& done) {
            for (long f = 0; f < limit; f += Block) {
                BassOfflineRender(Block, nullptr);
                if (done()) return true;
            }
            return false;
        };
        const auto beats = static_cast<std::uint32_t>(PatternBeats.load());
        for (std::uint32_t beat = 1; beat <= beats; ++beat) {
            // Beat `beat` heard with no fill asked for or sounding.
            ASSERT_TRUE(renderUntil([&] {
                return BeatFlag.exchange(false) && BeatInPattern.load() == beat &&
                       !PartOn[PartFill].load() && !FillArmed.load();
            })) << "beat "
                << beat;
            RequestFill(beat % 2 == 1 ? PartVariation : PartStandard, false);
        }
        ASSERT_TRUE(renderUntil([] { return !PartOn[PartFill].load() && !FillArmed.load(); }));
        EndRequest = true;
        ASSERT_TRUE(renderUntil([] { return StreamIsActive() == BASS_ACTIVE_STOPPED; }));

        std::map<int, std::vector<double>> byKey;
        for (const Heard& h : heard)
            byKey[h.key].push_back(h.frame);
        for (auto& [key, frames] : byKey) {
            std::sort(frames.begin(), frames.end());
            for (std::size_t i = 1; i < frames.size(); ++i)
                EXPECT_GT(frames[i] - frames[i - 1], Rate / 1000.0)
                    << "key " << key << " struck twice at frame " << frames[i];
        }
        ASSERT_FALSE(heard.empty());
        const auto last =
            std::max_element(heard.begin(), heard.end(),
                             [](const Heard& a, const Heard& b) { return a.frame < b.frame; });
        EXPECT_EQ(last->tick, endingLast) << "key " << last->key << " sounds after the ending";
    }
}
