/*
 * Reads and writes SoundFont 2 files as trees of RIFF chunks. ReadSoundFont walks the top RIFF
 * chunk, its LIST chunks and their sub-chunks, loads every chunk but the sample data into memory,
 * and decodes the fixed-size header records and the zones they index. The sample points stay in
 * the file: only their byte offset and count are kept, and ReadPoints reopens the file at `path`
 * to load a range of them when asked. WriteSoundFont builds the whole file in an Out buffer, with
 * nested Chunk calls whose sizes are filled in afterwards and bag indexes taken from running zone
 * counts. It then writes the buffer to a ".part" file and renames that over the target.
 */
#include "Sf2File.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

namespace drumfont {
namespace {

// Little-endian: the bytes {0x34, 0x12} give 0x1234.
std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The name ends at the first zero byte, and a field with no zero keeps all n bytes.
std::string FixedName(const std::uint8_t* p, std::size_t n) {
    std::size_t len = 0;
    while (len < n && p[len])
        ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

struct Chunk {
    std::string id;
    // The offset points past the 8-byte id and size header.
    std::uint64_t offset = 0; // of the data in the file
    std::uint32_t size = 0;
};

// The chunks inside [from, to) of the file.
bool Chunks(std::ifstream& in, std::uint64_t from, std::uint64_t to, std::vector<Chunk>& out) {
    // Each header is a 4-byte id and a 4-byte size. Fewer than 8 bytes left at the end of the
    // range are ignored.
    while (from + 8 <= to) {
        std::uint8_t head[8];
        in.seekg(static_cast<std::streamoff>(from));
        if (!in.read(reinterpret_cast<char*>(head), 8)) return false;
        Chunk c{std::string(reinterpret_cast<char*>(head), 4), from + 8, U32(head + 4)};
        // A chunk that claims more bytes than the range holds fails the whole list.
        if (c.offset + c.size > to) return false;
        out.push_back(c);
        // An odd size is followed by one pad byte: a chunk whose header is at 12 with size 5 has
        // its data at 20, and the next header is at 20 + 5 + 1 = 26.
        from = c.offset + c.size + (c.size & 1);
    }
    return true;
}

bool ReadBytes(std::ifstream& in, const Chunk& c, std::vector<std::uint8_t>& out) {
    out.resize(c.size);
    in.seekg(static_cast<std::streamoff>(c.offset));
    // A zero-size chunk succeeds without reading anything.
    return c.size == 0 || static_cast<bool>(in.read(reinterpret_cast<char*>(out.data()), c.size));
}

// The preset or instrument zones of the records [firstBag, endBag) of a bag list.
bool ReadZones(const std::vector<std::uint8_t>& bags, const std::vector<std::uint8_t>& gens,
               const std::vector<std::uint8_t>& mods, std::size_t firstBag, std::size_t endBag,
               std::vector<Zone>& out) {
    const std::size_t bagCount = bags.size() / 4, genCount = gens.size() / 4,
                      modCount = mods.size() / 10;
    // The record at endBag only closes the last zone, so it must exist. firstBag == endBag gives
    // no zones.
    if (endBag >= bagCount || firstBag > endBag) return false;
    for (std::size_t b = firstBag; b < endBag; ++b) {
        // A bag record is a generator index and then a modulator index, 2 bytes each, and the next
        // record's indexes end this zone. Bag b at {3, 0} followed by {5, 1} gives generators 3
        // and 4 and modulator 0.
        const std::size_t g0 = U16(&bags[4 * b]), g1 = U16(&bags[4 * b + 4]);
        const std::size_t m0 = U16(&bags[4 * b + 2]), m1 = U16(&bags[4 * b + 6]);
        if (g0 > g1 || g1 > genCount || m0 > m1 || m1 > modCount) return false;
        Zone z;
        for (std::size_t g = g0; g < g1; ++g)
            z.gens.push_back({U16(&gens[4 * g]), static_cast<std::int16_t>(U16(&gens[4 * g + 2]))});
        for (std::size_t m = m0; m < m1; ++m) {
            const std::uint8_t* p = &mods[10 * m];
            // A modulator record is 10 bytes: source, destination, signed amount, amount source
            // and transform.
            z.mods.push_back({U16(p), U16(p + 2), static_cast<std::int16_t>(U16(p + 4)), U16(p + 6),
                              U16(p + 8)});
        }
        out.push_back(std::move(z));
    }
    return true;
}

// Little-endian output into a growing buffer.
class Out {
public:
    void U8(std::uint8_t v) { bytes.push_back(v); }
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    void Id(const char* id) {
        for (int i = 0; i < 4; ++i)
            U8(static_cast<std::uint8_t>(id[i]));
    }
    // Writes exactly n bytes and keeps at most n - 1 characters, so the last byte is zero. "Kick"
    // with n = 20 gives 4 letters and 16 zeros.
    void Name(const std::string& s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            U8(i < s.size() && i + 1 < n ? static_cast<std::uint8_t>(s[i]) : 0);
    }
    // A chunk: id, size, then what `body` writes, padded to an even size.
    template <class F> void Chunk(const char* id, F body) {
        Id(id);
        // A zero size is written first and patched once `body` has run, which lets a body open
        // chunks of its own.
        const std::size_t at = bytes.size();
        U32(0);
        body();
        // The size counts neither the 8-byte header nor the pad byte added below.
        const std::size_t size = bytes.size() - at - 4;
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
        if (size & 1) U8(0);
    }
    void Text(const char* id, const std::string& s) {
        // Zero-terminated, with an even size.
        Chunk(id, [&] {
            bytes.insert(bytes.end(), s.begin(), s.end());
            U8(0);
            // "Kit" plus its terminator is 4 bytes and needs nothing more; "Kits" makes 5 and gets
            // an extra zero. Chunk's own pad is therefore never needed here.
            if ((s.size() + 1) & 1) U8(0);
        });
    }
    std::vector<std::uint8_t> bytes;
};

} // namespace

// The value an operator has when a zone leaves it out. A range packs its low key in the low byte
// and its high key in the high byte, so 127 << 8 stands for 0 to 127.
std::int16_t GenDefault(std::uint16_t oper) {
    switch (oper) {
    case 8:
        return 13500; // initialFilterFc
    case 21:
    case 23:
    case 25:
    case 26:
    case 27:
    case 28:
    case 30:
    case 33:
    case 34:
    case 35:
    case 36:
    case 38:
        return -12000; // delays, attacks, holds, decays and releases
    case GenKeyRange:
    case GenVelRange:
        return 127 << 8;
    case 46:
    case 47:
    case GenOverridingRootKey:
        return -1; // keynum, velocity
    case GenScaleTuning:
        return 100;
    default:
        return 0;
    }
}

// True only for the operators listed in the cases; every other operator gives false.
bool InstrumentOnly(std::uint16_t oper) {
    switch (oper) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 12:
    case 45:
    case 50: // sample offsets
    case 46:
    case 47:
    case 54:
    case 57:
    case GenOverridingRootKey: // keynum ... root key
    case GenSampleId:
        return true;
    default:
        return false;
    }
}

bool ReadSoundFont(const std::string& path, SoundFont& out, std::string& error) {
    // `out` starts empty, so nothing from an earlier read mixes in. On failure it keeps whatever
    // was decoded before the error.
    out = SoundFont{};
    out.path = path;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be opened";
        return false;
    }
    auto bad = [&](const std::string& what) {
        error = path + ": " + what;
        return false;
    };
    in.seekg(0, std::ios::end);
    const auto fileSize = static_cast<std::uint64_t>(in.tellg());
    std::vector<Chunk> top;
    // The first chunk must be RIFF and at least 4 bytes long, to hold its form type.
    if (!Chunks(in, 0, fileSize, top) || top.empty() || top[0].id != "RIFF" || top[0].size < 4)
        return bad("not a RIFF file");
    char form[4];
    in.seekg(static_cast<std::streamoff>(top[0].offset));
    if (!in.read(form, 4) || std::memcmp(form, "sfbk", 4) != 0)
        return bad("not a SoundFont 2 file");
    std::vector<Chunk> lists;
    if (!Chunks(in, top[0].offset + 4, top[0].offset + top[0].size, lists))
        return bad("damaged chunk list");
    // The sub-chunks of every LIST are merged by id, and a later chunk with the same id replaces
    // an earlier one. Chunks at this level that are not LIST are skipped.
    std::map<std::string, Chunk> sub;
    for (const Chunk& l : lists) {
        if (l.id != "LIST" || l.size < 4) continue;
        std::vector<Chunk> inner;
        if (!Chunks(in, l.offset + 4, l.offset + l.size, inner)) return bad("damaged chunk list");
        for (const Chunk& c : inner)
            sub[c.id] = c;
    }
    for (const char* need :
         {"smpl", "phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr"})
        if (!sub.count(need)) return bad(std::string("no ") + need + " chunk");
    std::map<std::string, std::vector<std::uint8_t>> raw;
    for (const auto& [id, c] : sub)
        if (id != "smpl" && id != "sm24" && !ReadBytes(in, c, raw[id])) return bad("cut short");
    out.name = raw.count("INAM") ? FixedName(raw["INAM"].data(), raw["INAM"].size()) : "";
    out.copyright = raw.count("ICOP") ? FixedName(raw["ICOP"].data(), raw["ICOP"].size()) : "";
    out.comment = raw.count("ICMT") ? FixedName(raw["ICMT"].data(), raw["ICMT"].size()) : "";
    out.pointsOffset = sub["smpl"].offset;
    // The count is in 16-bit points, so an odd last byte is ignored.
    out.pointCount = sub["smpl"].size / 2;

