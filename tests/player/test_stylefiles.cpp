// The shipped style files, as the player reads them: every catalogue row's
// file must load and keep the layout the player relies on.
#include "audio/MidiFile.h"
#include "catalogue/FileHelpers.h"
#include "catalogue/StyleDef.h"
#include "catalogue/Utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using bw::audio::MidiEvent;
using bw::audio::MidiFile;

// The file as the player's loader reads it; an empty file on failure.
MidiFile Load(const std::string& path, std::string& why) {
    MidiFile mf;
    bw::audio::MidiError error = bw::audio::MidiError::None;
    bool openFailed = false;
    if (!bw::audio::ReadMidiFilePath(path, mf, error, openFailed))
        why =
            openFailed ? "cannot open " + path : "unreadable, error " + std::to_string(int(error));
    return mf;
}

std::string StylePath(const std::string& catalogueName) {
    std::string name = catalogueName;
    name.replace(name.rfind(".mid"), 4, ".wsty");
    return ToUtf8(AppFilePath(FromUtf8("styles/" + name)));
}

bool IsChannel(const MidiEvent& e, int kind) {
    return e.kind == MidiEvent::Channel && (e.status & 0xF0) == kind;
}
bool IsNoteOn(const MidiEvent& e) {
    return IsChannel(e, 0x90) && e.data2 > 0;
}
bool IsNoteOff(const MidiEvent& e) {
    return IsChannel(e, 0x80) || (IsChannel(e, 0x90) && e.data2 == 0);
}
int Channel(const MidiEvent& e) {
    return e.status & 0x0F;
}

const std::set<int> PartChannels{0, 1, 4, 6, 8, 10};

struct Row {
    std::string name, file, timeSig;
    int numerator = 0, tempo = 0, ppqn = 0;
    bool metro = false;
};

// The built-in rows, read from banks 0..11 only: other tests keep fixtures in bank 15.
std::vector<Row> CatalogueRows() {
    LoadStyleDefs();
    std::vector<Row> rows;
    for (int b = 0; b < 12; ++b)
        for (const StyleDef& d : StyleDefs[b]) {
            Row r;
            r.file = ToUtf8(CellView(d.filename));
            if (r.file.empty()) continue;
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

} // namespace

TEST(StyleFiles, EveryCatalogueRowHasAFileInThePlayersLayout) {
    const std::vector<Row> rows = CatalogueRows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(BuiltInStyleCount));
    std::map<std::string, std::set<int>> tempiByFile;
    for (const Row& r : rows)
        tempiByFile[r.file].insert(r.tempo);

    for (const Row& r : rows) {
        SCOPED_TRACE(r.name + " (" + r.file + ")");
        std::string why;
        const MidiFile smf = Load(StylePath(r.file), why);
        ASSERT_EQ(why, "");
        EXPECT_EQ(smf.format, 0);
        // The division counts quarter notes, as the tempo does; a meter
        // counted in eighths has two counted beats of ppqn ticks a quarter.
        const bool eighths = r.timeSig.substr(r.timeSig.find('/')) == "/8";
        EXPECT_EQ(smf.ppqn, std::uint32_t(eighths ? 2 * r.ppqn : r.ppqn))
            << "ticks per quarter note in " << r.timeSig;

        // Meter: the first time signature sits at tick 0 and counts the beats of a pass.
        ASSERT_FALSE(smf.timeSigs.empty());
        EXPECT_EQ(smf.timeSigs[0].tick, 0u);
        const int beats = std::atoi(smf.timeSigs[0].text.c_str());
        ASSERT_GT(beats, 0);
        EXPECT_EQ(beats % r.numerator, 0) << "a pass of " << beats << " beats in " << r.timeSig;
        const std::uint32_t passEnd = static_cast<std::uint32_t>(beats * r.ppqn);
        EXPECT_EQ(smf.length, passEnd) << "the end of track must close the pass exactly";

        // Tempo and kit at tick 0, the part channels silenced before any note.
        bool tempoSeen = false, kitSeen = false;
        std::set<int> silenced;
        std::map<int, std::vector<int>> velocities;
        std::map<std::pair<int, int>, std::uint32_t> sounding; // (channel, key) -> on tick
        for (const MidiEvent& e : smf.events) {
            if (e.kind == MidiEvent::Tempo && e.tick == 0) {
                const double bpm = 60e6 / e.tempo;
                EXPECT_TRUE(tempiByFile[r.file].count(static_cast<int>(std::lround(bpm))))
                    << "tempo " << bpm;
                tempoSeen = true;
            }
            if (IsChannel(e, 0xC0) && Channel(e) == 0 && e.tick == 0) kitSeen = true;
            if (IsChannel(e, 0xB0) && e.data1 == 7 && e.data2 == 0 && e.tick == 0)
                silenced.insert(Channel(e));
            if (IsChannel(e, 0x90) || IsChannel(e, 0x80)) {
                const int ch = Channel(e);
                EXPECT_NE(ch, 9) << "notes on the drum channel sound whatever part is chosen";
                EXPECT_TRUE(PartChannels.count(ch)) << "channel " << ch << " is no part";
                EXPECT_TRUE(kitSeen) << "a note before the kit program change";
                EXPECT_TRUE(silenced.count(ch)) << "channel " << ch << " sounds on its own";
                EXPECT_LT(e.tick, passEnd) << "a note event at or after the end of the pass";
                const auto key = std::make_pair(ch, int(e.data1));
                if (IsNoteOn(e)) {
                    EXPECT_FALSE(sounding.count(key))
                        << "key " << int(e.data1) << " struck twice unreleased";
                    sounding[key] = e.tick;
                    velocities[ch].push_back(e.data2);
                } else if (IsNoteOff(e)) {
                    EXPECT_TRUE(sounding.count(key))
                        << "note-off without note-on, key " << int(e.data1);
                    sounding.erase(key);
                }
            }
        }
        EXPECT_TRUE(tempoSeen);
        EXPECT_TRUE(kitSeen);
        EXPECT_TRUE(sounding.empty()) << "notes still held at the end of the pass";

        // Standard, variation, intro, ending, fill and the percussion layer all
        // play something, and no part is a flat grid of equal hits.
        for (int ch : {0, 1, 4, 6, 8, 10})
            EXPECT_FALSE(velocities[ch].empty()) << "channel " << ch << " is empty";
        // The fill holds only its breaks, which may be strokes all accented
        // (punk's four on four); its accents are checked below. The
        // percussion layer's velocities are scaled by its level, so accents
        // are counted against the part's loudest stroke brought to 127.
        for (const auto& [ch, v] : velocities) {
            if (ch != 8 && v.size() >= 4) {
                const int most = *std::max_element(v.begin(), v.end());
                EXPECT_GT((most - *std::min_element(v.begin(), v.end())) * 127.0 / most, 10.0)
                    << "channel " << ch << " has no accents";
            }
        }
    }
}

