// The shipped kits behave like drums: the hi-hat chokes in every kit and
// nothing else cuts a cymbal, every key the styles strike grows louder with
// velocity without a step, and the toms of every kit the styles use are
// tuned apart, high to low.
#include "Sf2File.h"

#include "audio/MidiFile.h"
#include "catalogue/FileHelpers.h"
#include "catalogue/Lookup.h"
#include "catalogue/StyleDef.h"
#include "catalogue/Utf.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int Rate = 44100;
// FluidSynth's block: a note starts at the block after it is sent, so every
// render here is whole blocks long and each note starts at its block's start.
constexpr int Block = 64;

std::string FontPath() {
    return ToUtf8(AppFilePath(u"sbankdrum.dat"));
}

// Every kit program the style files select, with the softest velocity each
// key is struck with in it.
std::map<int, std::map<int, int>> SoftestByKit() {
    LoadStyleDefs();
    std::map<int, std::map<int, int>> kits;
    for (int b = 0; b < 12; ++b)
        for (const StyleDef& d : StyleDefs[b]) {
            std::string file = ToUtf8(CellView(d.filename));
            if (file.empty()) continue;
            file.replace(file.rfind(".mid"), 4, ".wsty");
            bw::audio::MidiFile mf;
            bw::audio::MidiError error;
            bool openFailed = false;
            if (!bw::audio::ReadMidiFilePath(ToUtf8(AppFilePath(FromUtf8("styles/" + file))), mf,
                                             error, openFailed))
                continue;
            int kit = 0;
            for (const bw::audio::MidiEvent& e : mf.events) {
                if (e.kind != bw::audio::MidiEvent::Channel) continue;
                if (e.status == 0xC0) kit = e.data1;
                if ((e.status & 0xF0) == 0x90 && e.data2 > 0) {
                    auto [it, fresh] = kits[kit].emplace(e.data1, e.data2);
                    if (!fresh) it->second = std::min<int>(it->second, e.data2);
                }
            }
        }
    return kits;
}

// The shipped font in FluidSynth, without effects (the reverb is measured
// elsewhere). Each strike plays on a synthesiser of its own: a voice starts
// from some of the state of the voice it reuses (its filter and level glide
// from there, by up to 3 dB), so only a fresh one sounds the same every time.
class Synth {
public:
    Synth() {
        fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
        settings_ = new_fluid_settings();
        fluid_settings_setnum(settings_, "synth.sample-rate", Rate);
        fluid_settings_setint(settings_, "synth.reverb.active", 0);
        fluid_settings_setint(settings_, "synth.chorus.active", 0);
        fluid_settings_setint(settings_, "synth.polyphony", 16);
        fluid_settings_setnum(settings_, "synth.gain", 1.0);
        holder_ = new_fluid_synth(settings_);
        const int id = fluid_synth_sfload(holder_, FontPath().c_str(), 0);
        font_ = id >= 0 ? fluid_synth_get_sfont_by_id(holder_, id) : nullptr;
    }
    ~Synth() {
        delete_fluid_synth(holder_);
        delete_fluid_settings(settings_);
    }
    bool Kit(int program) {
        program_ = program;
        return font_ && fluid_sfont_get_preset(font_, 128, program) != nullptr;
    }
    // `frames` of the mix, left and right interleaved: the notes (key,
    // velocity) struck `spacing` frames apart, each at a block's start.
    std::vector<float> Strike(const std::vector<std::pair<int, int>>& notes, int frames,
                              int spacing = 0) {
        fluid_synth_t* synth = new_fluid_synth(settings_);
        fluid_synth_add_sfont(synth, font_);
        fluid_synth_program_select(synth, 9, fluid_sfont_get_id(font_), 128, program_);
        std::vector<float> out(2 * static_cast<std::size_t>(frames));
        int at = 0;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            if (notes[i].second > 0) fluid_synth_noteon(synth, 9, notes[i].first, notes[i].second);
            const int until = i + 1 < notes.size() ? at + spacing : frames;
            fluid_synth_write_float(synth, until - at, out.data(), 2 * at, 2, out.data(),
                                    2 * at + 1, 2);
            at = until;
        }
        fluid_synth_remove_sfont(synth, font_); // the holder's: not freed with this one
        delete_fluid_synth(synth);
        return out;
    }

