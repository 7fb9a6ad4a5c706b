// The shipped sound font against the kit table and the shipped styles: every
// named kit is a kit of the font (a missing one would fall back to the
// standard kit under a name that lies), and the player's click (key 33) and
// bell (key 34) go to the drum channel on top of whatever kit the style
// chose, so both must sound in every kit.
#include "audio/MidiFile.h"
#include "audio/SmfWriter.h"
#include "audio/SoundFont.h"
#include "audio/bass.h"
#include "audio/offline.h"
#include "catalogue/FileHelpers.h"
#include "catalogue/Lookup.h"
#include "catalogue/StyleDef.h"
#include "catalogue/Utf.h"
#include "player/midiengine.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int Rate = 44100;
constexpr int Ppqn = 480;
constexpr int BeatFrames = Rate / 2; // 120 beats per minute

// Every kit program the style files select on channel 0, with the keys
// their parts strike in it.
std::map<int, std::set<int>> KeysByKit() {
    LoadStyleDefs();
    std::map<int, std::set<int>> kits;
    for (int b = 0; b < 12; ++b)
        for (const StyleDef& d : StyleDefs[b]) {
            std::string file = ToUtf8(CellView(d.filename));
            if (file.empty()) continue;
            file.replace(file.rfind(".mid"), 4, ".wsty");
            bw::audio::MidiFile mf;
            bw::audio::MidiError error;
            bool openFailed = false;
            if (!bw::audio::ReadMidiFilePath(ToUtf8(AppFilePath(FromUtf8("styles/" + file))), mf,
                                             error, openFailed)) {
                ADD_FAILURE() << "cannot read the style file " << file;
                continue;
            }
            int kit = 0;
            for (const bw::audio::MidiEvent& e : mf.events) {
                if (e.kind != bw::audio::MidiEvent::Channel) continue;
                if (e.status == 0xC0) kit = e.data1;
                if ((e.status & 0xF0) == 0x90 && e.data2 > 0) kits[kit].insert(e.data1);
            }
            kits[kit]; // a kit with no notes still gets its click checked
        }
    return kits;
}

// The programs the kit table names.
std::vector<int> NamedKits() {
    FillKitNames();
    std::vector<int> kits;
    for (int p = 0; p < KitCount; ++p)
        if (KitNames[static_cast<std::size_t>(p)] != u"* UNKNOWN KIT") kits.push_back(p);
    return kits;
}

// Saves `smf` (ended at tick `end`) as `path`, plays it from the start on
// the offline device and returns the mix, a beat past its end.
// `drums`: a channel made a drum channel before the file plays.
std::vector<float> RenderFile(const SmfWriter& smf, std::uint32_t end, const std::string& path,
                              int drums = 9) {
    EXPECT_TRUE(smf.Save(path));
    const HSTREAM stream = BASS_MIDI_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_MIDI_NOFX, 0);
    EXPECT_NE(stream, 0u);
    if (drums != 9) {
        EXPECT_TRUE(BASS_MIDI_StreamEvent(stream, static_cast<DWORD>(drums), MIDI_EVENT_DRUMS, 1));
    }
    BASS_ChannelPlay(stream, FALSE);
    const DWORD frames = (end / Ppqn + 1) * BeatFrames;
    std::vector<float> out(2 * std::size_t{frames});
    BassOfflineRender(frames, out.data());
    BASS_StreamFree(stream);
    return out;
}

float Peak(const std::vector<float>& out, int fromFrame, int toFrame) {
    float peak = 0;
    for (int i = 2 * fromFrame; i < 2 * toFrame && i < static_cast<int>(out.size()); ++i)
        peak = std::max(peak, std::fabs(out[static_cast<std::size_t>(i)]));
    return peak;
}

} // namespace

