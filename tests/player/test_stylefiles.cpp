// The shipped style files, as the player reads them: every catalogue row's
// file must load and keep the layout the player relies on.
#include "catalogue/FileHelpers.h"
#include "catalogue/StyleDef.h"
#include "catalogue/Utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

struct SmfEvent {
    std::uint32_t tick = 0;
    std::uint8_t status = 0; // 0xFF for a meta event
    std::uint8_t d1 = 0;     // meta: type
    std::uint8_t d2 = 0;
    std::vector<std::uint8_t> meta;
};

struct Smf {
    int format = -1;
    int division = 0;
    std::vector<SmfEvent> events; // all tracks, each in file order
    std::vector<std::uint32_t> trackEnds;
    std::string error;
};

// A strict reader: anything the player's loader might stumble over is an error here.
Smf ReadSmf(const std::vector<std::uint8_t>& b) {
    Smf smf;
    auto u32 = [&b](std::size_t i) {
        return std::uint32_t(b[i]) << 24 | std::uint32_t(b[i + 1]) << 16 |
               std::uint32_t(b[i + 2]) << 8 | b[i + 3];
    };
    if (b.size() < 14 || std::string(b.begin(), b.begin() + 4) != "MThd" || u32(4) != 6) {
        smf.error = "no MThd header";
        return smf;
    }
    smf.format = b[8] << 8 | b[9];
    const int tracks = b[10] << 8 | b[11];
    smf.division = b[12] << 8 | b[13];
    std::size_t at = 14;
    for (int t = 0; t < tracks; ++t) {
        if (at + 8 > b.size() || std::string(b.begin() + at, b.begin() + at + 4) != "MTrk") {
            smf.error = "missing track chunk";
            return smf;
        }
        const std::size_t end = at + 8 + u32(at + 4);
        if (end > b.size()) {
            smf.error = "track runs past the end of the file";
            return smf;
        }
        at += 8;
        std::uint32_t tick = 0;
        std::uint8_t running = 0;
        bool ended = false;
        auto varLen = [&](std::uint32_t& v) {
            v = 0;
            for (int n = 0; n < 4 && at < end; ++n) {
                const std::uint8_t c = b[at++];
                v = v << 7 | (c & 0x7F);
                if (!(c & 0x80))
                    return true;
            }
            return false;
        };
        while (at < end && !ended) {
            std::uint32_t delta = 0;
            if (!varLen(delta)) {
                smf.error = "bad delta time";
                return smf;
            }
            tick += delta;
            SmfEvent e;
            e.tick = tick;
            if (at >= end) {
                smf.error = "event cut off";
                return smf;
            }
            std::uint8_t c = b[at];
            if (c == 0xFF) {
                std::uint32_t len = 0;
                if (at + 2 > end) {
                    smf.error = "meta event cut off";
                    return smf;
                }
                e.status = 0xFF;
                e.d1 = b[at + 1];
                at += 2;
                if (!varLen(len) || at + len > end) {
                    smf.error = "meta event cut off";
                    return smf;
                }
                e.meta.assign(b.begin() + at, b.begin() + at + len);
                at += len;
                if (e.d1 == 0x2F) {
                    ended = true;
                    smf.trackEnds.push_back(tick);
                    continue;
                }
            } else if (c == 0xF0 || c == 0xF7) {
                smf.error = "system exclusive in a style file";
                return smf;
            } else {
                if (c & 0x80) {
                    running = c;
                    ++at;
                } else if (!running) {
                    smf.error = "data byte without status";
                    return smf;
                }
                e.status = running;
                const int kind = running & 0xF0;
                const int n = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
                if (at + n > end) {
                    smf.error = "channel event cut off";
                    return smf;
                }
                e.d1 = b[at];
                e.d2 = n == 2 ? b[at + 1] : 0;
                at += n;
            }
            smf.events.push_back(e);
        }
        if (!ended || at != end) {
            smf.error = "track without a clean end-of-track";
            return smf;
        }
    }
    return smf;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string StylePath(const std::string& catalogueName) {
    std::string name = catalogueName;
    name.replace(name.rfind(".mid"), 4, ".wsty");
    return ToUtf8(AppFilePath(FromUtf8("styles/" + name)));
}

bool IsNoteOn(const SmfEvent& e) { return (e.status & 0xF0) == 0x90 && e.d2 > 0; }
bool IsNoteOff(const SmfEvent& e) {
    return (e.status & 0xF0) == 0x80 || ((e.status & 0xF0) == 0x90 && e.d2 == 0);
}
int Channel(const SmfEvent& e) { return e.status & 0x0F; }

const std::set<int> PartChannels{0, 1, 4, 6, 8, 10};

struct Row {
    std::string name, file, timeSig;
    int numerator = 0, tempo = 0, ppqn = 0;
    bool metro = false;
};

std::vector<Row> CatalogueRows() {
    ClearStyleDefs();
    LoadStyleDefs();
    std::vector<Row> rows;
    for (const auto& bank : StyleDefs)
        for (const StyleDef& d : bank) {
            Row r;
            r.file = ToUtf8(CellView(d.filename));
            if (r.file.empty())
                continue;
            r.name = ToUtf8(CellView(d.Name));
            r.timeSig = ToUtf8(CellView(d.time_sig));
            r.numerator = std::stoi(r.timeSig.substr(0, r.timeSig.find('/')));
            r.tempo = static_cast<int>(d.tempo);
            r.ppqn = static_cast<int>(d.ppqn);
            r.metro = d.isMetro;
            rows.push_back(r);
        }
    return rows;
}

// One pass of a waltz: the catalogue files it as 4/4, its pass is one 3/4 bar.
const std::set<std::string> PassNotInCatalogueMeter{"042_mexwaltz.mid"};

} // namespace

