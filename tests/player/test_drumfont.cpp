// The drum-font builder: SoundFont files written and read back, the kit
// table's text, and kits assembled from a small source font, played through
// FluidSynth beside the source they come from.
#include "DrumFont.h"
#include "Sf2File.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace drumfont;

namespace {

// Shared by Tone, the FluidSynth settings and Hz, so a sample of Rate / 2 points lasts half a
// second at every stage.
constexpr int Rate = 44100;
constexpr double Pi = 3.14159265358979;

// Samples the sine at i / Rate seconds and scales it to 16 bits: at amplitude 0.25 the peak is
// lround(32767 * 0.25) = 8192, and amplitude 1.0 reaches full scale, 32767.
std::vector<std::int16_t> Tone(double hz, double amplitude, int frames) {
    std::vector<std::int16_t> v(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        v[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(
            std::lround(32767 * amplitude * std::sin(2 * Pi * hz * i / Rate)));
    return v;
}

void AddSample(SoundFont& f, const std::string& name, const std::vector<std::int16_t>& points,
               std::uint8_t pitch, std::uint16_t type = 1, std::uint16_t link = 0) {
    SampleHeader s;
    s.name = name;
    // Each sample is appended to the font's one point pool, so header positions are absolute: the
    // first half-second sample runs from start 0 to end 22050, and the second starts at 22050 + 46
    // = 22096.
    s.start = static_cast<std::uint32_t>(f.points.size());
    s.end = s.start + static_cast<std::uint32_t>(points.size());
    // The loop points sit 8 points inside each end, so a sample needs more than 16 points for
    // loopStart to stay below loopEnd.
    s.loopStart = s.start + 8;
    s.loopEnd = s.end - 8;
    s.pitch = pitch;
    // Type 1 is a mono sample. A stereo pair passes type 4 (left) or 2 (right), with the index of
    // its partner as link, as "left" and "right" below do with 3 and 2.
    s.type = type;
    s.link = link;
    f.points.insert(f.points.end(), points.begin(), points.end());
    // 46 zero points follow every sample, as SoundFont sample data is laid out; they belong to the
    // pool, so the read-back test compares them too.
    f.points.insert(f.points.end(), 46, 0);
    f.samples.push_back(s);
}

std::int16_t Range(int lo, int hi) {
    // Packs a key or velocity range into one generator amount, low in the low byte and high in the
    // high byte: Range(60, 127) is 60 | 127 << 8 = 32572.
    return static_cast<std::int16_t>(lo | hi << 8);
}

// A source kit (bank 128, program 0) with what the builder must carry over:
// global zones in the preset and the instrument, preset values that add to
// the instrument's, a stereo pair, an instrument modulator and velocity
// layers. Also a melodic preset (bank 0, program 5).
SoundFont Source() {
    SoundFont f;
    f.name = "source";
    AddSample(f, "tone", Tone(440, 0.25, Rate / 2), 69); // A above middle C
    AddSample(f, "soft", Tone(220, 0.1, Rate / 2), 57);
    // "left" (index 2) is type 4 linked to 3, and "right" (index 3) is type 2 linked to 2, so each
    // names the other.
    AddSample(f, "left", Tone(330, 0.2, Rate / 2), 64, 4, 3);
    AddSample(f, "right", Tone(331, 0.2, Rate / 2), 64, 2, 2);
    AddSample(f, "full", Tone(440, 1.0, Rate / 2), 69);

    Instrument tone{"tone", {}};
    tone.zones.push_back({{{GenReverbSend, 300}, {GenInitialAttenuation, 40}}, {}}); // global
    // Keys 0 to 59 play sample 0 with the instrument's only modulator; the kit's keys 38 and 40
    // land here.
    tone.zones.push_back({{{GenKeyRange, Range(0, 59)}, {GenSampleId, 0}},
                          {{0x0502, 8, -2400, 0, 0}}}); // velocity closes the filter
    // Keys 60 to 127 split by velocity: 0 to 63 plays the quieter "soft" sample, and 64 to 127
    // plays "tone" with its own attenuation of 10, which replaces the global 40 in that zone.
    // These are the layers the builder must level.
    tone.zones.push_back(
        {{{GenKeyRange, Range(60, 127)}, {GenVelRange, Range(0, 63)}, {GenSampleId, 1}}, {}});
    tone.zones.push_back({{{GenKeyRange, Range(60, 127)},
                           {GenVelRange, Range(64, 127)},
                           {GenInitialAttenuation, 10},
                           {GenSampleId, 0}},
                          {}});
    Instrument stereo{"stereo", {}};
    stereo.zones.push_back({{{GenPan, -500}, {GenSampleId, 2}}, {}});
    stereo.zones.push_back({{{GenPan, 500}, {GenSampleId, 3}}, {}});
    Instrument full{"full", {}};
    // A scale tuning of 0 keeps this zone at one pitch whatever key strikes it; the kit reaches it
    // only on key 80.
    full.zones.push_back({{{GenScaleTuning, 0}, {GenSampleId, 4}}, {}});
    f.instruments = {tone, stereo, full};

    Preset kit{"Kit", 0, 128, {}};
    kit.zones.push_back({{{GenInitialAttenuation, 25}}, {}}); // global: 1 dB
    // Keys 30 to 70 take instrument 0 with a coarse tune of 1 added to what the instrument sets.
    // Key 38 also lies in the next zone, so it sounds the tone and the stereo pair together.
    kit.zones.push_back(
        {{{GenKeyRange, Range(30, 70)}, {GenCoarseTune, 1}, {GenInstrument, 0}}, {}});
    kit.zones.push_back({{{GenKeyRange, Range(38, 38)}, {GenInstrument, 1}}, {}});
    kit.zones.push_back({{{GenKeyRange, Range(80, 80)}, {GenInstrument, 2}}, {}});
    // A single zone with no key range, so every key of bank 0 program 5 plays instrument 0.
    Preset melodic{"Melodic", 5, 0, {{{{GenInstrument, 0}}, {}}}};
    f.presets = {kit, melodic};
    return f;
}

// Renders `frames` of one note on a fresh synth; left then right.
std::vector<float> Render(const std::string& font, int bank, int program, int key, int velocity,
                          int frames = Rate / 4) {
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", Rate);
    // Reverb and chorus are off so that a built font, which drops the source's reverb send, can
    // render sample for sample like the source.
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setnum(settings, "synth.gain", 1.0);
    fluid_synth_t* synth = new_fluid_synth(settings);
    // The id is negative when the file cannot be loaded; the check below reports that case
    // together with a missing preset.
    const int id = fluid_synth_sfload(synth, font.c_str(), 0);
    std::vector<float> out(2 * static_cast<std::size_t>(frames));
    if (id >= 0 && fluid_synth_program_select(synth, 0, id, bank, program) == FLUID_OK) {
        fluid_synth_noteon(synth, 0, key, velocity);
        // The left channel is written from offset 0 and the right from offset frames, each with a
        // step of 1, so the buffer holds the channels one after the other rather than interleaved.
        // Hz and the mirrored-pan check rely on this layout.
        fluid_synth_write_float(synth, frames, out.data(), 0, 1, out.data(), frames, 1);
    } else {
        // The buffer stays all zero, so the caller's level checks also see silence besides this
        // failure.
        ADD_FAILURE() << font << " has no preset " << bank << ":" << program;
    }
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return out;
}

double Db(const std::vector<float>& v) {
    double sum = 0;
    for (float x : v)
        sum += double{x} * x;
    // Mean power of both channels in decibels of full scale: a full-scale sine has mean square 0.5
    // and gives about -3 dB, while the 1e-20 keeps silence finite at -200 dB.
    return 10 * std::log10(sum / v.size() + 1e-20);
}

// Frequency of the left channel from its upward zero crossings.
double Hz(const std::vector<float>& v) {
    const std::size_t frames = v.size() / 2;
    int crossings = 0;
    std::size_t first = 0, last = 0;
    // Only the first half of the buffer, the left channel, is scanned.
    for (std::size_t i = 1; i < frames; ++i)
        if (v[i - 1] <= 0 && v[i] > 0) {
            if (!crossings) first = i;
            last = i;
            ++crossings;
        }
    // Whole cycles between the first and last crossing, divided by the time they span: 440 Hz over
    // Rate / 4 frames gives about 110 crossings, so 109 * 44100 / about 10925 frames ≈ 440. Fewer
    // than two crossings give 0.
    return crossings > 1 ? (crossings - 1) * double{Rate} / static_cast<double>(last - first) : 0;
}

class DrumFontBuild : public ::testing::Test {
protected:
    void SetUp() override {
        // A per-process directory keeps parallel test processes apart; TearDown removes it with
        // everything the tests wrote.
        dir =
            std::filesystem::temp_directory_path() / ("bw_drumfont_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        source = (dir / "source.sf2").string();
        // The source goes to disk and is read back, so the builder starts from what ReadSoundFont
        // yields under the font id "src", not from the in-memory font.
        ASSERT_TRUE(WriteSoundFont(source, Source(), error)) << error;
        ASSERT_TRUE(ReadSoundFont(source, sources["src"], error)) << error;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Builds the kits of `kits` (table lines after the font line) into
    // built.sf2; false with the error kept.
    bool Build(const std::string& kits) {
        KitTable table;
        if (!ParseKitTable("font src source.sf2\n" + kits, table, error)) return false;
        SoundFont out;
        if (!BuildDrumFont(table, sources, out, error)) return false;
        // built is set only once building succeeds, and the font is written to disk because
        // FluidSynth loads from files.
        built = (dir / "built.sf2").string();
        return WriteSoundFont(built, out, error);
    }

    std::filesystem::path dir;
    std::string source, built, error;
    // Keyed by the font ids of the table's font lines; a test may add more ids before calling
    // Build.
    std::map<std::string, SoundFont> sources;
};

} // namespace

TEST_F(DrumFontBuild, WrittenFontReadsBackWhole) {
    const SoundFont original = Source();
    const SoundFont& back = sources["src"];
    ASSERT_EQ(back.presets.size(), original.presets.size());
    for (std::size_t i = 0; i < original.presets.size(); ++i) {
        EXPECT_EQ(back.presets[i].name, original.presets[i].name);
        EXPECT_EQ(back.presets[i].bank, original.presets[i].bank);
        EXPECT_EQ(back.presets[i].program, original.presets[i].program);
        // Zones are compared whole, generators and modulators in order; instruments are compared
        // by their zones only.
        EXPECT_EQ(back.presets[i].zones, original.presets[i].zones);
    }
    ASSERT_EQ(back.instruments.size(), original.instruments.size());
    for (std::size_t i = 0; i < original.instruments.size(); ++i)
        EXPECT_EQ(back.instruments[i].zones, original.instruments[i].zones);
    ASSERT_EQ(back.samples.size(), original.samples.size());
    for (std::size_t i = 0; i < original.samples.size(); ++i) {
        const SampleHeader &a = back.samples[i], &b = original.samples[i];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(std::tie(a.start, a.end, a.loopStart, a.loopEnd, a.pitch, a.link, a.type),
                  std::tie(b.start, b.end, b.loopStart, b.loopEnd, b.pitch, b.link, b.type));
    }
    std::vector<std::int16_t> points;
    // pointCount covers the 46-point pads too, since the result equals the original pool; asking
    // for one point past it must fail.
    ASSERT_TRUE(ReadPoints(back, 0, back.pointCount, points, error)) << error;
    EXPECT_EQ(points, original.points);
    EXPECT_FALSE(ReadPoints(back, 0, back.pointCount + 1, points, error));
    // FluidSynth plays it.
    EXPECT_GT(Db(Render(source, 128, 0, 60, 100)), -40);
}

TEST_F(DrumFontBuild, UnreadableFilesAreRefused) {
    const std::string junk = (dir / "junk.sf2").string();
    {
        std::ofstream f(junk, std::ios::binary);
        // The length is given so the embedded zero bytes stay in the string: a RIFF header whose
        // form is WAVE, well formed as RIFF but not a SoundFont.
        const std::string wave("RIFF\x0c\0\0\0WAVEfmt junk", 20);
        f << wave;
    }
    SoundFont f;
    EXPECT_FALSE(ReadSoundFont(junk, f, error));
    EXPECT_NE(error.find("not a SoundFont"), std::string::npos) << error;
    EXPECT_FALSE(ReadSoundFont((dir / "none.sf2").string(), f, error));
    EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
    // A font cut short in its preset data.
    const auto size = std::filesystem::file_size(source);
    std::filesystem::copy_file(source, dir / "cut.sf2");
    std::filesystem::resize_file(dir / "cut.sf2", size - 100);
    EXPECT_FALSE(ReadSoundFont((dir / "cut.sf2").string(), f, error));
}

TEST(DrumFontWrite, ZonesBeyondTheFormatsIndicesAreRefused) {
    SoundFont f = Source();
    // 65536 copies of zone 1 make more zones than the format's 16-bit zone indices can reach.
    f.instruments[0].zones.resize(0x10000, f.instruments[0].zones[1]);
    std::string error;
    const auto path = std::filesystem::temp_directory_path() /
                      ("bw_drumfont_big_" + std::to_string(::getpid()) + ".sf2");
    EXPECT_FALSE(WriteSoundFont(path.string(), f, error));
    EXPECT_NE(error.find("too many zones"), std::string::npos) << error;
    // A refused write leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(KitTableText, MistakesAreReportedWithTheirLine) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"kit 0 \"A\"\n27-87 nofont 128:0\n", "line 3: unknown font"},
        {"kit 0 \"A\"\n87-27 src 128:0\n", "line 3: expected KEYS"},
        {"kit 0 \"A\"\n27 src 128\n", "line 3: expected BANK:PROGRAM"},
        {"kit 0 \"A\"\n27 src 129:0\n", "line 3: expected BANK:PROGRAM"},
        {"kit 0 \"A\"\n27 src 128:0 loud 3\n", "line 3: unknown option"},
        {"kit 0 \"A\"\n27 src 128:0 gain\n", "line 3: bad value"},
        {"kit 0 \"A\"\n27 src 128:0 tune 40\n", "line 3: bad value"},
        {"kit 0 \"A\"\nkit 0 \"B\"\n", "line 3: kit 0 is already"},
        {"kit 0 \"Twenty characters!!!\"\n", "line 2: a kit name"},
        {"kit 128 \"A\"\n", "line 2: expected: kit"},
        {"27 src 128:0\n", "line 2: a key line before"},
        {"kit 1 \"A\" from 2\n", "line 2: kit 2 is not above"},
        {"kit 1 \"A\n", "line 2: a quote"},
        {"font src other.sf2\n", "line 2: font src twice"},
        {"font b b.sf2 mirrored\n", "line 2: expected: font ID FILE [mirror]"},
        {"choke 42\n", "line 2: a choke needs two keys"},
        {"choke 42 46\nchoke 44 46\n", "line 3: key 46 chokes twice"},
        {"nochoke 42\n", "line 2: expected nochoke inside a kit"},
        {"level -3\n", "line 2: expected: level DB, inside a kit"},
        {"kit 0 \"A\"\nlevel loud\n", "line 3: expected: level DB"},
        {"click 33-34\n", "line 2: expected KEYS FONT BANK:PROGRAM"},
        {"copyright \"" + std::string(256, 'c') + "\"\n", "line 2: the copyright text is longer"},
        {"# nothing\n", "names no kit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        KitTable table;
        std::string error;
        EXPECT_FALSE(ParseKitTable("font src a.sf2\n" + c.text, table, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(KitTableText, OptionsAndKitsThatStartFromOthersAreRead) {
    KitTable table;
    std::string error;
    ASSERT_TRUE(ParseKitTable("font src a.sf2   # the source\n"
                              "copyright \"(c) us\"\n"
                              "kit 3 \"Base\"    # a kit\n"
                              "    27-87 src 128:0\n"
                              "    36 src 0:5 key 40 tune -2 gain -1.5 vel 600\n"
                              "kit 4 \"Next\" from 3\n"
                              "    38 src 128:0\n",
                              table, error))
        << error;
    EXPECT_EQ(table.copyright, "(c) us");
    ASSERT_EQ(table.kits.size(), 2u);
    // The second piece of kit 3, the "36 src 0:5" line that carries every option.
    const Piece& p = table.kits[0].pieces[1];
    EXPECT_EQ(p.keyLo, 36);
    EXPECT_EQ(p.keyHi, 36);
    EXPECT_EQ(p.bank, 0);
    EXPECT_EQ(p.program, 5);
    EXPECT_EQ(p.sourceKey, 40);
    EXPECT_EQ(p.tune, -2);
    EXPECT_DOUBLE_EQ(p.gain, -1.5);
    EXPECT_EQ(p.velocity, 600);
    EXPECT_EQ(table.kits[1].program, 4);
    // "from 3" starts kit 4 with kit 3's two pieces and appends its own, so the third piece is key
    // 38.
    ASSERT_EQ(table.kits[1].pieces.size(), 3u);
    EXPECT_EQ(table.kits[1].pieces[2].keyLo, 38);
}

TEST_F(DrumFontBuild, AKitPlaysExactlyAsTheSourceKeysItTakes) {
    // Preset and instrument global zones, added preset values, the top
    // velocity layer, the modulator and the stereo pair: note for note the
    // same (the effects are off: the reverb send is not carried over).
    ASSERT_TRUE(Build("kit 7 \"Copy\"\n 27-87 src 128:0\n")) << error;
    // Key 40 hits the low-key zone with the modulator, 38 adds the stereo pair, 64 the velocity
    // layers and 80 the full sample.
    for (int key : {40, 38, 64, 80})
        for (int velocity : {30, 100}) {
            if (key == 64 && velocity < 64) continue; // a soft layer: levelled, below
            SCOPED_TRACE("key " + std::to_string(key) + " velocity " + std::to_string(velocity));
            const std::vector<float> a = Render(source, 128, 0, key, velocity);
            const std::vector<float> b = Render(built, 128, 7, key, velocity);
            // Keeps two silent renders from passing as equal.
            ASSERT_GT(Db(a), -60);
            double diff = 0;
            // Both channels are compared, point by point.
            for (std::size_t i = 0; i < a.size(); ++i)
                diff = std::max(diff, double{std::fabs(a[i] - b[i])});
            EXPECT_LT(diff, 1e-5);
        }
    // The stereo pair stays a pair, linked at its new places.
    SoundFont out;
    ASSERT_TRUE(ReadSoundFont(built, out, error)) << error;
    int pairs = 0;
    for (std::size_t i = 0; i < out.samples.size(); ++i)
        if (out.samples[i].type == 4) {
            ASSERT_LT(out.samples[i].link, out.samples.size());
            EXPECT_EQ(out.samples[out.samples[i].link].type, 2);
            EXPECT_EQ(out.samples[out.samples[i].link].link, i);
            ++pairs;
        }
    // The source's single pair is copied once.
    EXPECT_EQ(pairs, 1);
}

TEST_F(DrumFontBuild, KeysMovedTunedAndLevelled) {
    ASSERT_TRUE(Build("kit 1 \"Moved\"\n"
                      " 27-87 src 128:0\n"
                      " 40 src 128:0 key 65\n"            // key 65's sound, same pitch
                      " 41-42 src 128:0 key 65 tune 12\n" // keys 65 and 66, an octave up
                      " 43 src 128:0 key 65 gain -6\n"
                      " 44 src 128:0 key 65 gain 6\n" // more than the zone's attenuation
                      " 45 src 128:0 key 65 vel 0\n"
                      " 30 src 128:0 key 80\n")) // a sample that follows no key
        << error;
    // Key 65 of the source plays the loud "tone" layer at velocity 100; the moved keys are
    // measured against it.
    const double source65 = Hz(Render(source, 128, 0, 65, 100));
    const double level65 = Db(Render(source, 128, 0, 65, 100));
    EXPECT_NEAR(Hz(Render(built, 128, 1, 40, 100)), source65, 1.0);
    // tune 12 is twelve semitones, which doubles the frequency, so the tolerance doubles with it.
    EXPECT_NEAR(Hz(Render(built, 128, 1, 41, 100)), 2 * source65, 2.0);
    // A moved range keeps its offset: 41 plays 65, so 42 plays 66.
    EXPECT_NEAR(Hz(Render(built, 128, 1, 42, 100)), 2 * Hz(Render(source, 128, 0, 66, 100)), 2.0);
    EXPECT_NEAR(Db(Render(built, 128, 1, 43, 100)), level65 - 6, 0.2);
    // Key 65's zone carries 10 + 25 = 35 attenuation units, 1.4 dB at 25 units per dB, so raising
    // it by 6 dB needs negative attenuation.
    EXPECT_NEAR(Db(Render(built, 128, 1, 44, 100)), level65 + 6, 0.2);
    // Without the velocity curve a soft note is as loud as a hard one.
    EXPECT_NEAR(Db(Render(built, 128, 1, 45, 70)), Db(Render(built, 128, 1, 45, 127)), 0.2);
    // Without vel 0 the velocity curve stays: velocity 70 is more than 3 dB quieter than 127.
    EXPECT_LT(Db(Render(built, 128, 1, 43, 70)), Db(Render(built, 128, 1, 43, 127)) - 3);
    // Key 80's sample has scale tuning 0, so key 30 must play it at the very pitch the source
    // gives key 80.
    EXPECT_NEAR(Hz(Render(built, 128, 1, 30, 100)), Hz(Render(source, 128, 0, 80, 100)), 1.0);
}

// A key's soft layer (a quieter sample) is raised to its loud layer's level:
// velocity alone makes it softer, with no step where the layers meet.
TEST_F(DrumFontBuild, VelocityLayersAreLevelledToTheLoudest) {
    ASSERT_TRUE(Build("kit 1 \"Layers\"\n 27-87 src 128:0\n")) << error;
    auto step = [&](const std::string& font, int program) {
        // The level jump across the layer boundary at key 64: velocity 63 plays the soft sample,
        // 64 the tone.
        return Db(Render(font, 128, program, 64, 64)) - Db(Render(font, 128, program, 64, 63));
    };
    EXPECT_GT(step(source, 0), 5.0);
    EXPECT_NEAR(step(built, 1), 0.0, 0.5);
    // The loud layer itself keeps the source's level; only the soft layer is raised.
    EXPECT_NEAR(Db(Render(built, 128, 1, 64, 127)), Db(Render(source, 128, 0, 64, 127)), 0.15);
}

// What cuts what is the table's chokes alone, the reverb send is left to the
// player, and a mirrored font's pans are turned round.
TEST_F(DrumFontBuild, ChokesPansAndReverbAreTheTables) {
    // A second font id over the same data, so "mir" differs from "src" only by the mirror option.
    sources["mir"] = sources["src"];
    // "choke 38 40" ties keys 38 and 40 into one exclusive class in every kit; kit 2 lifts key 40
    // out of it with nochoke.
    ASSERT_TRUE(Build("font mir source.sf2 mirror\n"
                      "choke 38 40\n"
                      "kit 1 \"Kit\"\n 27-87 src 128:0\n 40 mir 128:0 key 38\n"
                      "kit 2 \"Effects\"\n nochoke 40\n 27-87 src 128:0\n"))
        << error;
    SoundFont out;
    ASSERT_TRUE(ReadSoundFont(built, out, error)) << error;
    // Generator values of every zone sounding on `key` in kit `program`.
    auto values = [&](int program, int key, std::uint16_t gen) {
        std::multiset<int> v;
        for (const Preset& p : out.presets) {
            if (p.program != program) continue;
            for (const Zone& pz : p.zones) {
                // A built preset zone is matched by the low byte of its first generator, its key
                // range, and its last generator names the instrument: Range(38, 38) has low byte
                // 38.
                if ((pz.gens.front().amount & 0xff) != key) continue;
                for (const Zone& z :
                     out.instruments[static_cast<std::size_t>(pz.gens.back().amount)].zones) {
                    // Generators a zone lacks count at their default.
                    int value = GenDefault(gen);
                    for (const Generator& g : z.gens)
                        if (g.oper == gen) value = g.amount;
                    v.insert(value);
                }
            }
        }
        return v;
    };
    // Key 38 of the source: the tone and the stereo pair.
    EXPECT_EQ(values(1, 38, GenExclusiveClass), (std::multiset<int>{1, 1, 1}));
    // Key 40 plays key 38 from the mirrored font, so it has the same three zones in the same
    // class.
    EXPECT_EQ(values(1, 40, GenExclusiveClass), (std::multiset<int>{1, 1, 1}));
    // Key 64 is outside the choke, so its two velocity layers stay in class 0.
    EXPECT_EQ(values(1, 64, GenExclusiveClass), (std::multiset<int>{0, 0}));
    EXPECT_EQ(values(2, 40, GenExclusiveClass), (std::multiset<int>{0}));
    // The instrument's global send of 300 is not carried into the built zones.
    EXPECT_EQ(values(2, 64, GenReverbSend), (std::multiset<int>{0, 0}));
    EXPECT_EQ(values(1, 38, GenPan), (std::multiset<int>{-500, 0, 500}));
    // Mirroring swaps which sample sits at -500 and which at 500, so the values alone match the
    // straight key.
    EXPECT_EQ(values(1, 40, GenPan), (std::multiset<int>{-500, 0, 500}));
    // Mirrored: the left sample plays on the right.
    const std::vector<float> straight = Render(built, 128, 1, 38, 100);
    const std::vector<float> mirrored = Render(built, 128, 1, 40, 100);
    const std::size_t frames = straight.size() / 2;
    // The straight kit's left channel and the mirrored kit's right channel must carry the same
    // pitch.
    EXPECT_NEAR(Hz(std::vector<float>(straight.begin(), straight.begin() + frames)),
                Hz(std::vector<float>(mirrored.begin() + frames, mirrored.end())), 0.5);
}

TEST_F(DrumFontBuild, ImpossibleKitsAreRefusedWithTheirLine) {
    const struct {
        const char* kits;
        const char* error;
    } cases[] = {
        {"kit 0 \"A\"\n 27-87 src 128:9\n", "line 3: source.sf2 has no preset 128:9"},
        {"kit 0 \"A\"\n 80 src 128:0 gain 3\n", "line 3: gain"}, // a full-scale sample
        {"kit 0 \"A\"\n 127 src 128:0 key 65\n", "line 3: key 127 is too far"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kits);
        // Each failing line is the table's third, after the prepended font line and the kit line.
        EXPECT_FALSE(Build(c.kits));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(DrumFontGain, DecibelsBecomeAttenuationAsFluidSynthPlaysIt) {
    // 25 attenuation units per decibel of gain lost: -6 dB gives 150, +2.4 dB gives -60, and 0
    // gives 0.
    EXPECT_EQ(AttenuationForGain(-6), 150);
    EXPECT_EQ(AttenuationForGain(2.4), -60);
    EXPECT_EQ(AttenuationForGain(0), 0);
}