// The offline device with the shipped sound font as the default font.
class StyleFont : public ::testing::Test {
protected:
    void SetUp() override {
        fontPath = ToUtf8(AppFilePath(u"sbankdrum.dat"));
        ASSERT_TRUE(std::filesystem::exists(fontPath))
            << fontPath << " is missing: scripts/setup.sh installs the fonts it is built from";
        kits = KeysByKit();
        ASSERT_FALSE(kits.empty());
        BASS_Free();
        ASSERT_TRUE(BassOfflineInit(Rate));
        font = BASS_MIDI_FontInit(fontPath.c_str(), 0);
        ASSERT_NE(font, 0u) << "the sound font does not load";
        BASS_MIDI_FONT plan{font, -1, 0};
        ASSERT_TRUE(BASS_MIDI_StreamSetFonts(0, &plan, 1));
        dir =
            std::filesystem::temp_directory_path() / ("bw_stylefont_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        BASS_Free();
        if (font) BASS_MIDI_FontFree(font);
    }

    // Plays `keys` on the drum channel with `kit`, one every `spacing` beats
    // from beat 1 (beat 0 stays silent), and returns the mix.
    std::vector<float> Play(int kit, const std::vector<int>& keys, int spacing, int channel = 9) {
        SmfWriter smf(Ppqn);
        smf.Tempo(0, 120.0);
        smf.ProgramChange(0, channel, kit);
        std::uint32_t at = Ppqn;
        for (int key : keys) {
            smf.Note(at, Ppqn / 4, channel, key, 127);
            at += static_cast<std::uint32_t>(spacing * Ppqn);
        }
        smf.EndOfTrack(at + Ppqn);
        return RenderFile(smf, at, (dir / ("kit" + std::to_string(kit) + ".mid")).string(),
                          channel);
    }

    std::string fontPath;
    std::map<int, std::set<int>> kits;
    HSOUNDFONT font = 0;
    std::filesystem::path dir;
};

TEST(BuiltFont, EveryKitOfTheKitTableIsAKitOfTheFont) {
    const std::string path = ToUtf8(AppFilePath(u"sbankdrum.dat"));
    fluid_settings_t* settings = new_fluid_settings();
    fluid_synth_t* synth = new_fluid_synth(settings);
    const int id = fluid_synth_sfload(synth, path.c_str(), 0);
    ASSERT_GE(id, 0) << path << " does not load";
    fluid_sfont_t* font = fluid_synth_get_sfont_by_id(synth, id);
    const std::vector<int> named = NamedKits();
    ASSERT_FALSE(named.empty());
    for (int program : named) {
        fluid_preset_t* preset = fluid_sfont_get_preset(font, 128, program);
        EXPECT_NE(preset, nullptr) << "no kit " << program << " in bank 128";
        if (preset) {
            EXPECT_EQ(fluid_preset_get_name(preset),
                      ToUtf8(KitNames[static_cast<std::size_t>(program)]));
        }
    }
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
}

TEST_F(StyleFont, ClickAndBellSoundInEveryKit) {
    const std::vector<int> named = NamedKits();
    std::set<int> all(named.begin(), named.end());
    for (const auto& [kit, keys] : kits)
        all.insert(kit);
    for (int kit : all) {
        SCOPED_TRACE("kit program " + std::to_string(kit));
        // The click on beat 1, the bell on beat 3.
        const std::vector<float> out = Play(kit, {33, 34}, 2);
        const float silence = Peak(out, 0, BeatFrames - 64);
        const float click = Peak(out, BeatFrames, 2 * BeatFrames);
        const float bell = Peak(out, 3 * BeatFrames, 4 * BeatFrames);
        EXPECT_LT(silence, 1e-4f);
        // About -40 dB full scale: clearly heard over a groove at full volume.
        EXPECT_GT(click, 0.01f) << "no click (key 33)";
        EXPECT_GT(bell, 0.01f) << "no bell (key 34)";
        // The player's click channel, made a drum channel, plays them alike
        // (a voice starts from some of the state of the one it reuses: 3 dB).
        const std::vector<float> own = Play(kit, {33, 34}, 2, static_cast<int>(ClickChannel));
        EXPECT_NEAR(20 * std::log10(Peak(own, BeatFrames, 2 * BeatFrames) / click), 0.0, 3.0);
        EXPECT_NEAR(20 * std::log10(Peak(own, 3 * BeatFrames, 4 * BeatFrames) / bell), 0.0, 3.0);
    }
}

TEST_F(StyleFont, EveryKeyOfTheStylesSoundsInItsKit) {
    for (const auto& [kit, keys] : kits) {
        SCOPED_TRACE("kit program " + std::to_string(kit));
        const std::vector<int> list(keys.begin(), keys.end());
        const std::vector<float> out = Play(kit, list, 1);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const int from = static_cast<int>(i + 1) * BeatFrames;
            EXPECT_GT(Peak(out, from, from + BeatFrames / 2), 0.005f)
                << "key " << list[i] << " is silent";
        }
    }
}