private:
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* holder_ = nullptr;
    fluid_sfont_t* font_ = nullptr;
    int program_ = 0;
};

double Db(const std::vector<float>& v, std::size_t fromFrame = 0) {
    double sum = 0;
    for (std::size_t i = 2 * fromFrame; i < v.size(); ++i)
        sum += double{v[i]} * v[i];
    return 10 * std::log10(sum / static_cast<double>(v.size() - 2 * fromFrame) + 1e-20);
}

// The fundamental of a drum: the strongest autocorrelation peak between 40
// and 500 Hz in the left and right sum, past the stick's attack.
double Fundamental(const std::vector<float>& v) {
    std::vector<double> x;
    for (std::size_t i = 2 * (Rate / 100); i + 1 < v.size(); i += 2)
        x.push_back(v[i] + v[i + 1]);
    double best = 0;
    int bestLag = 0;
    for (int lag = Rate / 500; lag <= Rate / 40; ++lag) {
        double sum = 0, e1 = 0, e2 = 0;
        for (std::size_t i = 0; i + static_cast<std::size_t>(lag) < x.size(); ++i) {
            sum += x[i] * x[i + static_cast<std::size_t>(lag)];
            e1 += x[i] * x[i];
            e2 += x[i + static_cast<std::size_t>(lag)] * x[i + static_cast<std::size_t>(lag)];
        }
        const double r = sum / std::sqrt(e1 * e2 + 1e-30);
        if (r > best) best = r, bestLag = lag;
    }
    return bestLag ? double{Rate} / bestLag : 0;
}

std::vector<int> NamedKits() {
    FillKitNames();
    std::vector<int> kits;
    for (int p = 0; p < KitCount; ++p)
        if (KitNames[static_cast<std::size_t>(p)] != u"* UNKNOWN KIT") kits.push_back(p);
    return kits;
}

// The instrument (key sound) each key of a kit of the shipped font plays.
std::map<int, int> InstrumentsOf(const drumfont::SoundFont& font, int program) {
    std::map<int, int> out;
    for (const drumfont::Preset& p : font.presets) {
        if (p.bank != 128 || p.program != program) continue;
        for (const drumfont::Zone& pz : p.zones) {
            int key = -1, inst = -1;
            for (const drumfont::Generator& g : pz.gens) {
                if (g.oper == drumfont::GenKeyRange) key = g.amount & 0xff;
                if (g.oper == drumfont::GenInstrument) inst = g.amount;
            }
            if (key >= 0 && inst >= 0) out[key] = inst;
        }
    }
    return out;
}

// The exclusive class of each key of a kit of the shipped font.
std::map<int, int> ClassesOf(const drumfont::SoundFont& font, int program) {
    std::map<int, int> classes;
    for (const auto& [key, inst] : InstrumentsOf(font, program))
        for (const drumfont::Zone& z : font.instruments[static_cast<std::size_t>(inst)].zones)
            for (const drumfont::Generator& g : z.gens)
                if (g.oper == drumfont::GenExclusiveClass && g.amount != 0) classes[key] = g.amount;
    return classes;
}

} // namespace

