/*
 * Turns a text kit table into a drum SoundFont built from loaded source SoundFonts. ParseKitTable
 * reads the table into fonts, choke groups, click pieces and kits of key lines, stopping at the
 * first bad line. BuildDrumFont checks that every table font is loaded; a Builder then adds each
 * kit as a bank 128 preset with one zone per sounding key. For each key, Voices finds the source
 * zones sounding on the piece's source key and evens out their velocity layers, and Flatten merges
 * preset values into instrument values. SampleFor copies each sample once per boost, InstrumentFor
 * shares identical zone lists, and AddKit sets choke classes and kit level before building keys.
 */
#include "DrumFont.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <tuple>

namespace drumfont {
namespace {

// FluidSynth, like the EMU cards the format was made for, plays the initial
// attenuation generator at 0.4 of its nominal centibels: 25 units a decibel.
constexpr double UnitsPerDecibel = 25.0;

// Splits a line into words; a text in double quotes is one word.
bool Words(const std::string& line, std::vector<std::string>& out) {
    std::size_t i = 0;
    while (i < line.size()) {
        if (std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
        } else if (line[i] == '#') {
            // A '#' outside quotes starts a comment, so the rest of the line is dropped. A line
            // holding only spaces or a comment gives no words.
            break;
        } else if (line[i] == '"') {
            // A quoted word may hold spaces and '#', and "" gives an empty word. A quote with no
            // closing partner fails the whole line, while a quote inside an unquoted word is kept
            // as a character.
            const std::size_t end = line.find('"', i + 1);
            if (end == std::string::npos) return false;
            out.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            std::size_t end = i;
            while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])))
                ++end;
            out.push_back(line.substr(i, end - i));
            i = end;
        }
    }
    return true;
}

bool Int(const std::string& s, int lo, int hi, int& out) {
    // Accepts only a whole decimal integer in [lo, hi]. "12x" fails because stoi stops early, and
    // a value beyond int's range throws and fails. `out` is written before the range check, so it
    // can hold a rejected value.
    if (s.empty()) return false;
    std::size_t used = 0;
    try {
        out = std::stoi(s, &used);
    } catch (...) {
        return false;
    }
    return used == s.size() && out >= lo && out <= hi;
}

bool Number(const std::string& s, double lo, double hi, double& out) {
    // Follows the same rules for a real number: the whole text must parse, "1e1" gives 10, and
    // "nan" fails the range comparisons.
    if (s.empty()) return false;
    std::size_t used = 0;
    try {
        out = std::stod(s, &used);
    } catch (...) {
        return false;
    }
    return used == s.size() && out >= lo && out <= hi;
}

// "36" or "35-59".
bool Keys(const std::string& s, int& lo, int& hi) {
    // A word without a dash is one key, giving lo and hi alike. "59-35" fails as reversed, and
    // "-5" fails because the empty text before the dash is not a number.
    const std::size_t dash = s.find('-');
    if (dash == std::string::npos) return Int(s, 0, 127, lo) && Int(s, 0, 127, hi);
    return Int(s.substr(0, dash), 0, 127, lo) && Int(s.substr(dash + 1), 0, 127, hi) && lo <= hi;
}

bool ParsePiece(const std::vector<std::string>& w, const KitTable& table, Piece& p,
                std::string& what) {
    // Reads KEYS FONT BANK:PROGRAM, then option-value pairs. The font id must already be declared
    // by a font line above, bank runs 0 to 128 and program 0 to 127. An option at the end with no
    // value fails as a bad value.
    if (w.size() < 3 || !Keys(w[0], p.keyLo, p.keyHi)) {
        what = "expected KEYS FONT BANK:PROGRAM";
        return false;
    }
    p.font = w[1];
    if (!table.fonts.count(p.font)) {
        what = "unknown font \"" + p.font + "\"";
        return false;
    }
    const std::size_t colon = w[2].find(':');
    if (colon == std::string::npos || !Int(w[2].substr(0, colon), 0, 128, p.bank) ||
        !Int(w[2].substr(colon + 1), 0, 127, p.program)) {
        what = "expected BANK:PROGRAM, not \"" + w[2] + "\"";
        return false;
    }
    for (std::size_t i = 3; i < w.size(); i += 2) {
        const std::string& option = w[i];
        const std::string value = i + 1 < w.size() ? w[i + 1] : "";
        bool ok = false;
        // tune is in semitones, since it is added to the coarse-tune generator. gain is in
        // decibels, and vel becomes the amount of the velocity-to-attenuation modulator.
        if (option == "key")
            ok = Int(value, 0, 127, p.sourceKey);
        else if (option == "tune")
            ok = Int(value, -24, 24, p.tune);
        else if (option == "gain")
            ok = Number(value, -40, 40, p.gain);
        else if (option == "vel")
            ok = Int(value, 0, 1440, p.velocity);
        else {
            what = "unknown option \"" + option + "\"";
            return false;
        }
        if (!ok) {
            what = "bad value \"" + value + "\" for " + option;
            return false;
        }
    }
    return true;
}

