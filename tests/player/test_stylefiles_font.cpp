// The shipped sound font against the shipped styles: the player's click (key
// 33) and bell (key 34) go to the drum channel on top of whatever kit the
// style chose, so both must sound in every kit a style file selects.
#include "audio/MidiFile.h"
#include "audio/SmfWriter.h"
#include "audio/bass.h"
#include "audio/offline.h"
#include "catalogue/FileHelpers.h"
#include "catalogue/StyleDef.h"
#include "catalogue/Utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int Rate = 44100;
constexpr int Ppqn = 480;
constexpr int BeatFrames = Rate / 2; // 120 beats per minute

// Every kit program the style files select on channel 0 at tick 0.
std::set<int> KitsOfTheStyles() {
    LoadStyleDefs();
    std::set<int> kits;
    for (int b = 0; b < 12; ++b)
        for (const StyleDef& d : StyleDefs[b]) {
            std::string file = ToUtf8(CellView(d.filename));
            if (file.empty())
                continue;
            file.replace(file.rfind(".mid"), 4, ".wsty");
            bw::audio::MidiFile mf;
            bw::audio::MidiError error;
            bool openFailed = false;
            if (!bw::audio::ReadMidiFilePath(ToUtf8(AppFilePath(FromUtf8("styles/" + file))), mf,
                                             error, openFailed)) {
                ADD_FAILURE() << "cannot read the style file " << file;
                continue;
            }
            for (const bw::audio::MidiEvent& e : mf.events)
                if (e.kind == bw::audio::MidiEvent::Channel && e.status == 0xC0)
                    kits.insert(e.data1);
        }
    return kits;
}

float Peak(const std::vector<float>& out, int fromFrame, int toFrame) {
    float peak = 0;
    for (int i = 2 * fromFrame; i < 2 * toFrame && i < static_cast<int>(out.size()); ++i)
        peak = std::max(peak, std::fabs(out[static_cast<std::size_t>(i)]));
    return peak;
}

} // namespace

TEST(StyleFont, ClickAndBellSoundInEveryKitTheStylesUse) {
    const std::string fontPath = ToUtf8(AppFilePath(u"sbankdrum.dat"));
    ASSERT_TRUE(std::filesystem::exists(fontPath))
        << fontPath << " is missing: install fluid-soundfont-gm (scripts/setup.sh)";
    const std::set<int> kits = KitsOfTheStyles();
    ASSERT_FALSE(kits.empty());

    ASSERT_TRUE(BassOfflineInit(Rate));
    const HSOUNDFONT font = BASS_MIDI_FontInit(fontPath.c_str(), 0);
    ASSERT_NE(font, 0u) << "the sound font does not load";
    BASS_MIDI_FONT spec{font, -1, 0};
    ASSERT_TRUE(BASS_MIDI_StreamSetFonts(0, &spec, 1));

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bw_stylefont_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (int kit : kits) {
        SCOPED_TRACE("kit program " + std::to_string(kit));
        // Beat 0 silent, the click on beat 1, the bell on beat 3.
        SmfWriter smf(Ppqn);
        smf.Tempo(0, 120.0);
        smf.ProgramChange(0, 9, kit);
        smf.Note(Ppqn, Ppqn / 2, 9, 33, 127);
        smf.Note(3 * Ppqn, Ppqn / 2, 9, 34, 127);
        smf.EndOfTrack(5 * Ppqn);
        const std::string path = (dir / ("kit" + std::to_string(kit) + ".mid")).string();
        ASSERT_TRUE(smf.Save(path));
        const HSTREAM stream =
            BASS_MIDI_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_MIDI_NOFX, 0);
        ASSERT_NE(stream, 0u);
        ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
        std::vector<float> out(2 * 5 * BeatFrames);
        BassOfflineRender(5 * BeatFrames, out.data());
        BASS_StreamFree(stream);

        const float silence = Peak(out, 0, BeatFrames - 64);
        const float click = Peak(out, BeatFrames, 2 * BeatFrames);
        const float bell = Peak(out, 3 * BeatFrames, 4 * BeatFrames);
        EXPECT_LT(silence, 1e-4f);
        // About -40 dB full scale: clearly heard over a groove at full volume.
        EXPECT_GT(click, 0.01f) << "no click (key 33)";
        EXPECT_GT(bell, 0.01f) << "no bell (key 34)";
    }
    std::filesystem::remove_all(dir);
    BASS_Free();
    BASS_MIDI_FontFree(font);
}
