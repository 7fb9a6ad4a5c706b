#include "catalogue/DataFolder.h"
#include "catalogue/SafeFile.h"
#include "catalogue/Utf.h"
#include "test_options_temphome.h"

#include <csignal>
#include <sys/resource.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(DataFolder, DocumentsFolderFollowsUserDirs) {
    struct Case {
        const char* userDirs; // nullptr: no user-dirs.dirs at all
        std::string expected; // "~" stands for the home folder
    };
    const Case cases[] = {
        {nullptr, "~/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "~/Dokumente"},
        {"# comment\nXDG_MUSIC_DIR=\"$HOME/M\"\n  XDG_DOCUMENTS_DIR = \"/srv/docs\"\n",
         "/srv/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "~/My \"Docs\""},
        {"XDG_DOCUMENTS_DIR=\"relative/path\"\n", "~/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOMEWORK\"\n", "~/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/unclosed\n", "~/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/first\"\nXDG_DOCUMENTS_DIR=\"$HOME/second\"\n", "~/second"},
    };
    for (const Case& c : cases) {
        TempHome home;
        if (c.userDirs != nullptr) {
            fs::create_directories(home.path() / ".config");
            std::ofstream(home.path() / ".config/user-dirs.dirs") << c.userDirs;
        }
        std::string expected = c.expected;
        if (expected.starts_with("~")) expected = home.path().string() + expected.substr(1);
        EXPECT_EQ(DocumentsFolder(), expected) << (c.userDirs ? c.userDirs : "(no file)");
    }
}

TEST(DataFolder, ConfigHomeVariableIsHonoured) {
    TempHome home;
    fs::create_directories(home.path() / "cfg");
    std::ofstream(home.path() / "cfg/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Carte\"\n";
    ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "cfg").c_str());
    EXPECT_EQ(DocumentsFolder(), (home.path() / "Carte").string());
}

TEST(DataFolder, InitCreatesMissingFoldersAndSetsFilePaths) {
    TempHome home;
    fs::create_directories(home.path() / ".config");
    std::ofstream(home.path() / ".config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/a/b\"\n";
    InitDataFolder();
    const fs::path folder = home.path() / "a/b/Bellwick";
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(ToUtf8(DataFolder), folder.string());
    EXPECT_EQ(ToUtf8(OptionsFile), (folder / "bwopt.ini").string());
    EXPECT_EQ(ToUtf8(UserBankFile[0]), (folder / "userbank.ini").string());
    EXPECT_EQ(ToUtf8(UserBankFile[1]), (folder / "userbank2.ini").string());
    EXPECT_EQ(ToUtf8(UserBankFile[3]), (folder / "userbank4.ini").string());
}

TEST(SafeFile, ReadsTheStartOfShortLongAndMissingFiles) {
    TempHome home;
    const fs::path file = home.path() / "f";
    EXPECT_FALSE(ReadFileStart(file, 4).has_value());
    WriteAllBytes(file, {1, 2});
    EXPECT_EQ(ReadFileStart(file, 4), (std::vector<std::uint8_t>{1, 2}));
    WriteAllBytes(file, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(ReadFileStart(file, 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    fs::create_directory(home.path() / "dir");
    EXPECT_FALSE(ReadFileStart(home.path() / "dir", 4).has_value());
}

TEST(SafeFile, ReplacesTheWholeFile) {
    TempHome home;
    const fs::path file = home.path() / "f";
    WriteAllBytes(file, std::vector<std::uint8_t>(100, 7));
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    ASSERT_TRUE(WriteFileSafely(file, bytes));
    EXPECT_EQ(ReadAllBytes(file), bytes);
    EXPECT_FALSE(fs::exists(TempPathFor(file)));
}

TEST(SafeFile, ALinkedFileStaysALinkAndKeepsItsPermissions) {
    TempHome home;
    fs::create_directory(home.path() / "elsewhere");
    const fs::path real = home.path() / "elsewhere/f";
    WriteAllBytes(real, {1});
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path link = home.path() / "f";
    fs::create_symlink(real, link);
    ASSERT_TRUE(WriteFileSafely(link, std::vector<std::uint8_t>{4, 5}));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadAllBytes(real), (std::vector<std::uint8_t>{4, 5}));
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SafeFile, FailedSaveBlockedByAFolderKeepsThePreviousFile) {
    TempHome home;
    const fs::path file = home.path() / "f";
    const std::vector<std::uint8_t> old(50, 9);
    WriteAllBytes(file, old);
    fs::create_directory(TempPathFor(file));
    const std::vector<std::uint8_t> bytes(10, 1);
    EXPECT_FALSE(WriteFileSafely(file, bytes));
    EXPECT_EQ(ReadAllBytes(file), old);
}

// The disk filling up half-way through a save: the file-size limit makes the
// write fail after a few bytes, also for root.
TEST(SafeFile, FailedSaveHalfWayKeepsThePreviousFileAndNoTemporary) {
    TempHome home;
    const fs::path file = home.path() / "f";
    const std::vector<std::uint8_t> old(5000, 9);
    WriteAllBytes(file, old);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    tiny.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const bool ok = WriteFileSafely(file, std::vector<std::uint8_t>(4000, 1));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadAllBytes(file), old);
    EXPECT_FALSE(fs::exists(TempPathFor(file)));
}

TEST(SafeFile, DamagedFileIsKeptBeside) {
    TempHome home;
    const fs::path file = home.path() / "f";
    WriteAllBytes(file, {1, 2, 3});
    EXPECT_TRUE(KeepAsDamaged(file));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(ReadAllBytes(home.path() / "f.damaged"), (std::vector<std::uint8_t>{1, 2, 3}));
}
