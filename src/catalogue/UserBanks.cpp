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
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

std::array<std::array<UserDef, UserSlotCount>, UserBankCount> UserBanks{};

namespace {

// Banks whose file is there but could not be read or kept aside at start:
// the file may hold the user's entries, so it is never written over.
std::array<bool, UserBankCount> bankFileKept{};

// Each bank's image as this program last read it from its file or wrote it
// there: an entry that differs from it is one the user changed here since.
std::array<std::vector<std::uint8_t>, UserBankCount> lastKnownImage;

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

// Holds the lock that one save of a bank file takes on the data folder, so
// that another instance's save never falls between reading the file and
// writing it back. Saves are short: a lock held longer than a few seconds
// is not waited for.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder)
        : fd_(::open(folder.empty() ? "." : folder.c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)) {
        if (fd_ < 0) return;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            // A file system without locks (some network ones): the re-read
            // before the write still keeps what was there.
            if (errno != EWOULDBLOCK) {
                held_ = true;
                return;
            }
            if (std::chrono::steady_clock::now() > giveUp) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        held_ = true;
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_); // lets the lock go
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

bool SameRecord(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int slot) {
    return std::equal(a.begin() + slot * UserDefSize, a.begin() + (slot + 1) * UserDefSize,
                      b.begin() + slot * UserDefSize);
}

void SetBankImage(int bank, const std::vector<std::uint8_t>& image) {
    for (int slot = 0; slot < UserSlotCount; ++slot)
        UserBanks[bank][slot] = DecodeUserDef(std::span<const std::uint8_t, UserDefSize>(
            image.data() + slot * UserDefSize, UserDefSize));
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
    lastKnownImage[Bank] = BankImage(Bank);
    const std::filesystem::path file = PathOf(UserBankFile[Bank]);
    int error = 0;
    const auto read = ReadRegularFile(file, UserBankSize, &error);
    if (!read) {
        if (error == ENOENT) return; // no file yet: the cleared bank
        // Not readable (no permission, a folder or a pipe in its place, a
        // read error) is not damaged: the file stays where it is.
        LogPair(u"user bank file unreadable", UserBankFile[Bank]);
        bankFileKept[Bank] = true;
        ShowMessage(MsgBankUnreadable + u"\r\n" + PathForDisplay(UserBankFile[Bank]));
        return;
    }
    // The file's bytes replace the bank's image from its start, so a short
    // file fills what it holds and the cleared entries keep the rest.
    std::vector<std::uint8_t> image = BankImage(Bank);
    std::copy(read->begin(), read->end(), image.begin());
    SetBankImage(Bank, image);
    lastKnownImage[Bank] = image;
    if (read->size() == UserBankSize) return;
    LogPair(u"user bank file damaged", UserBankFile[Bank]);
    if (const auto backup = KeepAsDamaged(file)) {
        ShowMessage(MsgBankDamaged + u"\r\n" + PathForDisplay(PathFromSystem(backup->native())));
    } else {
        bankFileKept[Bank] = true;
        ShowMessage(MsgBankUnreadable + u"\r\n" + PathForDisplay(UserBankFile[Bank]));
    }
}

void SaveUserBank(int Bank) {
    if (!ValidBank(Bank)) return;
    const std::vector<std::uint8_t> image = BankImage(Bank);
    if (bankFileKept[Bank]) {
        ShowMessage(u"ERROR :Cannot save users");
        return;
    }
    // A bank never loaded counts as changed in every entry.
    const bool known = lastKnownImage[Bank].size() == UserBankSize;
    // Another instance on the same data folder, or a file put back from a
    // backup, may have changed the file since it was read: under the lock,
    // the file is read again and only the entries changed here are written
    // into it, so nobody's entries are lost and nothing stale is written.
    const std::filesystem::path file = PathOf(UserBankFile[Bank]);
    std::vector<std::uint8_t> merged = image;
    bool changedOutside = false;
    std::optional<std::u16string> damagedBackup;
    {
        const FolderLock lock(file.parent_path());
        if (!lock.held()) {
            ShowMessage(u"ERROR :Cannot save users");
            return;
        }
        int error = 0;
        const auto onDisk = ReadRegularFile(file, UserBankSize, &error);
        if (!onDisk && error != ENOENT) {
            // Something is there that cannot be read: never written over.
            ShowMessage(u"ERROR :Cannot save users");
            return;
        }
        if (onDisk && onDisk->size() == UserBankSize) {
            merged = *onDisk;
            for (int slot = 0; slot < UserSlotCount; ++slot)
                if (!known || !SameRecord(image, lastKnownImage[Bank], slot))
                    std::copy_n(image.begin() + slot * UserDefSize, UserDefSize,
                                merged.begin() + slot * UserDefSize);
            changedOutside = merged != image;
        } else if (onDisk) {
            // Cut short since it was read: kept aside like a short file at
            // start, and this program's bank is written in its place.
            const auto backup = KeepAsDamaged(file);
            if (!backup) {
                ShowMessage(u"ERROR :Cannot save users");
                return;
            }
            damagedBackup = PathForDisplay(PathFromSystem(backup->native()));
        }
        if (!WriteFileSafely(file, merged)) {
            ShowMessage(u"ERROR :Cannot save users");
            return;
        }
    }
    lastKnownImage[Bank] = merged;
    if (damagedBackup) ShowMessage(MsgBankDamaged + u"\r\n" + *damagedBackup);
    if (changedOutside) {
        SetBankImage(Bank, merged);
        ShowMessage(MsgBankChangedOnDisk + u"\r\n" + PathForDisplay(UserBankFile[Bank]));
    }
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
    for (auto& image : lastKnownImage)
        image.clear();
}