// One key of a kit resolved to the piece that plays it.
struct KeySource {
    const Piece* piece = nullptr;
    int sourceKey = 0;
};

// Holds the generator values of one zone level, with a flag for each value a zone set. Get falls
// back to the default for unset values and must be given an operator below GenCount. Apply lets
// later generators override earlier ones and drops operators out of range.
struct GenSet {
    std::int16_t value[GenCount] = {};
    bool set[GenCount] = {};
    void Apply(const std::vector<Generator>& gens) {
        for (const Generator& g : gens)
            if (g.oper < GenCount) {
                value[g.oper] = g.amount;
                set[g.oper] = true;
            }
    }
    std::int16_t Get(std::uint16_t oper) const {
        return set[oper] ? value[oper] : GenDefault(oper);
    }
};

bool InRange(std::int16_t range, int key) {
    // A range generator packs the low key in its low byte and the high key in its high byte. For
    // example, 35..59 is 0x3B23, so key 36 lies inside.
    const int lo = range & 0xff, hi = (range >> 8) & 0xff;
    return key >= lo && key <= hi;
}

bool IsGlobal(const Zone& z, std::uint16_t last) {
    // A zone whose last generator is not the one that ends a zone at its level (the instrument for
    // preset zones, the sample for instrument zones) is global. Callers use such a zone only when
    // it comes first.
    return z.gens.empty() || z.gens.back().oper != last;
}

std::string Decibels(double gain) {
    // Formats with the stream's default precision, so 6 gives "6 dB" and 2.5 gives "2.5 dB".
    std::ostringstream out;
    out << gain << " dB";
    return out.str();
}

std::int16_t Clamp16(int v) {
    return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
}

struct SampleStats {
    double rms = 0, peak = 0;
};

// A zone of the source that sounds on the key, before it is flattened.
struct Found {
    // pg holds the preset generators (global zone, then this zone), and ig holds the instrument
    // generators in the same way. velLo..velHi is the intersection of both levels' velocity
    // ranges. zone points into the source font.
    GenSet pg, ig;
    int velLo = 0, velHi = 127;
    std::vector<Modulator> globalMods;
    const Zone* zone = nullptr;
};

// Builds the output font while the kits are added.
class Builder {
public:
    // Keeps references only, so the table, sources, output font and error text must outlive the
    // builder. Its caches also key source fonts by address.
    Builder(const KitTable& table, const std::map<std::string, SoundFont>& sources, SoundFont& out,
            std::string& error)
        : table_(table), sources_(sources), out_(out), error_(error) {}