// A style may switch to any kit of the table: each plays every key that some
// style strikes.
TEST_F(StyleFont, EveryKitOfTheTablePlaysEveryKeyAStyleStrikes) {
    std::set<int> struck;
    for (const auto& [kit, keys] : kits)
        struck.insert(keys.begin(), keys.end());
    const std::vector<int> list(struck.begin(), struck.end());
    for (int kit : NamedKits()) {
        SCOPED_TRACE("kit program " + std::to_string(kit));
        const std::vector<float> out = Play(kit, list, 1);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const int from = static_cast<int>(i + 1) * BeatFrames;
            EXPECT_GT(Peak(out, from, from + BeatFrames / 2), 0.005f)
                << "key " << list[i] << " is silent";
        }
    }
}

namespace {

// Every named kit played through the shipped font opened afresh: a stream per
// kit, and then one file that switches through all of them, each kit with
// every key a style strikes. With `first` the font reads every preset before
// the streams are created, else each stream has it read what it needs.
std::vector<std::vector<float>> PlayEveryKit(const std::string& fontPath,
                                             const std::filesystem::path& dir, bool first) {
    std::set<int> struck;
    for (const auto& [kit, keys] : KeysByKit())
        struck.insert(keys.begin(), keys.end());
    const std::vector<int> kits = NamedKits();
    BASS_Free();
    EXPECT_TRUE(BassOfflineInit(Rate));
    const HSOUNDFONT font = BASS_MIDI_FontInit(fontPath.c_str(), 0);
    EXPECT_NE(font, 0u);
    BASS_MIDI_FONT plan{font, -1, 0};
    BASS_MIDI_StreamSetFonts(0, &plan, 1);
    if (first)
        for (int program = 0; program < 128; ++program)
            BASS_MIDI_FontLoad(font, program, -1);
    auto render = [&](const std::vector<int>& programs, const std::string& name) {
        SmfWriter smf(Ppqn);
        smf.Tempo(0, 120.0);
        std::uint32_t at = 0;
        for (int kit : programs) {
            smf.ProgramChange(at, 9, kit);
            for (int key : struck) {
                smf.Note(at, Ppqn / 8, 9, key, 100);
                at += Ppqn / 4;
            }
        }
        smf.EndOfTrack(at + Ppqn);
        return RenderFile(smf, at, (dir / name).string());
    };
    std::vector<std::vector<float>> outs;
    for (int kit : kits)
        outs.push_back(render({kit}, "kit" + std::to_string(kit) + ".mid"));
    outs.push_back(render(kits, "allkits.mid"));
    BASS_Free();
    BASS_MIDI_FontFree(font);
    return outs;
}

} // namespace

// The font reads a kit's samples when a stream first needs it (and the rest
// in the background), never on the mixing thread: each kit still sounds from
// its first note exactly as with every kit read before anything plays.
TEST_F(StyleFont, EveryKitSoundsFromItsFirstNoteAsWithTheFontReadFirst) {
    BASS_MIDI_FontFree(font);
    font = 0;
    const std::uint64_t readsWhileMixing = bw::audio::FontReadsWhileMixing();
    const auto onDemand = PlayEveryKit(fontPath, dir, false);
    EXPECT_EQ(bw::audio::FontReadsWhileMixing(), readsWhileMixing);
    const auto readFirst = PlayEveryKit(fontPath, dir, true);
    ASSERT_EQ(onDemand.size(), readFirst.size());
    const std::vector<int> named = NamedKits();
    for (std::size_t i = 0; i < readFirst.size(); ++i) {
        SCOPED_TRACE(i < named.size() ? "kit program " + std::to_string(named[i])
                                      : std::string("every kit in one file"));
        ASSERT_EQ(onDemand[i].size(), readFirst[i].size());
        EXPECT_GT(Peak(readFirst[i], 0, static_cast<int>(readFirst[i].size() / 2)), 0.01f);
        std::size_t differ = 0;
        for (std::size_t f = 0; f < readFirst[i].size(); ++f)
            if (onDemand[i][f] != readFirst[i][f]) ++differ;
        EXPECT_EQ(differ, 0u);
    }
}

namespace {

struct KitSwitch {
    HSTREAM stream = 0;
    int kit = 0;
};

// Mixing thread: a kit the stream's file never names.
void SwitchKit(HSYNC, DWORD, DWORD, void* user) {
    const auto* s = static_cast<const KitSwitch*>(user);
    BASS_MIDI_StreamEvent(s->stream, 9, MIDI_EVENT_PROGRAM, static_cast<DWORD>(s->kit));
}

} // namespace