// What cuts what, in every kit: the hats, and the short and long strokes of
// the hand percussion General MIDI pairs; no cymbal, nothing else. The sound
// effect kits keep their effects apart.
TEST(ShippedKits, OnlyTheHatsAndTheirPairsCutEachOther) {
    drumfont::SoundFont font;
    std::string error;
    ASSERT_TRUE(drumfont::ReadSoundFont(FontPath(), font, error)) << error;
    const std::vector<std::set<int>> chokes = {{42, 44, 46}, {71, 72}, {73, 74},
                                               {78, 79},     {80, 81}, {86, 87}};
    const std::map<int, std::set<int>> unchoked = {
        {55, {71, 72, 73, 74, 78, 79, 80, 81}},             // voices
        {56, {42, 44, 46, 71, 72, 73, 74, 78, 79, 80, 81}}, // effects
        {57, {42, 44, 46, 71, 72, 73, 74, 78, 79, 80, 81}},
    };
    for (int kit : NamedKits()) {
        SCOPED_TRACE("kit " + std::to_string(kit));
        const std::map<int, int> classes = ClassesOf(font, kit);
        std::set<int> expectedKeys;
        for (const std::set<int>& group : chokes) {
            std::set<int> keys = group;
            if (auto it = unchoked.find(kit); it != unchoked.end())
                for (int k : it->second)
                    keys.erase(k);
            if (keys.empty()) continue;
            const int cls = classes.count(*keys.begin()) ? classes.at(*keys.begin()) : 0;
            EXPECT_NE(cls, 0) << "key " << *keys.begin() << " cuts nothing";
            for (int k : keys) {
                EXPECT_EQ(classes.count(k) ? classes.at(k) : 0, cls) << "key " << k;
                expectedKeys.insert(k);
            }
        }
        for (const auto& [key, cls] : classes)
            EXPECT_TRUE(expectedKeys.count(key)) << "key " << key << " cuts class " << cls;
    }
}

// `first` struck, then `second` 100 ms later: how much of `first` is heard
// from 100 to 400 ms after the second stroke, in dB against `first` alone
// (the mix less the power of `second` alone). A choke in FluidSynth is a
// release of a little under a second.
double Left(Synth& synth, int first, int second) {
    constexpr int at = 69 * Block, from = at + Rate / 10, to = at + 276 * Block;
    auto power = [&](const std::vector<float>& v) {
        return std::pow(10, Db(std::vector<float>(v.begin() + 2 * from, v.end())) / 10);
    };
    // The second stroke softer: a recorded kit then plays another layer,
    // whose sound does not add to the first one's in phase.
    const double both = power(synth.Strike({{first, 100}, {second, 70}}, to, at));
    const double alone = power(synth.Strike({{first, 100}}, to, at));
    const double other = power(synth.Strike({{0, 0}, {second, 70}}, to, at));
    return 10 * std::log10(std::max(both - other, alone * 1e-6) / alone);
}

// As FluidSynth plays it: a closed hat stops the open hat; a cymbal struck
// again, or struck with a cuica, rings on.
TEST(ShippedKits, HatsChokeAndCymbalsRingOn) {
    Synth synth;
    for (int kit : {0, 3, 8, 25, 26, 40, 100}) {
        SCOPED_TRACE("kit " + std::to_string(kit));
        ASSERT_TRUE(synth.Kit(kit));
        EXPECT_LT(Left(synth, 46, 42), -10) << "the open hat rings on under the closed hat";
        for (const auto& [first, second] : std::vector<std::pair<int, int>>{
                 {49, 49}, {51, 51}, {57, 57}, {57, 78}, {49, 79}, {51, 53}, {55, 81}})
            // Strokes of one cymbal add up with their phases, a few dB either way; a
            // cut leaves less than a quarter.
            EXPECT_GT(Left(synth, first, second), -6) << "key " << second << " cuts key " << first;
    }
}