    const auto& phdr = raw["phdr"];
    const auto& inst = raw["inst"];
    const auto& shdr = raw["shdr"];
    // Records are 38, 22 and 46 bytes for phdr, inst and shdr, 4 for bags and generators, and 10
    // for modulators. A preset or instrument list needs two records, because the terminal record
    // closes the last real one.
    if (phdr.size() % 38 || phdr.size() < 76 || inst.size() % 22 || inst.size() < 44 ||
        shdr.size() % 46 || raw["pbag"].size() % 4 || raw["ibag"].size() % 4 ||
        raw["pgen"].size() % 4 || raw["igen"].size() % 4 || raw["pmod"].size() % 10 ||
        raw["imod"].size() % 10)
        return bad("damaged preset data");
    // The terminal record is skipped, but its bag index, read through `p + 38 + 24`, ends the
    // zones of the preset before it.
    for (std::size_t i = 0; i + 1 < phdr.size() / 38; ++i) {
        const std::uint8_t* p = &phdr[38 * i];
        Preset pr;
        pr.name = FixedName(p, 20);
        // Program is at byte 20, bank at 22 and the first bag at 24. The three 32-bit fields after
        // them are not read.
        pr.program = U16(p + 20);
        pr.bank = U16(p + 22);
        if (!ReadZones(raw["pbag"], raw["pgen"], raw["pmod"], U16(p + 24), U16(p + 38 + 24),
                       pr.zones))
            return bad("damaged zones of preset " + pr.name);
        out.presets.push_back(std::move(pr));
    }
    for (std::size_t i = 0; i + 1 < inst.size() / 22; ++i) {
        const std::uint8_t* p = &inst[22 * i];
        Instrument instrument;
        instrument.name = FixedName(p, 20);
        if (!ReadZones(raw["ibag"], raw["igen"], raw["imod"], U16(p + 20), U16(p + 22 + 20),
                       instrument.zones))
            return bad("damaged zones of instrument " + instrument.name);
        out.instruments.push_back(std::move(instrument));
    }
    for (std::size_t i = 0; i + 1 < shdr.size() / 46; ++i) {
        const std::uint8_t* p = &shdr[46 * i];
        SampleHeader s;
        s.name = FixedName(p, 20);
        s.start = U32(p + 20);
        s.end = U32(p + 24);
        s.loopStart = U32(p + 28);
        s.loopEnd = U32(p + 32);
        s.rate = U32(p + 36);
        s.pitch = p[40];
        s.correction = static_cast<std::int8_t>(p[41]);
        s.link = U16(p + 42);
        s.type = U16(p + 44);
        // Only start and end are checked against the points. Loop points are kept as read.
        if (s.start > s.end || s.end > out.pointCount)
            return bad("sample " + s.name + " out of range");
        out.samples.push_back(std::move(s));
    }
    return true;
}

