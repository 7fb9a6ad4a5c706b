/*
 * Tests the global style table StyleDefs, a grid of banks by slots. Its entries hold fixed-size
 * UTF-16 text cells plus numeric fields. The table is filled from comma-separated rows: name,
 * file, time signature, bank, slot, tempo, ppqn and metronome flag, with any later fields ignored.
 * Every table test first clears and then reloads the table, so changes made by ParseStyleRow in
 * one test do not reach the next.
 */
#include "catalogue/StyleDef.h"
#include "catalogue/Utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

class StyleTable : public testing::Test {
protected:
    // Clearing first sets every slot to its defaults, so the load leaves only the built-in rows
    // filled.
    void SetUp() override {
        ClearStyleDefs();
        LoadStyleDefs();
    }
};

std::u16string NameOf(int b, int s) {
    return ReadCell(StyleDefs[b][s].Name);
}

// Text cells are compared only up to their first zero, and the numeric fields in full. This shows
// that a rejected row left an entry as it was.
bool SameEntry(const StyleDef& a, const StyleDef& b) {
    return CellView(a.Name) == CellView(b.Name) && CellView(a.time_sig) == CellView(b.time_sig) &&
           CellView(a.notes) == CellView(b.notes) && CellView(a.filename) == CellView(b.filename) &&
           a.bank == b.bank && a.loc == b.loc && a.tempo == b.tempo && a.ppqn == b.ppqn &&
           a.isMetro == b.isMetro;
}

} // namespace

// A cell holds 256 units. A write stores at most 255 units and then a zero. After "ab" is written
// over 255 'a's, cell[2] is the zero and cell[3] is still 'a'.
TEST(TextCell, WritesAtMost255UnitsThenZeroAndReadsToFirstZero) {
    TextCell cell;
    cell.fill(u'x');
    EXPECT_EQ(CellView(cell).size(), 256u) << "a cell with no zero reads all 256 units";

    WriteCell(cell, std::u16string(300, u'a'));
    EXPECT_EQ(cell[255], u'\0');
    EXPECT_EQ(ReadCell(cell), std::u16string(255, u'a'));

    WriteCell(cell, u"ab");
    EXPECT_EQ(ReadCell(cell), u"ab");
    EXPECT_EQ(cell[3], u'a') << "what lies behind the zero is left alone";

    WriteCell(cell, u"");
    EXPECT_EQ(ReadCell(cell), u"");
}

// Every entry carries its own bank and slot, even when empty. An entry with no file name must hold
// the defaults "empty", 4/4, 120, 480 and no metronome. Bank 0 holds 22 styles, so its slot 22 is
// the first empty one.
TEST_F(StyleTable, Holds257StylesAndClearedEntriesElsewhere) {
    int filled = 0;
    for (int b = 0; b < StyleBankCount; ++b) {
        for (int s = 0; s < StyleSlotCount; ++s) {
            const StyleDef& d = StyleDefs[b][s];
            SCOPED_TRACE(testing::Message() << "bank " << b << " slot " << s);
            EXPECT_EQ(d.bank, b);
            EXPECT_EQ(d.loc, s);
            if (!CellView(d.filename).empty()) {
                ++filled;
                continue;
            }
            EXPECT_EQ(CellView(d.Name), u"empty");
            EXPECT_EQ(CellView(d.time_sig), u"4/4");
            EXPECT_EQ(d.tempo, 120u);
            EXPECT_EQ(d.ppqn, 480u);
            EXPECT_FALSE(d.isMetro);
        }
    }
    EXPECT_EQ(filled, BuiltInStyleCount);
    EXPECT_EQ(NameOf(12, 0), u"empty");
    EXPECT_EQ(NameOf(0, 22), u"empty");
}

// Start-up reads the first style's kits before the table is loaded: the file
// it finds from the built-in rows alone is the one the table gets, slot by
// slot (empty where the table has none).
TEST_F(StyleTable, TheBuiltInFileOfASlotIsTheTablesFile) {
    // Every slot is checked, full or empty. A bank or slot out of range gives an empty name
    // instead of failing.
    for (int b = 0; b < StyleBankCount; ++b)
        for (int s = 0; s < StyleSlotCount; ++s)
            EXPECT_EQ(BuiltInStyleFile(b, s), ReadCell(StyleDefs[b][s].filename))
                << "bank " << b << " slot " << s;
    EXPECT_EQ(BuiltInStyleFile(-1, 0), u"");
    EXPECT_EQ(BuiltInStyleFile(0, StyleSlotCount), u"");
}

