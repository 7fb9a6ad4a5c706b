#include "catalogue/DataFolder.h"
#include "catalogue/Messages.h"
#include "catalogue/SafeFile.h"
#include "catalogue/StyleDef.h"
#include "catalogue/UnitLang.h"
#include "catalogue/UserBanks.h"
#include "files/file_fixtures.h"
#include "state/PlayState.h"
#include "test_options_temphome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <grp.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class UserBanksTest : public testing::Test {
protected:
    void SetUp() override {
        SetDefaultLanguage();
        ResetPlayState();
        ClearStyleDefs();
        LoadStyleDefs();
        InitDataFolder();
        ResetUserBanks();
        Start();
    }
    void TearDown() override {
        ResetPlayState();
        ResetUserBanks();
    }
    // What the start-up does with the banks.
    void Start() {
        for (int bank = 0; bank < UserBankCount; ++bank)
            ClearUserBank(bank);
        for (int bank = 0; bank < UserBankCount; ++bank)
            LoadUserBank(bank);
    }
    fs::path BankFile(int bank) const { return PathOf(UserBankFile[bank]); }

    static void ExpectCleared(const UserDef& e) {
        EXPECT_EQ(CellView(e.Name), u"User empty");
        EXPECT_EQ(e.bank, 255);
        EXPECT_EQ(e.loc, 255);
        EXPECT_EQ(e.tempo, 120u);
        EXPECT_EQ(e.patch, 255);
        EXPECT_EQ(e.d_part_off, (std::array<std::uint8_t, 8>{}));
        EXPECT_EQ(CellView(e.extrafilestring), u"");
        EXPECT_FALSE(UserEntryUsed(e));
    }

    // A record with every byte set to something recognisable.
    static std::vector<std::uint8_t> PatternRecord(std::uint8_t seed) {
        std::vector<std::uint8_t> bytes(UserDefSize);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
        return bytes;
    }

    TempHome home;
    RecordingMessages messages;
    ScopedMessageSink sink{&messages};
};

} // namespace

