// Styles at one loudness: a style of each kit the catalogue uses, played as
// the program plays it at its default options, measured as bw_loudness
// measures the whole catalogue. The meter itself is checked on signals
// whose readings are known.
#include "Loudness.h"
#include "StyleRender.h"

#include "catalogue/StyleDef.h"
#include "catalogue/Utf.h"
#include "player/midiengine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

// LUFS: the level data/levels.txt brings every style to; the accents of the
// sparsest styles (a crash over a brush groove) leave no room for more.
constexpr double Target = -29.0;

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

// A style of each kit the catalogue uses, the sparsest brush and ballad
// styles among them (their strokes stand furthest out of their groove) and
// a metronome: at the target loudness with headroom to spare whatever part
// plays with the percussion layer and the click, the click and bell as loud
// as the style they play over, the percussion layer under the kit and heard,
// and no instrument group lost under the others.
TEST(StyleLoudness, StylesOfEveryKitSitAtOneLoudness) {
    std::string error;
    ASSERT_TRUE(loudness::OpenRenderer(error)) << error;
    const struct {
        int bank, slot, kit;
    } styles[] = {{9, 18, 0}, {6, 5, 8},  {2, 13, 16}, {10, 9, 24}, {10, 0, 25}, {3, 11, 32},
                  {5, 7, 40}, {7, 2, 48}, {3, 15, 40}, {5, 10, 8},  {3, 0, 32},  {0, 8, 0}};
    auto measure = [](int bank, int slot, const loudness::Take& take) {
        return loudness::Meter(loudness::RenderStyle(bank, slot, take), loudness::RenderRate);
    };
    for (const auto& s : styles) {
        const StyleDef& def = StyleDefs[s.bank][s.slot];
        SCOPED_TRACE(ToUtf8(ReadCell(def.Name)) + ", kit " + std::to_string(s.kit));
        const loudness::Reading style = measure(s.bank, s.slot, loudness::Take{});
        // A style whose accents would peak too high sits up to 2 LU under the target.
        EXPECT_NEAR(style.integrated, Target, 2.0);
        // Every part at its loudest: with the percussion layer and the click.
        for (int part : {PartStandard, PartFill, PartEnding}) {
            loudness::Take full;
            full.part = part;
            full.perc = !def.isMetro;
            full.click = true;
            const loudness::Reading r = measure(s.bank, s.slot, full);
            EXPECT_LE(r.truePeak, -1.0) << "part " << part;
            EXPECT_LT(r.samplePeak, 0.0) << "part " << part;
        }
        loudness::Take click;
        click.part = loudness::SilentPart;
        click.click = true;
        EXPECT_NEAR(measure(s.bank, s.slot, click).integrated, style.integrated, 3.0)
            << "the click against the style";
        if (def.isMetro) continue;
        loudness::Take perc;
        perc.part = loudness::SilentPart;
        perc.perc = true;
        const double percUnder = measure(s.bank, s.slot, perc).integrated - style.integrated;
        EXPECT_GE(percUnder, -9.0) << "the percussion layer against the kit";
        EXPECT_LE(percUnder, -3.0) << "the percussion layer against the kit";
        std::vector<double> groups;
        for (int g = 0; g < 7; ++g) {
            loudness::Take alone;
            alone.groups = 1u << g;
            groups.push_back(measure(s.bank, s.slot, alone).integrated);
        }
        const double loudest = *std::max_element(groups.begin(), groups.end());
        for (int g = 0; g < 7; ++g) {
            if (groups[g] != loudness::Silent) {
                EXPECT_GE(groups[g], loudest - 15.0) << "group " << g;
            }
        }
    }
    loudness::CloseRenderer();
}