// The row puts a 200-unit name into bank 13, slot 1. Clearing must zero the whole cell, not only
// write "empty" and one zero; otherwise units 6 to 199 of the old name would remain.
TEST_F(StyleTable, ClearingRewritesWholeCells) {
    ASSERT_TRUE(ParseStyleRow(std::u16string(200, u'n') + u",long_name.mid,12/8,13,1,99,96,1"));
    ClearStyleDefs();
    const StyleDef& d = StyleDefs[13][1];
    const auto zerosFrom = [](const TextCell& cell, std::size_t from) {
        return std::all_of(cell.begin() + static_cast<std::ptrdiff_t>(from), cell.end(),
                           [](char16_t c) { return c == 0; });
    };
    EXPECT_EQ(CellView(d.Name), u"empty");
    EXPECT_TRUE(zerosFrom(d.Name, 5)) << "no rest of the old name behind the zero";
    EXPECT_TRUE(zerosFrom(d.time_sig, 3));
    EXPECT_TRUE(zerosFrom(d.filename, 0));
    EXPECT_EQ(d.tempo, 120u);
    EXPECT_EQ(d.ppqn, 480u);
    EXPECT_FALSE(d.isMetro);
    // Clearing empties the built-in entries as well, until the next load.
    EXPECT_EQ(CellView(StyleDefs[11][23].Name), u"empty") << "the built-in styles are cleared too";
}

TEST_F(StyleTable, SampleEntriesCarryTheirRowValues) {
    const StyleDef& tam = StyleDefs[11][23];
    EXPECT_EQ(CellView(tam.Name), u"Tamurriata Black");
    EXPECT_EQ(CellView(tam.filename), u"045_tammuriata.mid");
    EXPECT_EQ(tam.tempo, 120u);
    EXPECT_EQ(tam.ppqn, 384u);

    const StyleDef& gua = StyleDefs[11][25];
    EXPECT_EQ(CellView(gua.Name), u"Guaguanc\u00f2");
    EXPECT_EQ(gua.tempo, 110u);
    EXPECT_EQ(gua.ppqn, 120u);

    const StyleDef& m = StyleDefs[0][12];
    EXPECT_EQ(CellView(m.Name), u"Metr. Comp 12/8");
    EXPECT_EQ(CellView(m.time_sig), u"12/8");
    EXPECT_EQ(m.ppqn, 96u);
    EXPECT_TRUE(m.isMetro);

    EXPECT_EQ(CellView(StyleDefs[4][7].Name), u"Salsa");
    EXPECT_EQ(StyleDefs[4][7].ppqn, 1920u);
    EXPECT_EQ(CellView(StyleDefs[3][0].time_sig), u"8/4");
    EXPECT_EQ(CellView(StyleDefs[9][14].Name), u"Sergy & Rossini");
}

