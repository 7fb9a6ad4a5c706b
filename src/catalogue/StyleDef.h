// The built-in style catalogue: 257 styles in twelve banks, compiled in as
// comma-separated rows and parsed at start into a table of 16 banks by 64
// slots. Filled once on the interface thread before the audio engine exists,
// read-only afterwards (also from the player's pattern-end callback), so it
// needs no lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// A text cell: 256 UTF-16 code units holding a zero-terminated text, the
// form the style table and the user-bank records keep their texts in.
constexpr int TextCellSize = 256;
using TextCell = std::array<char16_t, TextCellSize>;

// Copies at most 255 code units and then one zero; what lies behind the zero
// is left as it was.
void WriteCell(TextCell& cell, std::u16string_view text);
// The code units up to the first zero, or all 256 when there is none.
std::u16string_view CellView(const TextCell& cell);
inline std::u16string ReadCell(const TextCell& cell) {
    return std::u16string(CellView(cell));
}

struct StyleDef {
    TextCell Name;     // as shown to the user
    TextCell time_sig; // "4/4", "12/8", ...
    TextCell notes;    // no row fills it
    TextCell filename; // "xxx.mid"; empty for an empty slot
    std::uint8_t bank;
    std::uint8_t loc;
    std::uint32_t tempo; // default tempo in beats per minute
    std::uint32_t ppqn;  // MIDI ticks per counted beat of the style file
    bool isMetro;
};

constexpr int StyleBankCount = 16;
constexpr int StyleSlotCount = 64;
constexpr int StyleRowCount = 1024;
constexpr int BuiltInStyleCount = 257;

// Indexed [bank][slot]. All zeros until ClearStyleDefs runs.
extern std::array<std::array<StyleDef, StyleSlotCount>, StyleBankCount> StyleDefs;
// The row texts, each cell empty or holding one built-in row.
extern std::array<std::u16string, StyleRowCount> StyleRows;

// Every entry: Name "empty", time_sig "4/4", no file, its own bank and slot,
// tempo 120, ppqn 480, not a metronome. `notes` is left alone.
void ClearStyleDefs();
// Fills the rows and parses them into StyleDefs (through ParseStyleDefs).
void LoadStyleDefs();
// Empties all 1024 row cells, then puts the built-in rows into cells 0..256.
void FillStyleRows();
// FillStyleRows, then parses every non-empty row in index order.
void ParseStyleDefs();

// Any thread, from the built-in rows alone (StyleDefs untouched): the file of
// the built-in style at bank:slot as ParseStyleDefs would set it, empty when
// that slot has none.
std::u16string BuiltInStyleFile(int bank, int slot);

// Parses one row "name,file,time,bank,slot,tempo,ppqn,metro" into its entry
// of StyleDefs. A row with fewer than eight fields, a number field that is
// not a plain decimal integer, a bank outside 0..15, a slot outside 0..63 or
// a metronome flag other than "0"/"1" changes nothing and answers false.
bool ParseStyleRow(std::u16string_view row);