TEST(StyleFiles, PartsDoWhatTheirButtonsPromise) {
    // Read each distinct file once: what its parts hold, by channel.
    std::set<std::string> seen;
    for (const Row& r : CatalogueRows()) {
        if (!seen.insert(r.file).second) continue;
        SCOPED_TRACE(r.name + " (" + r.file + ")");
        std::string why;
        const MidiFile smf = Load(StylePath(r.file), why);
        ASSERT_EQ(why, "");
        const std::uint32_t passEnd = smf.length;
        const std::uint32_t beat = static_cast<std::uint32_t>(r.ppqn);
        std::map<int, std::vector<MidiEvent>> ons;
        for (const MidiEvent& e : smf.events)
            if (IsNoteOn(e)) ons[Channel(e)].push_back(e);

        // The variation is not the standard groove again: other hits, or the
        // same hits accented otherwise (an odd-meter metronome's other grouping).
        auto pattern = [&ons](int ch) {
            std::set<std::tuple<std::uint32_t, int, bool>> p;
            for (const MidiEvent& e : ons[ch])
                p.insert({e.tick, e.data1, e.data2 >= 100});
            return p;
        };
        EXPECT_NE(pattern(0), pattern(1));

        // The ending lands with an accented hit, at the latest on the "&" of
        // the last beat (a stop on the clave's last stroke), and then rests.
        ASSERT_FALSE(ons[6].empty());
        const std::uint32_t last = ons[6].back().tick;
        EXPECT_LE(last + beat / 2, passEnd) << "the ending never rests";
        int loudestLast = 0;
        for (const MidiEvent& e : ons[6])
            if (e.tick == last) loudestLast = std::max<int>(loudestLast, e.data2);
        EXPECT_GE(loudestLast, 100) << "the ending's last hit is not accented";

        // The fill drives into the next pass: accented hits in its last two
        // beats. Up to the fill's first stroke after the half (or in the
        // pass), the part it leaves plays them: the standard, at least.
        if (!r.metro) {
            const std::uint32_t beats = passEnd / beat;
            const std::uint32_t from =
                beats >= 2 * static_cast<std::uint32_t>(r.numerator) ? passEnd / 2 : 0;
            std::uint32_t breakAt = passEnd;
            for (const MidiEvent& e : ons[8])
                if (e.tick >= from) breakAt = std::min(breakAt, e.tick);
            bool accentLate = false;
            for (int ch : {0, 8})
                for (const MidiEvent& e : ons[ch])
                    accentLate = accentLate || (e.tick + 2 * beat >= passEnd && e.data2 >= 100 &&
                                                (ch == 8 || e.tick < breakAt));
            EXPECT_TRUE(accentLate) << "the fill does not lead back into the groove";
        }
    }
}