bool ReadPoints(const SoundFont& font, std::uint64_t from, std::uint64_t to,
                std::vector<std::int16_t>& out, std::string& error) {
    // `from` and `to` are point indexes of a half-open range.
    if (from > to || to > font.pointCount) {
        error = font.path + ": sample points out of range";
        return false;
    }
    std::ifstream in(font.path, std::ios::binary);
    std::vector<std::uint8_t> bytes(2 * (to - from));
    // Points are 2 bytes each, so `from` = 100 starts 200 bytes into the smpl data.
    in.seekg(static_cast<std::streamoff>(font.pointsOffset + 2 * from));
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()),
                        static_cast<std::streamsize>(bytes.size()))) {
        error = font.path + ": cannot read sample points";
        return false;
    }
    // `out` is resized only once the read has succeeded.
    out.resize(to - from);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(U16(&bytes[2 * i]));
    return true;
}

bool WriteSoundFont(const std::string& path, const SoundFont& font, std::string& error) {
    // Samples are checked against the in-memory `points` that will be written, not against the
    // source `pointCount`.
    for (const SampleHeader& s : font.samples)
        if (s.start > s.end || s.end > font.points.size()) {
            error = "sample " + s.name + " lies outside the sample points";
            return false;
        }
    Out o;
    o.Chunk("RIFF", [&] {
        o.Id("sfbk");
        o.Chunk("LIST", [&] {
            o.Id("INFO");
            o.Chunk("ifil", [&] {
                // File version 2.1: major, then minor.
                o.U16(2);
                o.U16(1);
            });
            o.Text("isng", "EMU8000");
            o.Text("INAM", font.name);
            if (!font.copyright.empty()) o.Text("ICOP", font.copyright);
            if (!font.comment.empty()) o.Text("ICMT", font.comment);
            o.Text("ISFT", "Bellwick drumfont");
        });
        o.Chunk("LIST", [&] {
            o.Id("sdta");
            o.Chunk("smpl", [&] {
                for (std::int16_t v : font.points)
                    o.U16(static_cast<std::uint16_t>(v));
            });
        });
        o.Chunk("LIST", [&] {
            o.Id("pdta");
            // Header records, then the bags, modulators and generators of
            // their zones, each list closed by its terminal record.
            auto zoneLists = [&](const char* bagId, const char* modId, const char* genId,
                                 auto forEachZone) {
                o.Chunk(bagId, [&] {
                    // Each bag record holds the running totals before its zone, and the terminal
                    // record holds the final totals. Zones with 2 and 3 generators give 0, 2, then
                    // 5.
                    std::size_t g = 0, m = 0;
                    forEachZone([&](const Zone& z) {
                        o.U16(static_cast<std::uint16_t>(g));
                        o.U16(static_cast<std::uint16_t>(m));
                        g += z.gens.size();
                        m += z.mods.size();
                    });
                    o.U16(static_cast<std::uint16_t>(g));
                    o.U16(static_cast<std::uint16_t>(m));
                });
                o.Chunk(modId, [&] {
                    // Modulators and generators come out in the same zone order as the bags,
                    // because each chunk calls `forEachZone` again. That order is what makes the
                    // indexes match.
                    forEachZone([&](const Zone& z) {
                        for (const Modulator& md : z.mods) {
                            o.U16(md.source);
                            o.U16(md.dest);
                            o.U16(static_cast<std::uint16_t>(md.amount));
                            o.U16(md.amountSource);
                            o.U16(md.transform);
                        }
                    });
                    // The terminal modulator record is 10 zero bytes, and the terminal generator
                    // record below is 4.
                    for (int i = 0; i < 5; ++i)
                        o.U16(0);
                });
                o.Chunk(genId, [&] {
                    forEachZone([&](const Zone& z) {
                        for (const Generator& gn : z.gens) {
                            o.U16(gn.oper);
                            o.U16(static_cast<std::uint16_t>(gn.amount));
                        }
                    });
                    o.U32(0);
                });
            };
            // Presets and their zones are visited in `font.presets` order, both here and in pbag.
            // Each header's bag index is therefore the number of zones before it. The three 32-bit
            // fields are written as zero.
            o.Chunk("phdr", [&] {
                std::size_t bag = 0;
                for (const Preset& p : font.presets) {
                    o.Name(p.name, 20);
                    o.U16(static_cast<std::uint16_t>(p.program));
                    o.U16(static_cast<std::uint16_t>(p.bank));
                    o.U16(static_cast<std::uint16_t>(bag));
                    o.U32(0);
                    o.U32(0);
                    o.U32(0);
                    bag += p.zones.size();
                }
                // The terminal EOP record carries the total zone count, which closes the last
                // preset's zones.
                o.Name("EOP", 20);
                o.U16(0);
                o.U16(0);
                o.U16(static_cast<std::uint16_t>(bag));
                o.U32(0);
                o.U32(0);
                o.U32(0);
            });
            zoneLists("pbag", "pmod", "pgen", [&](auto f) {
                for (const Preset& p : font.presets)
                    for (const Zone& z : p.zones)
                        f(z);
            });
            o.Chunk("inst", [&] {
                std::size_t bag = 0;
                for (const Instrument& in : font.instruments) {
                    o.Name(in.name, 20);
                    o.U16(static_cast<std::uint16_t>(bag));
                    bag += in.zones.size();
                }
                o.Name("EOI", 20);
                o.U16(static_cast<std::uint16_t>(bag));
            });
            zoneLists("ibag", "imod", "igen", [&](auto f) {
                for (const Instrument& in : font.instruments)
                    for (const Zone& z : in.zones)
                        f(z);
            });
            o.Chunk("shdr", [&] {
                for (const SampleHeader& s : font.samples) {
                    o.Name(s.name, 20);
                    o.U32(s.start);
                    o.U32(s.end);
                    o.U32(s.loopStart);
                    o.U32(s.loopEnd);
                    o.U32(s.rate);
                    o.U8(s.pitch);
                    o.U8(static_cast<std::uint8_t>(s.correction));
                    o.U16(s.link);
                    o.U16(s.type);
                }
                // With n = 46, the whole terminal sample record is "EOS" followed by zeros.
                o.Name("EOS", 46);
            });
        });
    });
    // Zones, generators and modulators are indexed in 16 bits.
    auto fits = [](const auto& list) {
        std::size_t zones = 0, gens = 0, mods = 0;
        for (const auto& holder : list)
            for (const Zone& z : holder.zones) {
                ++zones;
                gens += z.gens.size();
                mods += z.mods.size();
            }
        return std::max({zones, gens, mods}) <= 0xffff;
    };
    if (!fits(font.presets) || !fits(font.instruments)) {
        error = "too many zones, generators or modulators for one SoundFont 2 file";
        return false;
    }
    // The target at `path` is touched only by the rename below. A failed write or rename can leave
    // the ".part" file behind.
    const std::string tmp = path + ".part";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f || !f.write(reinterpret_cast<const char*>(o.bytes.data()),
                           static_cast<std::streamsize>(o.bytes.size()))) {
            error = tmp + ": cannot be written";
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = path + ": cannot be written";
        return false;
    }
    return true;
}

} // namespace drumfont