TEST_F(UserBanksTest, NoFilesGiveClearedBanksAndCreateNothing) {
    for (int bank = 0; bank < UserBankCount; ++bank) {
        ExpectCleared(UserBanks[bank][0]);
        ExpectCleared(UserBanks[bank][127]);
        EXPECT_FALSE(fs::exists(BankFile(bank)));
    }
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(UserBanksTest, RecordBytesRoundTripExactly) {
    const std::vector<std::uint8_t> bytes = PatternRecord(3);
    const UserDef e =
        DecodeUserDef(std::span<const std::uint8_t, UserDefSize>(bytes.data(), UserDefSize));
    EXPECT_EQ(e.bank, bytes[512]);
    EXPECT_EQ(e.tempo, bytes[516] | bytes[517] << 8 | bytes[518] << 16 |
                           static_cast<std::uint32_t>(bytes[519]) << 24);
    EXPECT_EQ(e.Name[1], bytes[2] | bytes[3] << 8);
    EXPECT_EQ(e.extrafilestring[0], bytes[540] | bytes[541] << 8);
    std::vector<std::uint8_t> back(UserDefSize);
    EncodeUserDef(e, std::span<std::uint8_t, UserDefSize>(back.data(), UserDefSize));
    EXPECT_EQ(back, bytes);
}

TEST_F(UserBanksTest, SavedEntryLiesAtItsOffsetInTheFile) {
    CurBank = 1;
    CurLoc = 0;
    Tempo = 0x0102A0;
    GroupMute[0] = true;
    GroupMute[7] = true;
    ExtraFile.set(u"/home/u/Pictures/chart.png");
    UserBanks[0][5].patch = 42;
    UserBanks[0][5].unusedbytearray[8] = 9;
    SaveToUserBank(0, 5);

    EXPECT_TRUE(messages.shown.empty());
    const std::u16string styleName = ReadCell(StyleDefs[1][0].Name);
    ASSERT_FALSE(styleName.empty());
    EXPECT_EQ(StyleName.get(), styleName);
    const auto bytes = ReadAllBytes(BankFile(0));
    ASSERT_EQ(bytes.size(), UserBankSize);
    const std::size_t at = 5 * UserDefSize; // 5260..6311
    ASSERT_EQ(at, 5260u);
    EXPECT_EQ(bytes[at], styleName[0] & 0xFF);
    EXPECT_EQ(bytes[at + 1], styleName[0] >> 8);
    EXPECT_EQ(bytes[at + 2 * styleName.size()], 0); // terminating zero
    EXPECT_EQ(bytes[at + 512], 1);                  // bank
    EXPECT_EQ(bytes[at + 513], 0);                  // loc
    EXPECT_EQ(bytes[at + 516], 0xA0);               // tempo, low byte first
    EXPECT_EQ(bytes[at + 517], 0x02);
    EXPECT_EQ(bytes[at + 518], 0x01);
    EXPECT_EQ(bytes[at + 520], 42); // patch kept
    EXPECT_EQ(bytes[at + 521], 1);  // BD muted
    EXPECT_EQ(bytes[at + 522], 0);
    EXPECT_EQ(bytes[at + 528], 1); // spare group 7
    EXPECT_EQ(bytes[at + 539], 9); // spare bytes kept
    EXPECT_EQ(bytes[at + 540], u'/');
    EXPECT_EQ(bytes[at + 542], u'h');
    // The neighbours are cleared entries.
    EXPECT_EQ(bytes[at - UserDefSize + 512], 255);
    EXPECT_EQ(bytes[at + UserDefSize + 512], 255);

    ResetUserBanks();
    Start();
    EXPECT_EQ(CellView(UserBanks[0][5].Name), styleName);
    EXPECT_EQ(UserBanks[0][5].tempo, 0x0102A0u);
    EXPECT_TRUE(UserEntryUsed(UserBanks[0][5]));
    EXPECT_EQ(CellView(UserBanks[0][5].extrafilestring), u"/home/u/Pictures/chart.png");
}

TEST_F(UserBanksTest, StoringFromAUserEntryTakesTheCatalogueName) {
    // The current selection is the entry "My groove" of USER 2, which plays
    // catalogue style 2:3 at its own tempo.
    UserDef& current = UserBanks[1][0];
    WriteCell(current.Name, u"My groove");
    current.bank = 2;
    current.loc = 3;
    current.tempo = 97;
    SelectedBank = 256;
    UserSlot = 0;
    CurBank = 2;
    CurLoc = 3;
    Tempo = 97;
    ASSERT_TRUE(UserEntryUsed(current));
    ASSERT_NE(CellView(StyleDefs[2][3].Name), u"My groove");
    SaveToUserBank(1, 1);
    EXPECT_EQ(CellView(UserBanks[1][1].Name), CellView(StyleDefs[2][3].Name));
    EXPECT_EQ(UserBanks[1][1].bank, 2);
    EXPECT_EQ(UserBanks[1][1].loc, 3);
    EXPECT_EQ(UserBanks[1][1].tempo, 97u);
}

TEST_F(UserBanksTest, LongTextsAreCutTo255CodeUnits) {
    const std::u16string longText(300, u'x');
    ExtraFile.set(longText);
    CurBank = 1;
    SaveToUserBank(0, 0);
    EXPECT_EQ(CellView(UserBanks[0][0].extrafilestring), longText.substr(0, 255));
    RenameUserEntry(0, 0, longText);
    EXPECT_EQ(CellView(UserBanks[0][0].Name), longText.substr(0, 255));
    const auto bytes = ReadAllBytes(BankFile(0));
    EXPECT_EQ(bytes[2 * 255], 0);
    EXPECT_EQ(bytes[2 * 255 + 1], 0);
}

TEST_F(UserBanksTest, ShortFileFillsWhatItHoldsAndIsKeptAside) {
    std::vector<std::uint8_t> file = PatternRecord(1);
    const std::vector<std::uint8_t> second = PatternRecord(2);
    file.insert(file.end(), second.begin(), second.begin() + 948); // 2000 bytes
    WriteAllBytes(BankFile(1), file);
    ResetUserBanks();
    Start();

    std::vector<std::uint8_t> slot0(UserDefSize), slot1(UserDefSize);
    EncodeUserDef(UserBanks[1][0], std::span<std::uint8_t, UserDefSize>(slot0.data(), UserDefSize));
    EncodeUserDef(UserBanks[1][1], std::span<std::uint8_t, UserDefSize>(slot1.data(), UserDefSize));
    EXPECT_EQ(slot0, PatternRecord(1));
    EXPECT_TRUE(std::equal(second.begin(), second.begin() + 948, slot1.begin()));
    EXPECT_TRUE(std::all_of(slot1.begin() + 948, slot1.end(), [](auto b) { return b == 0; }));
    ExpectCleared(UserBanks[1][2]);
    ExpectCleared(UserBanks[1][127]);
    EXPECT_EQ(messages.shown, std::vector<std::u16string>{MsgBankDamaged + u"\r\n" +
                                                          UserBankFile[1] + u".damaged"});
    EXPECT_FALSE(fs::exists(BankFile(1)));
    EXPECT_EQ(ReadAllBytes(PathOf(UserBankFile[1] + u".damaged")), file);
}

// Each damaged file is kept under its own name, and the message says which.
TEST_F(UserBanksTest, ASecondDamagedFileKeepsTheFirstBackup) {
    const std::vector<std::uint8_t> first(100, 1), second(200, 2);
    WriteAllBytes(BankFile(0), first);
    ResetUserBanks();
    Start();
    SaveUserBank(0); // a save in between writes a whole bank
    WriteAllBytes(BankFile(0), second);
    ResetUserBanks();
    Start();
    EXPECT_EQ(messages.shown, (std::vector<std::u16string>{
                                  MsgBankDamaged + u"\r\n" + UserBankFile[0] + u".damaged",
                                  MsgBankDamaged + u"\r\n" + UserBankFile[0] + u".damaged2"}));
    EXPECT_EQ(ReadAllBytes(PathOf(UserBankFile[0] + u".damaged")), first);
    EXPECT_EQ(ReadAllBytes(PathOf(UserBankFile[0] + u".damaged2")), second);
}

// A bank file that is there but cannot be read is not damaged: it stays
// where it is, the user is told, and the bank is not saved over it. A pipe
// in its place must not block the start either.
TEST_F(UserBanksTest, AFileThatCannotBeReadIsLeftAloneAndNeverSavedOver) {
    std::optional<WatchedFifo> fifo;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> put;
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a pipe", [&](const fs::path& p) { fifo.emplace(p); }},
        {"a loop of links",
         [](const fs::path& p) {
             fs::create_symlink(p.filename().string() + ".b", p);
             fs::create_symlink(p.filename(), p.string() + ".b");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home.path() / "Documents/Bellwick");
        InitDataFolder();
        const fs::path file = BankFile(2);
        c.put(file);
        const auto type = fs::symlink_status(file).type();
        messages.shown.clear();
        ResetUserBanks();
        Start();
        EXPECT_EQ(messages.shown,
                  std::vector<std::u16string>{MsgBankUnreadable + u"\r\n" + UserBankFile[2]});
        ExpectCleared(UserBanks[2][0]);

        messages.shown.clear();
        CurBank = 1;
        SaveToUserBank(2, 0);
        SaveToUserBank(1, 0); // the other banks save as usual
        EXPECT_EQ(messages.shown, std::vector<std::u16string>{u"ERROR :Cannot save users"});
        EXPECT_EQ(fs::symlink_status(file).type(), type);
        EXPECT_FALSE(fs::exists(PathOf(UserBankFile[2] + u".damaged")));
        EXPECT_TRUE(fs::is_regular_file(BankFile(1)));
        EXPECT_FALSE(fifo && fifo->readerWaited());
        fifo.reset();
    }
}

// The same with a real "permission denied". Root reads everything, so the
// start runs in a child process that gives up root first.
TEST_F(UserBanksTest, AFileWithoutReadPermissionIsLeftAloneAndNeverSavedOver) {
    const std::vector<std::uint8_t> theirs(UserBankSize, 0x5A);
    WriteAllBytes(BankFile(0), theirs);
    fs::permissions(BankFile(0), fs::perms::none);
    // The folders open to the unprivileged child; the data folder writable,
    // so that nothing but the rule keeps the file from being moved or replaced.
    for (fs::path p = BankFile(0).parent_path(); p != home.path().parent_path();
         p = p.parent_path())
        fs::permissions(p, fs::perms::all);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        RecordingMessages seen;
        ScopedMessageSink childSink(&seen);
        ResetUserBanks();
        Start();
        int failures = 0;
        if (seen.shown !=
            std::vector<std::u16string>{MsgBankUnreadable + u"\r\n" + UserBankFile[0]})
            failures |= 1;
        if (UserEntryUsed(UserBanks[0][0])) failures |= 2;
        seen.shown.clear();
        CurBank = 1;
        SaveToUserBank(0, 3);
        if (seen.shown != std::vector<std::u16string>{u"ERROR :Cannot save users"}) failures |= 4;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: message, 2: bank, 4: save, 100: could not drop root";
    fs::permissions(BankFile(0), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadAllBytes(BankFile(0)), theirs);
    EXPECT_FALSE(fs::exists(PathOf(UserBankFile[0] + u".damaged")));
}

// The file-size limit reached during a save: the message, the previous file
// kept, no temporary left, and the program goes on (a child process with the
// signal's default action, as the program starts).
TEST_F(UserBanksTest, FileSizeLimitDuringASaveIsAnOrdinaryFailure) {
    RenameUserEntry(0, 0, u"Kept");
    const auto saved = ReadAllBytes(BankFile(0));
    messages.shown.clear();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_DFL);
        RecordingMessages seen;
        ScopedMessageSink childSink(&seen);
        rlimit tiny{10000, 10000};
        if (setrlimit(RLIMIT_FSIZE, &tiny) != 0) _exit(100);
        RenameUserEntry(0, 0, u"Lost");
        _exit(seen.shown == std::vector<std::u16string>{u"ERROR :Cannot save users"} ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failure must be shown";
    EXPECT_EQ(ReadAllBytes(BankFile(0)), saved);
    EXPECT_FALSE(TempFileLeft(BankFile(0)));
}

TEST_F(UserBanksTest, LongerFileLoadsOneBankAndTheNextSaveShortensIt) {
    std::vector<std::uint8_t> file(UserBankSize + 100, 0);
    const std::vector<std::uint8_t> record = PatternRecord(5);
    std::copy(record.begin(), record.end(), file.begin() + 127 * UserDefSize);
    WriteAllBytes(BankFile(3), file);
    ResetUserBanks();
    Start();
    EXPECT_EQ(UserBanks[3][127].bank, record[512]);
    EXPECT_EQ(ReadAllBytes(BankFile(3)).size(), UserBankSize + 100);
    EXPECT_FALSE(fs::exists(PathOf(UserBankFile[3] + u".damaged")));
    SaveUserBank(3);
    EXPECT_EQ(ReadAllBytes(BankFile(3)).size(), UserBankSize);
}

TEST_F(UserBanksTest, SavingOneBankTouchesOnlyItsFile) {
    SaveUserBank(0);
    SaveUserBank(1);
    SaveUserBank(3);
    const auto before = fs::last_write_time(BankFile(1));
    fs::last_write_time(BankFile(1), before - std::chrono::hours(1));
    SaveUserBank(2);
    EXPECT_TRUE(fs::exists(BankFile(2)));
    EXPECT_EQ(fs::last_write_time(BankFile(1)), before - std::chrono::hours(1));
    EXPECT_EQ(ReadAllBytes(BankFile(2)).size(), UserBankSize);
}

TEST_F(UserBanksTest, FailedSaveReportsAndKeepsThePreviousFile) {
    RenameUserEntry(0, 0, u"Kept");
    const auto saved = ReadAllBytes(BankFile(0));
    {
        IgnoreFileSizeSignal();
        ScopedFileSizeLimit full(10);
        RenameUserEntry(0, 0, u"Lost");
    }
    EXPECT_EQ(messages.shown, std::vector<std::u16string>{u"ERROR :Cannot save users"});
    EXPECT_EQ(ReadAllBytes(BankFile(0)), saved);
    EXPECT_EQ(CellView(UserBanks[0][0].Name), u"Lost"); // memory keeps the change
}

// The name of one entry as the bank's file holds it now.
std::u16string NameInFile(const fs::path& file, int slot) {
    const auto bytes = ReadAllBytes(file);
    if (bytes.size() != UserBankSize) return u"(no whole bank)";
    const UserDef entry = DecodeUserDef(
        std::span<const std::uint8_t, UserDefSize>(bytes.data() + slot * UserDefSize, UserDefSize));
    return std::u16string(CellView(entry.Name));
}

// Two instances on the same data folder, both started before either saved,
// rename entries of one bank at the same time, forty times each; then a
// third, whose bank is older than both, saves one more. Every instance's last
// entry is in the file, no save failed, and the third shows what the others
// saved, with a word that the file had changed.
TEST_F(UserBanksTest, InstancesSavingTheSameBankKeepEachOthersEntries) {
    std::vector<pid_t> children;
    for (const int slot : {0, 4}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RecordingMessages seen;
            ScopedMessageSink childSink(&seen);
            for (int i = 0; i < 40; ++i)
                RenameUserEntry(0, slot,
                                u"slot " + FromUtf8(std::to_string(slot)) + u" save " +
                                    FromUtf8(std::to_string(i)));
            for (const auto& text : seen.shown)
                if (!text.starts_with(MsgBankChangedOnDisk)) _exit(1);
            _exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a save failed";
    }
    EXPECT_EQ(NameInFile(BankFile(0), 0), u"slot 0 save 39");
    EXPECT_EQ(NameInFile(BankFile(0), 4), u"slot 4 save 39");

    RenameUserEntry(0, 7, u"third");
    EXPECT_EQ(NameInFile(BankFile(0), 0), u"slot 0 save 39");
    EXPECT_EQ(NameInFile(BankFile(0), 4), u"slot 4 save 39");
    EXPECT_EQ(NameInFile(BankFile(0), 7), u"third");
    EXPECT_EQ(CellView(UserBanks[0][4].Name), u"slot 4 save 39");
    EXPECT_EQ(messages.shown,
              std::vector<std::u16string>{MsgBankChangedOnDisk + u"\r\n" + UserBankFile[0]});
}

// A bank file put back from a backup (or synced from another machine) while
// the program runs: the next save writes only the entry it changed into the
// restored file, whose entries stay; an entry saved here before the restore
// counts as the file has it now.
TEST_F(UserBanksTest, AFileReplacedWhileRunningIsNotWrittenOverWithStaleEntries) {
    RenameUserEntry(1, 0, u"before the restore");
    std::vector<std::uint8_t> backup(UserBankSize);
    for (int slot = 0; slot < UserSlotCount; ++slot) {
        UserDef entry = UserBanks[1][slot];
        WriteCell(entry.Name, slot >= 10 && slot <= 20
                                  ? u"restored " + FromUtf8(std::to_string(slot))
                                  : std::u16string(u"User empty"));
        EncodeUserDef(entry, std::span<std::uint8_t, UserDefSize>(
                                 backup.data() + slot * UserDefSize, UserDefSize));
    }
    WriteAllBytes(BankFile(1), backup);
    messages.shown.clear();

    RenameUserEntry(1, 1, u"after the restore");
    for (int slot = 10; slot <= 20; ++slot) {
        EXPECT_EQ(NameInFile(BankFile(1), slot), u"restored " + FromUtf8(std::to_string(slot)));
        EXPECT_EQ(CellView(UserBanks[1][slot].Name), NameInFile(BankFile(1), slot));
    }
    EXPECT_EQ(NameInFile(BankFile(1), 1), u"after the restore");
    EXPECT_EQ(NameInFile(BankFile(1), 0), u"User empty");
    EXPECT_EQ(messages.shown,
              std::vector<std::u16string>{MsgBankChangedOnDisk + u"\r\n" + UserBankFile[1]});
    // Nothing changed outside since: the next save says nothing.
    messages.shown.clear();
    RenameUserEntry(1, 2, u"once more");
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(NameInFile(BankFile(1), 15), u"restored 15");
}

TEST(UserEntry, EntriesOutsideTheCatalogueCountAsEmpty) {
    struct Case {
        std::uint8_t bank, loc;
        bool used;
    };
    const Case cases[] = {{0, 0, true},   {15, 63, true},  {255, 255, false}, {255, 0, false},
                          {16, 0, false}, {200, 3, false}, {0, 64, false},    {3, 255, false}};
    for (const Case& c : cases) {
        UserDef e{};
        e.bank = c.bank;
        e.loc = c.loc;
        EXPECT_EQ(UserEntryUsed(e), c.used) << int(c.bank) << "/" << int(c.loc);
    }
}