    bool AddKit(const Kit& kit) {
        KeySource keys[128];
        // Click pieces are applied after the kit's own, so a click wins over a kit piece on the
        // same key, and a later line wins over an earlier one. A source key shifts the range:
        // piece 35-38 with key 60 plays source key 62 on key 37.
        for (const std::vector<Piece>* pieces : {&kit.pieces, &table_.click})
            for (const Piece& p : *pieces)
                for (int k = p.keyLo; k <= p.keyHi; ++k)
                    keys[k] = {&p, p.sourceKey >= 0 ? p.sourceKey + k - p.keyLo : k};
        // Choke classes are recomputed for each kit. Group c of the table becomes class c + 1,
        // with 0 meaning no class, except on keys the kit lists under nochoke.
        for (int k = 0; k < 128; ++k)
            chokeClass_[k] = 0;
        for (std::size_t c = 0; c < table_.chokes.size(); ++c)
            for (int k : table_.chokes[c])
                if (!kit.unchoked.count(k)) chokeClass_[k] = static_cast<std::int16_t>(c + 1);
        // Voices and Flatten read kitLevel_ and chokeClass_ for this kit, so both must be set
        // before the keys are built.
        kitLevel_ = kit.level;
        Preset preset;
        preset.name = kit.name;
        // Bank 128 is the format's percussion bank, so each kit becomes a drum preset at its
        // program number.
        preset.bank = 128;
        preset.program = kit.program;
        for (int k = 0; k < 128; ++k) {
            if (!keys[k].piece) continue;
            std::vector<Zone> zones;
            if (!Voices(*keys[k].piece, keys[k].sourceKey, k, zones)) return false;
            if (zones.empty()) continue; // the source kit is silent there too
            const int inst = InstrumentFor(zones, k);
            // A one-key range, so key 36 gives 0x2424.
            const std::int16_t range = static_cast<std::int16_t>(k | k << 8);
            preset.zones.push_back(
                {{{GenKeyRange, range}, {GenInstrument, static_cast<std::int16_t>(inst)}}, {}});
        }
        out_.presets.push_back(std::move(preset));
        return true;
    }

private:
    bool Fail(const Piece& p, const std::string& what) {
        error_ = "line " + std::to_string(p.line) + ": " + what;
        return false;
    }