// Trailing blanks are kept as part of the name. Exactly 12 names in the table end in a blank.
TEST_F(StyleTable, NamesKeepTrailingBlanksAndNonAsciiLetters) {
    const struct {
        int bank, slot;
        const char16_t* name;
    } cases[] = {
        {2, 2, u"Rock Shuffle "},      {2, 3, u"Rock and Roll "},
        {2, 4, u"Hard Rock "},         {2, 5, u"Latin Rock Mix "},
        {7, 2, u"Tango Standard "},    {7, 3, u"Waltz 6/4 "},
        {8, 2, u"Country Shuffle 1 "}, {8, 3, u"Country Shuffle 2 "},
        {8, 4, u"Slow Riding "},       {8, 5, u"All Country style "},
        {8, 6, u"Folk Pop "},          {8, 7, u"Country Swing "},
        {11, 17, u"Forr\u00f2"},       {11, 24, u"Forr\u00f2 Brazilian"},
        {11, 25, u"Guaguanc\u00f2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NameOf(c.bank, c.slot), c.name);

    int trailing = 0;
    for (const auto& bank : StyleDefs)
        for (const auto& d : bank)
            if (!CellView(d.Name).empty() && CellView(d.Name).back() == u' ') ++trailing;
    EXPECT_EQ(trailing, 12);
}

TEST_F(StyleTable, BankSizesAndMetronomesFollowTheCatalogue) {
    // These sizes add up to 257: 22+18+20+17+38+13+19+15+14+23+30+28, with banks 12 to 15 empty.
    // Only bank 0's filled slots are metronomes.
    const int sizes[StyleBankCount] = {22, 18, 20, 17, 38, 13, 19, 15, 14, 23, 30, 28, 0, 0, 0, 0};
    for (int b = 0; b < StyleBankCount; ++b) {
        SCOPED_TRACE(testing::Message() << "bank " << b);
        for (int s = 0; s < StyleSlotCount; ++s) {
            const StyleDef& d = StyleDefs[b][s];
            EXPECT_EQ(!CellView(d.filename).empty(), s < sizes[b]) << "slot " << s;
            EXPECT_EQ(d.isMetro, b == 0 && s < sizes[b]) << "slot " << s;
        }
    }
}

TEST_F(StyleTable, RowCellsHoldOnlyTheBuiltInRows) {
    // A stale row planted at index 1000 must be gone afterwards, which shows that filling rewrites
    // every row cell, not only the built-in ones.
    StyleRows[1000] = u"stale";
    FillStyleRows();
    const auto filled = std::count_if(StyleRows.begin(), StyleRows.end(),
                                      [](const std::u16string& r) { return !r.empty(); });
    EXPECT_EQ(filled, BuiltInStyleCount);
    EXPECT_TRUE(StyleRows[1000].empty());
    EXPECT_NE(
        std::find(StyleRows.begin(), StyleRows.end(), u"Hard Rock ,hardrock.mid,4/4,2,4,112,480,0"),
        StyleRows.end());
}

// Each row must be rejected whole, with bank 12, slot 5 unchanged after every attempt. Numbers
// must be plain decimal digits. 268 is 12 plus 256, so cutting it to 8 bits would land in bank 12.
// 4294967296 is one past the largest tempo, 4294967295, which the next test accepts.
TEST_F(StyleTable, MalformedRowsChangeNothing) {
    const char16_t* rows[] = {
        u"",
        u"Short,a.mid,4/4,12,5,99,96",    // seven fields
        u"Bank,a.mid,4/4,16,5,99,96,0",   // bank out of range
        u"Slot,a.mid,4/4,12,64,99,96,0",  // slot out of range
        u"Neg,a.mid,4/4,-1,5,99,96,0",    // sign
        u"Plus,a.mid,4/4,+1,5,99,96,0",   //
        u"Blank,a.mid,4/4, 1,5,99,96,0",  // a blank is not a digit
        u"Hex,a.mid,4/4,12,5,0x10,96,0",  //
        u"Frac,a.mid,4/4,12,5,99.5,96,0", //
        u"Empty,a.mid,4/4,12,5,,96,0",    //
        u"Huge,a.mid,4/4,12,5,4294967296,96,0",
        u"Flag,a.mid,4/4,12,5,99,96,2",    // flag other than 0/1
        u"Flag,a.mid,4/4,12,5,99,96,true", //
        u"Flag,a.mid,4/4,12,5,99,96, 1",   //
        u"Big,a.mid,4/4,268,5,99,96,0",    // would wrap to bank 12 in 8 bits
    };
    const StyleDef before = StyleDefs[12][5];
    for (const char16_t* row : rows) {
        EXPECT_FALSE(ParseStyleRow(row)) << "row accepted: " << ToUtf8(row);
        EXPECT_TRUE(SameEntry(StyleDefs[12][5], before));
    }
    // Nothing else moved either: the loaded table is still intact.
    EXPECT_EQ(CellView(StyleDefs[12][4].Name), u"empty");
    EXPECT_EQ(CellView(StyleDefs[11][23].Name), u"Tamurriata Black");
}

TEST_F(StyleTable, WellFormedRowLandsAtItsOwnBankAndSlot) {
    // Blanks around the name are kept, the fields after the eighth are ignored, and bank 12, slot
    // 63 is the last valid place.
    EXPECT_TRUE(ParseStyleRow(u" Odd ,odd.mid,7/8,12,63,4294967295,96,1,ignored,too"));
    const StyleDef& d = StyleDefs[12][63];
    EXPECT_EQ(CellView(d.Name), u" Odd ");
    EXPECT_EQ(CellView(d.filename), u"odd.mid");
    EXPECT_EQ(CellView(d.time_sig), u"7/8");
    EXPECT_EQ(d.bank, 12);
    EXPECT_EQ(d.loc, 63);
    EXPECT_EQ(d.tempo, 4294967295u);
    EXPECT_EQ(d.ppqn, 96u);
    EXPECT_TRUE(d.isMetro);

    // A later row for the same place wins; an over-long name is cut to 255 units.
    const std::u16string longName(300, u'n');
    // A later row for the same place replaces every field. A 300-unit name is stored as its first
    // 255 units.
    EXPECT_TRUE(ParseStyleRow(longName + u",b.mid,3/4,12,63,80,480,0"));
    EXPECT_EQ(ReadCell(d.Name), std::u16string(255, u'n'));
    EXPECT_EQ(CellView(d.filename), u"b.mid");
    EXPECT_FALSE(d.isMetro);
}
