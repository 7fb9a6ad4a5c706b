// Styles at one loudness: a style of each kit the catalogue uses, played as
// the program plays it at its default options, measured as bw_loudness
// measures the whole catalogue. The meter itself is checked on signals
// whose readings are known.
#include "Loudness.h"
#include "StyleRender.h"

#include "catalogue/StyleDef.h"
#include "catalogue/Utf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

// LUFS: the level the font and the synthesiser's gain are set for; the
// loudest strokes of the busiest styles leave no room for more.
constexpr double Target = -27.0;

std::vector<float> Sine(double hz, double amplitude, double phase, bool right, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * loudness::RenderRate);
    std::vector<float> v(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto s = static_cast<float>(
            amplitude *
            std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / loudness::RenderRate +
                     phase));
        v[2 * i] = s;
        v[2 * i + 1] = right ? s : 0.0f;
    }
    return v;
}

} // namespace

TEST(LoudnessMeter, ReadsTheRecommendationsReferenceSignals) {
    // A 1 kHz sine at -20 dBFS in both channels reads -20 LUFS; in one, 3 dB less.
    EXPECT_NEAR(loudness::Meter(Sine(1000, 0.1, 0, true, 5), loudness::RenderRate).integrated,
                -20.0, 0.1);
    EXPECT_NEAR(loudness::Meter(Sine(1000, 0.1, 0, false, 5), loudness::RenderRate).integrated,
                -23.0, 0.1);
    // Silence before a tone is gated away.
    std::vector<float> gapped(2 * 44100 * 5, 0.0f);
    const std::vector<float> tone = Sine(1000, 0.1, 0, true, 5);
    gapped.insert(gapped.end(), tone.begin(), tone.end());
    // (The blocks across the edge count in part.)
    EXPECT_NEAR(loudness::Meter(gapped, loudness::RenderRate).integrated, -20.0, 0.2);
    EXPECT_EQ(loudness::Meter(std::vector<float>(2 * 44100, 0.0f), loudness::RenderRate).integrated,
              loudness::Silent);
    // A quarter of the rate sampled between its crests: the samples read 3 dB
    // under the true peak.
    const loudness::Reading r = loudness::Meter(
        Sine(loudness::RenderRate / 4, 0.5, std::numbers::pi / 4, true, 1), loudness::RenderRate);
    EXPECT_NEAR(r.samplePeak, -9.03, 0.05);
    EXPECT_NEAR(r.truePeak, -6.02, 0.2);
}

// One style of each kit the catalogue uses: at the target loudness, with
// headroom, and the click and bell as loud as the style they play over.
TEST(StyleLoudness, AStyleOfEachKitSitsAtOneLoudness) {
    std::string error;
    ASSERT_TRUE(loudness::OpenRenderer(error)) << error;
    const struct {
        int bank, slot, kit;
    } styles[] = {{9, 18, 0},  {6, 5, 8},   {2, 13, 16}, {10, 9, 24},
                  {10, 0, 25}, {3, 11, 32}, {5, 7, 40},  {7, 2, 48}};
    for (const auto& s : styles) {
        SCOPED_TRACE(ToUtf8(ReadCell(StyleDefs[s.bank][s.slot].Name)) + ", kit " +
                     std::to_string(s.kit));
        const loudness::Reading style = loudness::Meter(
            loudness::RenderStyle(s.bank, s.slot, loudness::Take{}), loudness::RenderRate);
        EXPECT_NEAR(style.integrated, Target, 2.0);
        EXPECT_LE(style.truePeak, -1.0);
        loudness::Take click;
        click.part = loudness::SilentPart;
        click.click = true;
        const loudness::Reading clicks =
            loudness::Meter(loudness::RenderStyle(s.bank, s.slot, click), loudness::RenderRate);
        EXPECT_NEAR(clicks.integrated, style.integrated, 3.0);
    }
    loudness::CloseRenderer();
}