    // The zones that sound when `sourceKey` is struck in the piece's source
    // kit, flattened (preset values added to the instrument's), as zones of
    // key `key`.
    bool Voices(const Piece& p, int sourceKey, int key, std::vector<Zone>& out) {
        // The font is known to be loaded, because BuildDrumFont checks every table font first. If
        // several presets share the bank and program, the last one is used.
        const SoundFont& font = sources_.at(p.font);
        const Preset* preset = nullptr;
        for (const Preset& pr : font.presets)
            if (pr.bank == p.bank && pr.program == p.program) preset = &pr;
        if (!preset)
            return Fail(p, table_.fonts.at(p.font) + " has no preset " + std::to_string(p.bank) +
                               ":" + std::to_string(p.program));
        GenSet presetGlobal;
        std::vector<Found> found;
        for (std::size_t pz = 0; pz < preset->zones.size(); ++pz) {
            const Zone& z = preset->zones[pz];
            if (!z.mods.empty()) return Fail(p, "preset modulators are not supported");
            // Only a global zone in first place counts; a global zone anywhere else is skipped.
            if (IsGlobal(z, GenInstrument)) {
                if (pz == 0) presetGlobal.Apply(z.gens);
                continue;
            }
            // Each preset zone starts from the preset's global values, and each instrument zone
            // below it starts from the instrument's global values.
            GenSet pg = presetGlobal;
            pg.Apply(z.gens);
            if (!InRange(pg.Get(GenKeyRange), sourceKey)) continue;
            const int instIndex = pg.Get(GenInstrument);
            if (instIndex < 0 || static_cast<std::size_t>(instIndex) >= font.instruments.size())
                return Fail(p, "damaged preset " + preset->name);
            const Instrument& inst = font.instruments[static_cast<std::size_t>(instIndex)];
            GenSet instGlobal;
            std::vector<Modulator> globalMods;
            for (std::size_t iz = 0; iz < inst.zones.size(); ++iz) {
                const Zone& zi = inst.zones[iz];
                if (IsGlobal(zi, GenSampleId)) {
                    if (iz == 0) {
                        instGlobal.Apply(zi.gens);
                        globalMods = zi.mods;
                    }
                    continue;
                }
                GenSet ig = instGlobal;
                ig.Apply(zi.gens);
                if (!InRange(ig.Get(GenKeyRange), sourceKey)) continue;
                // The velocity ranges of both levels are intersected, so preset 0..127 with
                // instrument 64..127 gives 64..127. Disjoint ranges make the zone silent, and it
                // is skipped.
                const int velLo = std::max(pg.Get(GenVelRange) & 0xff, ig.Get(GenVelRange) & 0xff);
                const int velHi =
                    std::min((pg.Get(GenVelRange) >> 8) & 0xff, (ig.Get(GenVelRange) >> 8) & 0xff);
                if (velLo > velHi) continue;
                found.push_back({pg, ig, velLo, velHi, globalMods, &zi});
            }
        }
        // The layers' own levels: what each adds to the piece's gain to sound
        // as loud as the top layer, so that a key's loudness follows the
        // velocity curve alone, with no step where one layer gives way to the
        // next (the recorded kits' layers differ by 5 to 8 dB).
        // A layer is raised no further than its samples allow without clipping.
        std::map<int, double> layerPower;    // velHi -> power
        std::map<int, double> layerHeadroom; // velHi -> dB
        for (const Found& f : found) {
            SampleStats stats;
            if (!SampleLevel(p, font, f, stats)) return false;
            // The preset's attenuation is added only where the preset sets it, because preset
            // values are offsets on the instrument's values.
            const int atten =
                f.ig.Get(GenInitialAttenuation) +
                (f.pg.set[GenInitialAttenuation] ? f.pg.value[GenInitialAttenuation] : 0);
            // Zones sharing the same top velocity form one layer, so their power adds up, as with
            // the two sides of a stereo pair. RMS 0.5 at no attenuation gives 0.25, about -6 dB.
            layerPower[f.velHi] +=
                stats.rms * stats.rms * std::pow(10.0, -atten / UnitsPerDecibel / 10.0);
            // Headroom is how far the zone can be raised before its peak reaches full scale, after
            // its own attenuation, the piece's gain and, except on click keys, the kit level. Each
            // layer keeps its smallest headroom.
            const double headroom = atten / UnitsPerDecibel -
                                    20.0 * std::log10(std::max(stats.peak, 1e-6)) - p.gain -
                                    (table_.clickKeys.count(key) ? 0.0 : kitLevel_);
            auto [it, fresh] = layerHeadroom.emplace(f.velHi, headroom);
            if (!fresh) it->second = std::min(it->second, headroom);
        }
        // The level every layer is brought to: the top layer's, or lower
        // where a soft layer cannot be raised that far.
        double target = layerPower.empty() ? 0 : 10.0 * std::log10(layerPower.rbegin()->second);
        // Each layer with power caps the target at its level plus its headroom. Example: top layer
        // at -6 dB with 10 dB headroom and soft layer at -14 dB with 5 dB give a target of min(-6,
        // 4, -9) = -9.
        for (const auto& [velHi, power] : layerPower)
            if (power > 0)
                target = std::min(target, 10.0 * std::log10(power) + layerHeadroom[velHi]);
        for (const Found& f : found) {
            double level = 0;
            const double power = layerPower[f.velHi];
            // A single layer, or a silent one, keeps level 0. Otherwise each layer moves to the
            // target less 0.05 dB, within ±30: in the example above, the top layer gets -3.05 dB
            // and the soft one +4.95 dB.
            if (layerPower.size() > 1 && power > 0)
                level = std::clamp(target - 10.0 * std::log10(power) - 0.05, -30.0, 30.0);
            Zone zone;
            if (!Flatten(p, font, f.pg, f.ig, sourceKey, key, f.velLo, f.velHi, level, zone))
                return false;
            {
                const Zone& zi = *f.zone;
                const std::vector<Modulator>& globalMods = f.globalMods;
                // Modulators start from the instrument's global zone. A zone modulator that is
                // SameAs one of them replaces it; any other is added.
                zone.mods = globalMods;
                for (const Modulator& m : zi.mods) {
                    auto same = std::find_if(zone.mods.begin(), zone.mods.end(),
                                             [&](const Modulator& o) { return o.SameAs(m); });
                    if (same != zone.mods.end())
                        *same = m;
                    else
                        zone.mods.push_back(m);
                }
                if (p.velocity >= 0) {
                    // Velocity to attenuation, the default modulator's kind
                    // with our amount: replaces the default.
                    const Modulator vel{0x0502, GenInitialAttenuation,
                                        static_cast<std::int16_t>(p.velocity), 0, 0};
                    auto same = std::find_if(zone.mods.begin(), zone.mods.end(),
                                             [&](const Modulator& o) { return o.SameAs(vel); });
                    if (same != zone.mods.end())
                        *same = vel;
                    else
                        zone.mods.push_back(vel);
                }
                out.push_back(std::move(zone));
            }
        }
        return true;
    }