TEST(StyleFiles, EveryCatalogueRowHasAFileInThePlayersLayout) {
    const std::vector<Row> rows = CatalogueRows();
    ASSERT_EQ(rows.size(), 257u);
    std::map<std::string, std::set<int>> tempiByFile;
    for (const Row& r : rows)
        tempiByFile[r.file].insert(r.tempo);

    for (const Row& r : rows) {
        SCOPED_TRACE(r.name + " (" + r.file + ")");
        const std::vector<std::uint8_t> bytes = ReadBytes(StylePath(r.file));
        ASSERT_FALSE(bytes.empty()) << "missing " << StylePath(r.file);
        const Smf smf = ReadSmf(bytes);
        ASSERT_EQ(smf.error, "");
        EXPECT_TRUE(smf.format == 0 || smf.format == 1);
        EXPECT_EQ(smf.division, r.ppqn) << "one counted beat must be ppqn ticks";

        // Meter: the first time signature sits at tick 0 and counts the beats of a pass.
        const auto sig = std::find_if(smf.events.begin(), smf.events.end(),
                                      [](const SmfEvent& e) { return e.status == 0xFF && e.d1 == 0x58; });
        ASSERT_NE(sig, smf.events.end());
        ASSERT_EQ(sig->meta.size(), 4u);
        EXPECT_EQ(sig->tick, 0u);
        const int beats = sig->meta[0];
        ASSERT_GT(beats, 0);
        if (!PassNotInCatalogueMeter.count(r.file))
            EXPECT_EQ(beats % r.numerator, 0) << "a pass of " << beats << " beats in " << r.timeSig;
        const std::uint32_t passEnd = static_cast<std::uint32_t>(beats * r.ppqn);
        ASSERT_FALSE(smf.trackEnds.empty());
        EXPECT_EQ(*std::max_element(smf.trackEnds.begin(), smf.trackEnds.end()), passEnd);

        // Tempo and kit at tick 0, the part channels silenced before any note.
        bool tempoSeen = false, kitSeen = false;
        std::set<int> silenced;
        std::map<int, std::vector<int>> velocities;
        std::map<std::pair<int, int>, std::uint32_t> sounding; // (channel, key) -> on tick
        for (const SmfEvent& e : smf.events) {
            if (e.status == 0xFF && e.d1 == 0x51 && e.tick == 0) {
                ASSERT_EQ(e.meta.size(), 3u);
                const double bpm = 60e6 / (e.meta[0] << 16 | e.meta[1] << 8 | e.meta[2]);
                EXPECT_TRUE(tempiByFile[r.file].count(static_cast<int>(std::lround(bpm))))
                    << "tempo " << bpm;
                tempoSeen = true;
            }
            if ((e.status & 0xF0) == 0xC0 && Channel(e) == 0 && e.tick == 0)
                kitSeen = true;
            if ((e.status & 0xF0) == 0xB0 && e.d1 == 7 && e.d2 == 0 && e.tick == 0)
                silenced.insert(Channel(e));
            if ((e.status & 0xF0) == 0x90 || (e.status & 0xF0) == 0x80) {
                const int ch = Channel(e);
                EXPECT_NE(ch, 9) << "notes on the drum channel sound whatever part is chosen";
                EXPECT_TRUE(PartChannels.count(ch)) << "channel " << ch << " is no part";
                EXPECT_TRUE(kitSeen) << "a note before the kit program change";
                EXPECT_TRUE(silenced.count(ch)) << "channel " << ch << " sounds on its own";
                EXPECT_LT(e.tick, passEnd) << "a note event at or after the end of the pass";
                const auto key = std::make_pair(ch, int(e.d1));
                if (IsNoteOn(e)) {
                    EXPECT_FALSE(sounding.count(key)) << "key " << int(e.d1) << " struck twice unreleased";
                    sounding[key] = e.tick;
                    velocities[ch].push_back(e.d2);
                } else if (IsNoteOff(e)) {
                    EXPECT_TRUE(sounding.count(key)) << "note-off without note-on, key " << int(e.d1);
                    sounding.erase(key);
                }
            }
        }
        EXPECT_TRUE(tempoSeen);
        EXPECT_TRUE(kitSeen);
        EXPECT_TRUE(sounding.empty()) << "notes still held at the end of the pass";

        // Standard, variation, intro, ending and fill all play something, and
        // no part is a flat grid of equal hits.
        for (int ch : {0, 1, 4, 6, 8})
            EXPECT_FALSE(velocities[ch].empty()) << "channel " << ch << " is empty";
        for (const auto& [ch, v] : velocities)
            if (v.size() >= 4)
                EXPECT_GT(*std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end()), 10)
                    << "channel " << ch << " has no accents";
    }
}

