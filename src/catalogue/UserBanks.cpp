#include "catalogue/UserBanks.h"

#include "catalogue/DataFolder.h"
#include "catalogue/Logging.h"
#include "catalogue/Messages.h"
#include "catalogue/SafeFile.h"
#include "catalogue/UnitLang.h"
#include "catalogue/Utf.h"
#include "files/RegularFile.h"
#include "state/PlayState.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

std::array<std::array<UserDef, UserSlotCount>, UserBankCount> UserBanks{};

namespace {

// Banks whose file is there but could not be read or kept aside at start:
// the file may hold the user's entries, so it is never written over.
std::array<bool, UserBankCount> bankFileKept{};

bool ValidBank(int bank) {
    return bank >= 0 && bank < UserBankCount;
}

void PutCell(std::uint8_t* out, const TextCell& cell) {
    for (std::size_t i = 0; i < cell.size(); ++i) {
        out[2 * i] = static_cast<std::uint8_t>(cell[i] & 0xFF);
        out[2 * i + 1] = static_cast<std::uint8_t>(cell[i] >> 8);
    }
}

void GetCell(const std::uint8_t* in, TextCell& cell) {
    for (std::size_t i = 0; i < cell.size(); ++i)
        cell[i] = static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8));
}

std::vector<std::uint8_t> BankImage(int bank) {
    std::vector<std::uint8_t> bytes(UserBankSize);
    for (int slot = 0; slot < UserSlotCount; ++slot)
        EncodeUserDef(UserBanks[bank][slot], std::span<std::uint8_t, UserDefSize>(
                                                 bytes.data() + slot * UserDefSize, UserDefSize));
    return bytes;
}

} // namespace

void EncodeUserDef(const UserDef& entry, std::span<std::uint8_t, UserDefSize> out) {
    std::uint8_t* p = out.data();
    PutCell(p, entry.Name);
    p[512] = entry.bank;
    p[513] = entry.loc;
    std::copy(entry.reserved.begin(), entry.reserved.end(), p + 514);
    for (int i = 0; i < 4; ++i)
        p[516 + i] = static_cast<std::uint8_t>(entry.tempo >> (8 * i));
    p[520] = entry.patch;
    std::copy(entry.d_part_off.begin(), entry.d_part_off.end(), p + 521);
    p[529] = entry.unusedbyte1;
    p[530] = entry.unusedbyte2;
    std::copy(entry.unusedbytearray.begin(), entry.unusedbytearray.end(), p + 531);
    PutCell(p + 540, entry.extrafilestring);
}

UserDef DecodeUserDef(std::span<const std::uint8_t, UserDefSize> in) {
    const std::uint8_t* p = in.data();
    UserDef entry{};
    GetCell(p, entry.Name);
    entry.bank = p[512];
    entry.loc = p[513];
    std::copy_n(p + 514, entry.reserved.size(), entry.reserved.begin());
    entry.tempo = 0;
    for (int i = 0; i < 4; ++i)
        entry.tempo |= static_cast<std::uint32_t>(p[516 + i]) << (8 * i);
    entry.patch = p[520];
    std::copy_n(p + 521, entry.d_part_off.size(), entry.d_part_off.begin());
    entry.unusedbyte1 = p[529];
    entry.unusedbyte2 = p[530];
    std::copy_n(p + 531, entry.unusedbytearray.size(), entry.unusedbytearray.begin());
    GetCell(p + 540, entry.extrafilestring);
    return entry;
}

void ClearUserBank(int Bank) {
    if (!ValidBank(Bank)) return;
    for (UserDef& entry : UserBanks[Bank]) {
        entry.Name.fill(0); // the whole cell, not only the text's end
        WriteCell(entry.Name, u"User empty");
        entry.bank = 255;
        entry.loc = 255;
        entry.tempo = 120;
        entry.patch = 255;
    }
}

void LoadUserBank(int Bank) {
    if (!ValidBank(Bank)) return;
    bankFileKept[Bank] = false;
    const std::filesystem::path file = PathOf(UserBankFile[Bank]);
    int error = 0;
    const auto read = ReadRegularFile(file, UserBankSize, &error);
    if (!read) {
        if (error == ENOENT) return; // no file yet: the cleared bank
        // Not readable (no permission, a folder or a pipe in its place, a
        // read error) is not damaged: the file stays where it is.
        LogPair(u"user bank file unreadable", UserBankFile[Bank]);
        bankFileKept[Bank] = true;
        ShowMessage(MsgBankUnreadable + u"\r\n" + UserBankFile[Bank]);
        return;
    }
    // The file's bytes replace the bank's image from its start, so a short
    // file fills what it holds and the cleared entries keep the rest.
    std::vector<std::uint8_t> image = BankImage(Bank);
    std::copy(read->begin(), read->end(), image.begin());
    for (int slot = 0; slot < UserSlotCount; ++slot)
        UserBanks[Bank][slot] = DecodeUserDef(std::span<const std::uint8_t, UserDefSize>(
            image.data() + slot * UserDefSize, UserDefSize));
    if (read->size() == UserBankSize) return;
    LogPair(u"user bank file damaged", UserBankFile[Bank]);
    if (const auto backup = KeepAsDamaged(file)) {
        ShowMessage(MsgBankDamaged + u"\r\n" + FromUtf8(backup->string()));
    } else {
        bankFileKept[Bank] = true;
        ShowMessage(MsgBankUnreadable + u"\r\n" + UserBankFile[Bank]);
    }
}

void SaveUserBank(int Bank) {
    if (!ValidBank(Bank)) return;
    const std::vector<std::uint8_t> image = BankImage(Bank);
    if (bankFileKept[Bank] || !WriteFileSafely(PathOf(UserBankFile[Bank]), image))
        ShowMessage(u"ERROR :Cannot save users");
}

void SaveToUserBank(int Bank, int Slot) {
    const std::int32_t bank = CurBank.load();
    const std::int32_t loc = CurLoc.load();
    if (!ValidBank(Bank) || Slot < 0 || Slot >= UserSlotCount || bank < 0 ||
        bank >= StyleBankCount || loc < 0 || loc >= StyleSlotCount)
        return;
    StyleName.set(ReadCell(StyleDefs[bank][loc].Name));
    UserDef& entry = UserBanks[Bank][Slot];
    WriteCell(entry.Name, StyleName.get());
    entry.bank = static_cast<std::uint8_t>(bank);
    entry.loc = static_cast<std::uint8_t>(loc);
    entry.tempo = Tempo.load();
    for (int i = 0; i < GroupCount; ++i)
        entry.d_part_off[i] = GroupMute[i].load() ? 1 : 0;
    WriteCell(entry.extrafilestring, ExtraFile.get());
    SaveUserBank(Bank);
}

void RenameUserEntry(int Bank, int Slot, std::u16string_view name) {
    if (!ValidBank(Bank) || Slot < 0 || Slot >= UserSlotCount) return;
    WriteCell(UserBanks[Bank][Slot].Name, name);
    SaveUserBank(Bank);
}

void ResetUserBanks() {
    for (auto& bank : UserBanks)
        bank.fill(UserDef{});
    bankFileKept.fill(false);
}