    // The level of a zone's sample (its RMS over the first 50 ms, where a
    // drum's strike is) and its peak, as fractions of full scale.
    bool SampleLevel(const Piece& p, const SoundFont& font, const Found& f, SampleStats& out) {
        // Results are cached per source font and sample index, so each sample is measured once
        // however many keys and kits use it.
        const int sample = f.ig.Get(GenSampleId);
        if (sample < 0 || static_cast<std::size_t>(sample) >= font.samples.size())
            return Fail(p, "damaged instrument zone in " + table_.fonts.at(p.font));
        const auto id = std::make_pair(&font, sample);
        if (auto it = levels_.find(id); it != levels_.end()) {
            out = it->second;
            return true;
        }
        const SampleHeader& s = font.samples[static_cast<std::size_t>(sample)];
        std::vector<std::int16_t> points;
        std::string error;
        if (!ReadPoints(font, s.start, s.end, points, error)) return Fail(p, error);
        // The strike is rate / 20 points (50 ms), at least one and no more than the sample's
        // length, so 44100 Hz gives 2205 points. The peak is taken over the whole sample, and an
        // empty sample gives 0 for both values.
        const std::size_t strike = std::min<std::size_t>(points.size(), std::max(1u, s.rate / 20));
        double sum = 0;
        int peak = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (i < strike) sum += static_cast<double>(points[i]) * points[i];
            peak = std::max(peak, std::abs(static_cast<int>(points[i])));
        }
        out.rms = strike ? std::sqrt(sum / static_cast<double>(strike)) / 32768.0 : 0;
        out.peak = peak / 32767.0;
        levels_[id] = out;
        return true;
    }

    bool Flatten(const Piece& p, const SoundFont& font, const GenSet& pg, const GenSet& ig,
                 int sourceKey, int key, int velLo, int velHi, double layerGain, Zone& zone) {
        // Preset values are added to the instrument's values generator by generator, clamped to 16
        // bits. Ranges, the instrument link and instrument-only generators come from the
        // instrument alone.
        const int sample = ig.Get(GenSampleId);
        if (sample < 0 || static_cast<std::size_t>(sample) >= font.samples.size())
            return Fail(p, "damaged instrument zone in " + table_.fonts.at(p.font));
        GenSet g = ig;
        for (std::uint16_t o = 0; o < GenCount; ++o) {
            if (!pg.set[o] || InstrumentOnly(o) || o == GenKeyRange || o == GenVelRange ||
                o == GenInstrument)
                continue;
            g.value[o] = Clamp16(g.Get(o) + pg.value[o]);
            g.set[o] = true;
        }
        if (key != sourceKey && g.Get(GenScaleTuning) != 0) {
            // Same pitch on another key: move the root key with it.
            const int root = g.Get(GenOverridingRootKey) >= 0
                                 ? g.Get(GenOverridingRootKey)
                                 : font.samples[static_cast<std::size_t>(sample)].pitch;
            // An unset overriding root key falls back to the sample's own pitch. Example: source
            // key 38 played on key 40 with root 60 gets root 62, and a root outside 0..127 fails.
            g.value[GenOverridingRootKey] = static_cast<std::int16_t>(root + key - sourceKey);
            g.set[GenOverridingRootKey] = true;
            if (g.value[GenOverridingRootKey] < 0 || g.value[GenOverridingRootKey] > 127)
                return Fail(p, "key " + std::to_string(key) + " is too far from its source key");
        }
        // tune shifts the pitch by whole semitones on top of the flattened coarse tune.
        if (p.tune) {
            g.value[GenCoarseTune] = Clamp16(g.Get(GenCoarseTune) + p.tune);
            g.set[GenCoarseTune] = true;
        }
        // What cuts what is the table's; the reverb is the player's setting.
        g.value[GenExclusiveClass] = chokeClass_[key];
        g.set[GenExclusiveClass] = true;
        g.value[GenReverbSend] = 0;
        g.set[GenReverbSend] = true;
        if (table_.mirrored.count(p.font)) {
            // Mirrored fonts swap left and right, so pan -250 becomes 250.
            g.value[GenPan] = Clamp16(-g.Get(GenPan));
            g.set[GenPan] = true;
        }
        // A cut lowers the zone's level; a boost takes back the zone's own
        // attenuation first and raises the sample's points for the rest.
        int boost = 0; // in units of the attenuation generator
        // Click keys skip the kit level. Example: gain +3 dB is -75 units, which on an attenuation
        // of 40 gives -35; the zone's attenuation becomes 0 and the remaining 35 units (1.4 dB) go
        // to the sample as a boost. A 2 dB cut adds 50 units, up to 1440.
        const double gain = p.gain + layerGain + (table_.clickKeys.count(key) ? 0.0 : kitLevel_);
        if (std::fabs(gain) > 1e-9) {
            const int atten = g.Get(GenInitialAttenuation) + AttenuationForGain(gain);
            boost = std::max(0, -atten);
            g.value[GenInitialAttenuation] = static_cast<std::int16_t>(std::clamp(atten, 0, 1440));
            g.set[GenInitialAttenuation] = true;
        }
        // The key range comes first, the velocity range second and the sample last, as the format
        // asks, and InstrumentFor reads the sample index from that last place. Generators equal to
        // their default are left out.
        zone.gens.push_back({GenKeyRange, static_cast<std::int16_t>(key | key << 8)});
        zone.gens.push_back({GenVelRange, static_cast<std::int16_t>(velLo | velHi << 8)});
        for (std::uint16_t o = 0; o < GenCount; ++o)
            if (g.set[o] && o != GenKeyRange && o != GenVelRange && o != GenSampleId &&
                o != GenInstrument && g.value[o] != GenDefault(o))
                zone.gens.push_back({o, g.value[o]});
        std::uint16_t outSample = 0;
        if (!SampleFor(p, font, static_cast<std::size_t>(sample), boost, outSample)) return false;
        zone.gens.push_back({GenSampleId, static_cast<std::int16_t>(outSample)});
        return true;
    }

    // The output index of a source sample raised by `boost` (attenuation
    // units), copied with its stereo partner on first use.
    bool SampleFor(const Piece& p, const SoundFont& font, std::size_t index, int boost,
                   std::uint16_t& out) {
        // Keyed by font, index and boost, so a sample used at two boosts is copied twice, and at
        // one boost only once.
        const auto id = std::make_tuple(&font, index, boost);
        if (auto it = samples_.find(id); it != samples_.end()) {
            out = it->second;
            return true;
        }
        const SampleHeader& s = font.samples[index];
        if (s.type & 0x8000) return Fail(p, "ROM sample " + s.name + " cannot be copied");
        std::vector<std::int16_t> points;
        std::string error;
        if (!ReadPoints(font, s.start, s.end, points, error)) return Fail(p, error);
        if (boost > 0) {
            // 35 units are 1.4 dB, a factor of about 1.175. Any point that would leave the 16-bit
            // range fails the build instead of being clipped.
            const double factor = std::pow(10.0, boost / UnitsPerDecibel / 20.0);
            for (std::int16_t& v : points) {
                const long scaled = std::lround(v * factor);
                if (scaled > 32767 || scaled < -32768)
                    return Fail(p, "gain " + Decibels(p.gain) +
                                       " (layer levelled) would clip the sample " + s.name);
                v = static_cast<std::int16_t>(scaled);
            }
        }
        SampleHeader copy = s;
        const auto at = static_cast<std::uint32_t>(out_.points.size());
        // The copy starts at the end of the output points. Loop points keep their offset from the
        // sample's start, limited to the copied length, and a loop point before the start becomes
        // offset 0.
        copy.start = at;
        copy.end = at + static_cast<std::uint32_t>(points.size());
        copy.loopStart = at + std::min(s.loopStart - std::min(s.loopStart, s.start),
                                       static_cast<std::uint32_t>(points.size()));
        copy.loopEnd = at + std::min(s.loopEnd - std::min(s.loopEnd, s.start),
                                     static_cast<std::uint32_t>(points.size()));
        out_.points.insert(out_.points.end(), points.begin(), points.end());
        out_.points.insert(out_.points.end(), 46, 0); // the format's silence after a sample
        // The index is stored in 16 bits, so the sample count stops at 0xffff.
        if (out_.samples.size() >= 0xffff) return Fail(p, "too many samples");
        out = static_cast<std::uint16_t>(out_.samples.size());
        // The index is cached before the partner is copied, so the partner's link back to this
        // sample finds the cache and the recursion ends after one step.
        samples_[id] = out;
        out_.samples.push_back(copy);
        // Only a sample typed as one side of a stereo pair (bits 2 or 4) with a link inside the
        // font keeps its partner. Any other copy becomes a mono sample with link 0.
        const bool stereo = (s.type & 6) != 0 && s.link < font.samples.size();
        if (!stereo) {
            out_.samples[out].type = 1;
            out_.samples[out].link = 0;
            return true;
        }
        std::uint16_t partner = 0;
        if (!SampleFor(p, font, s.link, boost, partner)) return false;
        // The link is written through the index, because copying the partner appends to
        // out_.samples and may move its elements.
        out_.samples[out].link = partner;
        return true;
    }

    int InstrumentFor(const std::vector<Zone>& zones, int key) {
        // Zone lists that are equal under ZonesLess share one instrument, as with the same piece
        // on the same key in several kits.
        auto it = instruments_.find(zones);
        if (it != instruments_.end()) return it->second;
        const int index = static_cast<int>(out_.instruments.size());
        Instrument in;
        // Named after its first sample and the key it sounds on.
        const std::uint16_t sample = static_cast<std::uint16_t>(zones.front().gens.back().amount);
        // Fifteen characters, a space and at most three digits make at most 19 characters.
        in.name = out_.samples[sample].name.substr(0, 15) + " " + std::to_string(key);
        in.zones = zones;
        out_.instruments.push_back(std::move(in));
        instruments_.emplace(zones, index);
        return index;
    }

    const KitTable& table_;
    const std::map<std::string, SoundFont>& sources_;
    SoundFont& out_;
    std::string& error_;
    std::map<std::tuple<const SoundFont*, std::size_t, int>, std::uint16_t> samples_;
    std::map<std::pair<const SoundFont*, int>, SampleStats> levels_;
    std::int16_t chokeClass_[128] = {};
    double kitLevel_ = 0;
    // Orders zone lists by one integer vector per list. For each zone it holds the generator
    // count, each generator's operator and amount packed into one value, then the modulator count
    // and each modulator's fields. The map treats lists whose vectors are equal as the same
    // instrument.
    struct ZonesLess {
        bool operator()(const std::vector<Zone>& a, const std::vector<Zone>& b) const {
            auto key = [](const std::vector<Zone>& v) {
                std::vector<std::int32_t> k;
                for (const Zone& z : v) {
                    k.push_back(static_cast<std::int32_t>(z.gens.size()));
                    for (const Generator& g : z.gens)
                        k.push_back(g.oper << 16 | static_cast<std::uint16_t>(g.amount));
                    k.push_back(static_cast<std::int32_t>(z.mods.size()));
                    for (const Modulator& m : z.mods) {
                        k.push_back(m.source << 16 | m.dest);
                        k.push_back(m.amountSource << 16 | m.transform);
                        k.push_back(m.amount);
                    }
                }
                return k;
            };
            return key(a) < key(b);
        }
    };
    std::map<std::vector<Zone>, int, ZonesLess> instruments_;
};

} // namespace

