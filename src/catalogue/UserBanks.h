// The four user banks ("USER 1" to "USER 4"): 128 entries each, every entry
// a built-in style with the user's own name, tempo, mutes and attached file.
// Each bank is kept in its own file as the raw image of its 128 records.
#pragma once

#include "catalogue/StyleDef.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

constexpr int UserBankCount = 4;
constexpr int UserSlotCount = 128;

// One entry, also the file record: 1052 bytes, numbers little-endian, texts
// UTF-16 little-endian.
//   0 Name(512)  512 bank  513 loc  514 reserved(2)  516 tempo(4)  520 patch
//   521 d_part_off(8)  529 unusedbyte1  530 unusedbyte2  531 unusedbytearray(9)
//   540 extrafilestring(512)
// Bytes nothing interprets are kept as read and written back.
struct UserDef {
    TextCell Name;
    std::uint8_t bank; // catalogue bank 0..15; 255 marks an empty entry
    std::uint8_t loc;  // catalogue slot 0..63; 255 in an empty entry
    std::array<std::uint8_t, 2> reserved;
    std::uint32_t tempo;
    std::uint8_t patch; // 255 after clearing; kept, not interpreted
    // Instrument-group mutes in GroupMute order: 0 off, anything else on.
    // Kept as bytes so that whatever a file holds is written back unchanged.
    std::array<std::uint8_t, 8> d_part_off;
    std::uint8_t unusedbyte1;
    std::uint8_t unusedbyte2;
    std::array<std::uint8_t, 9> unusedbytearray;
    TextCell extrafilestring; // attached picture or document; empty for none
};

constexpr std::size_t UserDefSize = 1052;
constexpr std::size_t UserBankSize = UserDefSize * UserSlotCount; // 134656

// Indexed [bank 0..3][slot 0..127]. All zeros until ClearUserBank runs.
// Written on the interface thread only.
extern std::array<std::array<UserDef, UserSlotCount>, UserBankCount> UserBanks;

// An entry that plays a style. Empty are entries marked with bank 255 and
// also those a damaged file left pointing outside the catalogue (bank above
// 15, loc above 63): they must never be played.
inline bool UserEntryUsed(const UserDef& entry) {
    return entry.bank < StyleBankCount && entry.loc < StyleSlotCount;
}

// The tempo range of the tempo controls. A user entry's stored tempo comes
// from a file that may hold anything (0, or four thousand million): it is
// played within this range.
constexpr std::uint32_t MinTempo = 40;
constexpr std::uint32_t MaxTempo = 300;
inline std::uint32_t UserEntryTempo(const UserDef& entry) {
    return std::clamp(entry.tempo, MinTempo, MaxTempo);
}

// The record's file bytes and back.
void EncodeUserDef(const UserDef& entry, std::span<std::uint8_t, UserDefSize> out);
UserDef DecodeUserDef(std::span<const std::uint8_t, UserDefSize> in);

// Interface thread. Every entry: Name "User empty", bank and loc 255, tempo
// 120, patch 255; the entry's other bytes are left as they are.
void ClearUserBank(int Bank);

// Interface thread. Reads the bank's file over the cleared bank: a file
// shorter than a bank fills what it holds (record by record, byte by byte),
// a longer one is read up to the bank's size. A missing file leaves the
// cleared bank without a word. A short file is damaged: it is moved aside
// (KeepAsDamaged, never over an older backup) so that the next save starts
// afresh while the user's data stays recoverable, and MsgBankDamaged says
// where it went. A file that is there but cannot be read (no permission,
// not a regular file, a read error), or a short one that cannot be moved
// aside, is left as it is, MsgBankUnreadable names it, and the bank is not
// saved over it for the rest of the run.
void LoadUserBank(int Bank);

// Interface thread. Writes the bank to its file; on failure, or for a bank
// whose file could not be read at start, shows "ERROR :Cannot save users"
// and the previous file stays as it was. The file is read again first, under
// a lock on the data folder that every instance's save takes: only the
// entries changed here since the file was last read or written replace its
// entries, so a second instance on the same folder, or a file put back from
// a backup meanwhile, loses nothing. When the file held other entries, the
// bank takes them too and MsgBankChangedOnDisk says so.
void SaveUserBank(int Bank);

// Interface thread. Stores the current style and playback state into the
// entry (the catalogue style's name, CurBank, CurLoc, Tempo, GroupMute,
// ExtraFile; names cut to 255 code units) and saves the bank. patch and the
// spare bytes keep their values.
void SaveToUserBank(int Bank, int Slot);

// Interface thread. Gives an entry a new name (cut to 255 code units) and
// saves the bank, as the style-selection window's rename does.
void RenameUserEntry(int Bank, int Slot, std::u16string_view name);

// All four banks back to zeros, as at process start (tests).
void ResetUserBanks();