TEST(StyleFiles, PartsDoWhatTheirButtonsPromise) {
    // Read each distinct file once: what its parts hold, by channel.
    std::set<std::string> seen;
    for (const Row& r : CatalogueRows()) {
        if (!seen.insert(r.file).second)
            continue;
        SCOPED_TRACE(r.name + " (" + r.file + ")");
        const Smf smf = ReadSmf(ReadBytes(StylePath(r.file)));
        ASSERT_EQ(smf.error, "");
        const std::uint32_t passEnd = smf.trackEnds.empty() ? 0 : smf.trackEnds.back();
        const std::uint32_t beat = static_cast<std::uint32_t>(r.ppqn);
        std::map<int, std::vector<SmfEvent>> ons;
        for (const SmfEvent& e : smf.events)
            if (IsNoteOn(e))
                ons[Channel(e)].push_back(e);

        // The variation is not the standard groove again.
        auto pattern = [&ons](int ch) {
            std::set<std::pair<std::uint32_t, int>> p;
            for (const SmfEvent& e : ons[ch])
                p.insert({e.tick, e.d1});
            return p;
        };
        EXPECT_NE(pattern(0), pattern(1));

        // The ending lands with an accented hit and then rests for at least a beat.
        ASSERT_FALSE(ons[6].empty());
        const std::uint32_t last = ons[6].back().tick;
        EXPECT_LE(last + beat, passEnd) << "the ending never rests";
        int loudestLast = 0;
        for (const SmfEvent& e : ons[6])
            if (e.tick == last)
                loudestLast = std::max<int>(loudestLast, e.d2);
        EXPECT_GE(loudestLast, 100) << "the ending's last hit is not accented";

        // The fill drives into the next pass: accented hits in its last two beats.
        if (!r.metro) {
            bool accentLate = false;
            for (const SmfEvent& e : ons[8])
                accentLate = accentLate || (e.tick + 2 * beat >= passEnd && e.d2 >= 100);
            EXPECT_TRUE(accentLate) << "the fill does not lead back into the groove";
        }
    }
}