int AttenuationForGain(double gain) {
    // Rounds half away from zero, so +6 dB gives -150 units and -2.5 dB gives 63.
    return static_cast<int>(std::lround(-gain * UnitsPerDecibel));
}

bool ParseKitTable(const std::string& text, KitTable& out, std::string& error) {
    // `out` is cleared first, so on failure it holds the lines read before the error. Line numbers
    // in messages count from 1.
    out = KitTable{};
    std::istringstream in(text);
    std::string line;
    int number = 0;
    std::set<int> programs;
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        std::vector<std::string> w;
        if (!Words(line, w)) return fail("a quote is not closed");
        if (w.empty()) continue;
        if (w[0] == "font") {
            // A font id may be declared only once, and "mirror" as a fourth word marks it for
            // swapped panning. Pieces can name only fonts declared above them.
            if (w.size() != 3 && (w.size() != 4 || w[3] != "mirror"))
                return fail("expected: font ID FILE [mirror]");
            if (!out.fonts.emplace(w[1], w[2]).second) return fail("font " + w[1] + " twice");
            if (w.size() == 4) out.mirrored.insert(w[1]);
        } else if (w[0] == "choke") {
            std::vector<int> keys;
            for (std::size_t i = 1; i < w.size(); ++i) {
                int lo = 0, hi = 0;
                if (!Keys(w[i], lo, hi)) return fail("expected: choke KEYS KEYS...");
                for (int k = lo; k <= hi; ++k) {
                    // A key already in an earlier choke group fails the line.
                    for (const auto& group : out.chokes)
                        if (std::find(group.begin(), group.end(), k) != group.end())
                            return fail("key " + std::to_string(k) + " chokes twice");
                    keys.push_back(k);
                }
            }
            if (keys.size() < 2) return fail("a choke needs two keys or more");
            // The exclusive class is a 16-bit generator; 127 groups are plenty.
            if (out.chokes.size() >= 127) return fail("too many chokes");
            out.chokes.push_back(std::move(keys));
        } else if (w[0] == "level") {
            double db = 0;
            // The level applies to the latest kit and may be given more than once; the last value
            // is kept.
            if (out.kits.empty() || w.size() != 2 || !Number(w[1], -40, 40, db))
                return fail("expected: level DB, inside a kit");
            out.kits.back().level = db;
        } else if (w[0] == "click") {
            // Click lines may appear anywhere, even before the first kit. Their keys are recorded
            // so the kit level is not applied to them, and AddKit lays them over every kit.
            Piece p;
            p.line = number;
            std::string what;
            if (!ParsePiece(std::vector<std::string>(w.begin() + 1, w.end()), out, p, what))
                return fail(what);
            for (int k = p.keyLo; k <= p.keyHi; ++k)
                out.clickKeys.insert(k);
            out.click.push_back(p);
        } else if (w[0] == "nochoke") {
            if (out.kits.empty()) return fail("expected nochoke inside a kit");
            std::set<int>& keys = out.kits.back().unchoked;
            // nochoke with no keys frees every key of the latest kit from its choke group.
            if (w.size() == 1)
                for (int k = 0; k < 128; ++k)
                    keys.insert(k);
            for (std::size_t i = 1; i < w.size(); ++i) {
                int lo = 0, hi = 0;
                if (!Keys(w[i], lo, hi)) return fail("expected: nochoke [KEYS...]");
                for (int k = lo; k <= hi; ++k)
                    keys.insert(k);
            }
        } else if (w[0] == "copyright") {
            if (w.size() != 2) return fail("expected: copyright \"TEXT\"");
            // The format keeps at most 255 characters and a zero.
            if (w[1].size() > 255) return fail("the copyright text is longer than 255 characters");
            out.copyright = w[1];
        } else if (w[0] == "kit") {
            Kit kit;
            kit.line = number;
            // The program runs 0 to 127 and must be unique across kits. With "from PROGRAM", the
            // kit starts with the key lines of that earlier kit, but not its level or nochoke
            // keys, and lines below add to them.
            if ((w.size() != 3 && w.size() != 5) || !Int(w[1], 0, 127, kit.program))
                return fail("expected: kit PROGRAM \"NAME\" [from PROGRAM]");
            if (!programs.insert(kit.program).second)
                return fail("kit " + w[1] + " is already in the table");
            kit.name = w[2];
            if (kit.name.empty() || kit.name.size() > 19)
                return fail("a kit name has 1 to 19 characters");
            if (w.size() == 5) {
                int from = 0;
                if (w[3] != "from" || !Int(w[4], 0, 127, from))
                    return fail("expected: from PROGRAM");
                auto base = std::find_if(out.kits.begin(), out.kits.end(),
                                         [&](const Kit& k) { return k.program == from; });
                if (base == out.kits.end()) return fail("kit " + w[4] + " is not above this line");
                kit.pieces = base->pieces;
            }
            out.kits.push_back(std::move(kit));
        } else {
            // Any other first word starts a key line of the latest kit.
            if (out.kits.empty()) return fail("a key line before the first kit");
            Piece p;
            p.line = number;
            std::string what;
            if (!ParsePiece(w, out, p, what)) return fail(what);
            out.kits.back().pieces.push_back(p);
        }
    }
    if (out.kits.empty()) {
        // This error carries no line number.
        error = "the table names no kit";
        return false;
    }
    return true;
}

bool BuildDrumFont(const KitTable& table, const std::map<std::string, SoundFont>& sources,
                   SoundFont& out, std::string& error) {
    out = SoundFont{};
    out.name = "Bellwick drum kits";
    out.copyright = table.copyright;
    // Every font in the table must be among the loaded sources, even one that no piece uses.
    for (const auto& [id, file] : table.fonts)
        if (!sources.count(id)) {
            error = "the font " + file + " is not loaded";
            return false;
        }
    Builder b(table, sources, out, error);
    // Kits are built in table order, and the first failure stops the build with `out` partly
    // filled.
    for (const Kit& kit : table.kits)
        if (!b.AddKit(kit)) return false;
    return true;
}

} // namespace drumfont