// A kit sent from the mixing thread that no stream has asked for yet is read
// by the font's loader, not by the mixing thread: the channel keeps its kit
// until the new one is in, then plays it.
TEST_F(StyleFont, AKitSentWhileMixingComesInWithoutTheMixingThreadReadingIt) {
    BASS_MIDI_FontFree(font);
    font = 0;
    const int kit = NamedKits().back();
    ASSERT_NE(kit, 0);
    constexpr int Notes = 4;
    SmfWriter smf(Ppqn);
    smf.Tempo(0, 120.0);
    for (int i = 0; i < Notes; ++i)
        smf.Note(static_cast<std::uint32_t>(4 * i * Ppqn), Ppqn / 8, 9, 38, 100);
    smf.EndOfTrack(4 * Notes * Ppqn);
    const std::string path = (dir / "nokit.mid").string();
    ASSERT_TRUE(smf.Save(path));
    const DWORD frames = 4 * BeatFrames;

    // The last note as the kit plays it when the file names it from the start.
    std::vector<float> expected(2 * std::size_t{frames});
    {
        SmfWriter named(Ppqn);
        named.Tempo(0, 120.0);
        named.ProgramChange(0, 9, kit);
        for (int i = 0; i < Notes; ++i)
            named.Note(static_cast<std::uint32_t>(4 * i * Ppqn), Ppqn / 8, 9, 38, 100);
        named.EndOfTrack(4 * Notes * Ppqn);
        const std::string namedPath = (dir / "named.mid").string();
        ASSERT_TRUE(named.Save(namedPath));
        font = BASS_MIDI_FontInit(fontPath.c_str(), 0);
        BASS_MIDI_FONT plan{font, -1, 0};
        ASSERT_TRUE(BASS_MIDI_StreamSetFonts(0, &plan, 1));
        const HSTREAM h =
            BASS_MIDI_StreamCreateFile(FALSE, namedPath.c_str(), 0, 0, BASS_MIDI_NOFX, 0);
        ASSERT_NE(h, 0u);
        BASS_ChannelPlay(h, FALSE);
        for (int i = 0; i < Notes; ++i)
            BassOfflineRender(frames, expected.data());
        BASS_StreamFree(h);
        BASS_MIDI_FontFree(font);
        font = 0;
        BASS_Free();
        ASSERT_TRUE(BassOfflineInit(Rate));
    }

    font = BASS_MIDI_FontInit(fontPath.c_str(), 0);
    BASS_MIDI_FONT plan{font, -1, 0};
    ASSERT_TRUE(BASS_MIDI_StreamSetFonts(0, &plan, 1));
    KitSwitch sw;
    sw.kit = kit;
    sw.stream = BASS_MIDI_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_MIDI_NOFX, 0);
    ASSERT_NE(sw.stream, 0u);
    BASS_ChannelSetSync(sw.stream, BASS_SYNC_MIDI_TICK | BASS_SYNC_MIXTIME, 0, SwitchKit, &sw);
    const std::uint64_t readsWhileMixing = bw::audio::FontReadsWhileMixing();
    BASS_ChannelPlay(sw.stream, FALSE);
    std::vector<float> out(2 * std::size_t{frames});
    BassOfflineRender(frames, out.data());
    EXPECT_GT(Peak(out, 0, static_cast<int>(frames)), 0.01f) << "the first note is silent";
    // Waits until the loader has the kit.
    ASSERT_TRUE(BASS_MIDI_FontLoad(font, kit, 128));
    for (int i = 1; i < Notes; ++i)
        BassOfflineRender(frames, out.data());
    EXPECT_EQ(bw::audio::FontReadsWhileMixing(), readsWhileMixing);
    std::size_t differ = 0;
    for (std::size_t f = 0; f < out.size(); ++f)
        if (out[f] != expected[f]) ++differ;
    EXPECT_EQ(differ, 0u) << "the last note is not the new kit's";
    BASS_StreamFree(sw.stream);
}

// A font freed while its loader reads it in the background (a device change
// right after the start) ends its loader; a font opened again reads afresh.
TEST_F(StyleFont, AFontFreedWhileItLoadsEndsItsLoader) {
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(BASS_MIDI_FontLoad(font, -1, -1));
        if (round == 1) {
            ASSERT_TRUE(BASS_MIDI_FontLoad(font, NamedKits().back(), 128));
        }
        ASSERT_TRUE(BASS_MIDI_FontFree(font));
        font = BASS_MIDI_FontInit(fontPath.c_str(), 0);
        ASSERT_NE(font, 0u);
    }
}