// Every key a style strikes in its kit, from the softest velocity the styles
// give it up to 127: louder with every step of velocity (the strike's first
// 50 ms), never by more than 1 dB at once.
TEST(ShippedKits, VelocityCurvesRiseWithoutSteps) {
    Synth synth;
    drumfont::SoundFont font;
    std::string error;
    ASSERT_TRUE(drumfont::ReadSoundFont(FontPath(), font, error)) << error;
    const auto kits = SoftestByKit();
    ASSERT_FALSE(kits.empty());
    // Kits share key sounds: each is checked once, from the softest stroke of all.
    std::map<int, std::pair<int, int>> sounds; // instrument -> kit, softest
    std::map<int, std::set<int>> keysOf;       // instrument -> keys
    for (const auto& [kit, keys] : kits) {
        const std::map<int, int> instruments = InstrumentsOf(font, kit);
        for (const auto& [key, softest] : keys) {
            if (key == 33 || key == 34 || !instruments.count(key))
                continue; // click and bell: full velocity only
            const int inst = instruments.at(key);
            auto [it, fresh] = sounds.emplace(inst, std::make_pair(kit, softest));
            if (!fresh) it->second.second = std::min(it->second.second, softest);
            keysOf[inst].insert(key);
        }
    }
    for (const auto& [inst, use] : sounds) {
        const auto [kit, softest] = use;
        const int key = *keysOf[inst].begin();
        ASSERT_TRUE(synth.Kit(kit));
        {
            double last = 0, worstStep = 0, worstDrop = 0;
            int stepAt = 0, dropAt = 0;
            for (int vel = std::max(1, softest); vel <= 127; ++vel) {
                const double db = Db(synth.Strike({{key, vel}}, 35 * Block)); // 51 ms
                if (vel > std::max(1, softest)) {
                    if (db - last > worstStep) worstStep = db - last, stepAt = vel;
                    if (db - last < worstDrop) worstDrop = db - last, dropAt = vel;
                }
                last = db;
            }
            EXPECT_LE(worstStep, 1.0) << "kit " << kit << " key " << key << ": +" << worstStep
                                      << " dB at velocity " << stepAt;
            EXPECT_GE(worstDrop, -0.05) << "kit " << kit << " key " << key << ": " << worstDrop
                                        << " dB at velocity " << dropAt;
        }
    }
}

// The six tom keys of every kit a style uses, from the floor tom (41) up to
// the high tom (50): each 2 to 4 semitones above the one below.
TEST(ShippedKits, TomsAreTunedApartHighToLow) {
    Synth synth;
    const int toms[] = {41, 43, 45, 47, 48, 50};
    for (const auto& [kit, keys] : SoftestByKit()) {
        ASSERT_TRUE(synth.Kit(kit));
        double below = 0;
        std::string pitches;
        bool ok = true;
        for (int key : toms) {
            const double hz = Fundamental(synth.Strike({{key, 100}}, 172 * Block));
            pitches += " " + std::to_string(key) + ":" + std::to_string(std::lround(hz));
            if (below > 0) {
                const double semitones = 12 * std::log2(hz / below);
                ok = ok && semitones >= 1.9 && semitones <= 4.1;
            }
            below = hz;
        }
        EXPECT_TRUE(ok) << "kit " << kit << " toms (Hz):" << pitches;
    }
}

// The font names its sources' authors and licences itself (a font copied
// alone still says them), and the notice with the licences' texts lies next
// to it.
TEST(ShippedKits, FontAndNoticeCarryTheCreditsAndLicences) {
    drumfont::SoundFont font;
    std::string error;
    ASSERT_TRUE(drumfont::ReadSoundFont(FontPath(), font, error)) << error;
    for (const char* credit : {"Frank Wen", "Toby Smithe", "Glen MacArthur & Robin Gareus", "MIT",
                               "https://opensource.org/licenses/MIT", "CC-BY-SA-3.0",
                               "https://creativecommons.org/licenses/by-sa/3.0/", "NOTICE"})
        EXPECT_NE(font.copyright.find(credit), std::string::npos) << credit;
    std::ifstream in(std::filesystem::path(FontPath()).parent_path() / "NOTICE");
    ASSERT_TRUE(in) << "no NOTICE next to the font";
    const std::string notice((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    for (const char* text :
         {"Frank Wen", "Toby Smithe", "Robin Gareus", "Permission is hereby granted",
          "https://creativecommons.org/licenses/by-sa/3.0/"})
        EXPECT_NE(notice.find(text), std::string::npos) << text;
}
