#include "catalogue/DataFolder.h"
#include "catalogue/SafeFile.h"
#include "catalogue/Utf.h"
#include "files/file_fixtures.h"
#include "test_options_temphome.h"

#include <atomic>
#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(DataFolder, DocumentsFolderFollowsUserDirs) {
    struct Case {
        std::optional<std::string> userDirs; // nothing: no user-dirs.dirs at all
        std::string expected;                // "~" stands for the home folder
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {std::nullopt, "~/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "~/Dokumente"},
        {"# comment\nXDG_MUSIC_DIR=\"$HOME/M\"\n  XDG_DOCUMENTS_DIR = \"/srv/docs\"\n",
         "/srv/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "~/My \"Docs\""},
        {"XDG_DOCUMENTS_DIR=\"relative/path\"\n", "~/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOMEWORK\"\n", "~/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/unclosed\n", "~/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/first\"\nXDG_DOCUMENTS_DIR=\"$HOME/second\"\n", "~/second"},
        // A NUL would cut the path short for every system call.
        {"XDG_DOCUMENTS_DIR=\"$HOME/notes/setlist.txt\0\"\n"s, "~/Documents"},
        {"XDG_DOCUMENTS_DIR=\"/srv\0/docs\"\n"s, "~/Documents"},
        // Bytes that are not UTF-8 are a name like any other.
        {"XDG_DOCUMENTS_DIR=\"$HOME/Carte\xe9\"\n", "~/Carte\xe9"},
    };
    for (const Case& c : cases) {
        TempHome home;
        if (c.userDirs) {
            fs::create_directories(home.path() / ".config");
            std::ofstream(home.path() / ".config/user-dirs.dirs") << *c.userDirs;
        }
        std::string expected = c.expected;
        if (expected.starts_with("~")) expected = home.path().string() + expected.substr(1);
        EXPECT_EQ(DocumentsFolder(), expected) << c.userDirs.value_or("(no file)");
    }
}

TEST(DataFolder, APipeInPlaceOfUserDirsCountsAsNoFile) {
    TempHome home;
    fs::create_directories(home.path() / ".config");
    WatchedFifo fifo(home.path() / ".config/user-dirs.dirs");
    EXPECT_EQ(DocumentsFolder(), (home.path() / "Documents").string());
    EXPECT_FALSE(fifo.readerWaited());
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

// A home folder whose name is not UTF-8 is the same folder for every load
// and save; a folder named like its name read as UTF-8 (U+FFFD for the
// broken byte) is never used.
TEST(DataFolder, AHomeFolderNameThatIsNotUtf8IsKeptByteForByte) {
    TempHome base;
    const fs::path home = base.path() / "jos\xe9";
    const fs::path lookalike = base.path() / "jos\xef\xbf\xbd";
    fs::create_directories(home / "Documents/Bellwick");
    fs::create_directories(lookalike / "Documents/Bellwick");
    ScopedEnv homeVar("HOME", home.c_str());
    InitDataFolder();
    EXPECT_EQ(PathOf(DataFolder), home / "Documents/Bellwick");
    EXPECT_EQ(PathOf(OptionsFile), home / "Documents/Bellwick/bwopt.ini");
    EXPECT_EQ(PathOf(UserBankFile[2]), home / "Documents/Bellwick/userbank3.ini");
    ASSERT_TRUE(WriteFileSafely(PathOf(OptionsFile), std::vector<std::uint8_t>{1}));
    EXPECT_TRUE(fs::exists(home / "Documents/Bellwick/bwopt.ini"));
    EXPECT_TRUE(fs::is_empty(lookalike / "Documents/Bellwick"));
}

TEST(SafeFile, ReplacesTheWholeFile) {
    TempHome home;
    const fs::path file = home.path() / "f";
    WriteAllBytes(file, std::vector<std::uint8_t>(100, 7));
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    ASSERT_TRUE(WriteFileSafely(file, bytes));
    EXPECT_EQ(ReadAllBytes(file), bytes);
    EXPECT_FALSE(TempFileLeft(file));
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

// A link whose file does not exist yet (the settings kept on another disk,
// before the first save) stays a link: the save creates the file it points
// to. Where that cannot be created, the save fails and the link is kept.
TEST(SafeFile, ADanglingLinkIsFollowedNotReplaced) {
    TempHome home;
    fs::create_directory(home.path() / "elsewhere");
    struct Case {
        const char* link;
        fs::path pointsTo; // relative targets count from the link's folder
        fs::path created;  // the file the save must create; empty: none
    };
    const Case cases[] = {
        {"absolute", home.path() / "elsewhere/a", home.path() / "elsewhere/a"},
        {"relative", "elsewhere/r", home.path() / "elsewhere/r"},
        {"chain", "absolute-too", home.path() / "elsewhere/c"},
        {"no-folder", home.path() / "gone/x", {}},
    };
    fs::create_symlink(home.path() / "elsewhere/c", home.path() / "absolute-too");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const fs::path link = home.path() / c.link;
        fs::create_symlink(c.pointsTo, link);
        const bool saved = WriteFileSafely(link, std::vector<std::uint8_t>{7, 8});
        EXPECT_EQ(saved, !c.created.empty());
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), c.pointsTo);
        if (saved) {
            EXPECT_EQ(ReadAllBytes(c.created), (std::vector<std::uint8_t>{7, 8}));
        }
    }
    fs::create_symlink("loop-b", home.path() / "loop-a");
    fs::create_symlink("loop-a", home.path() / "loop-b");
    EXPECT_FALSE(WriteFileSafely(home.path() / "loop-a", std::vector<std::uint8_t>{1}));
    EXPECT_TRUE(fs::is_symlink(home.path() / "loop-a"));
}

TEST(SafeFile, FailedSaveKeepsThePreviousFile) {
    TempHome home;
    const fs::path file = home.path() / "f";
    const std::vector<std::uint8_t> old(50, 9);
    WriteAllBytes(file, old);
    {
        IgnoreFileSizeSignal();
        ScopedFileSizeLimit full(5);
        EXPECT_FALSE(WriteFileSafely(file, std::vector<std::uint8_t>(10, 1)));
    }
    EXPECT_EQ(ReadAllBytes(file), old);
    EXPECT_FALSE(TempFileLeft(file));
}

// Whatever sits at the name a save once wrote first, "<file>.tmp" (a link put
// there to redirect the save, a pipe that would block it), is never opened:
// the save writes the file itself, and the thing at that name stays as it was.
TEST(SafeFile, NothingAtATemporaryNameRedirectsOrBlocksTheSave) {
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    for (const char* kind : {"link", "dangling link", "pipe"}) {
        SCOPED_TRACE(kind);
        TempHome home;
        const fs::path file = home.path() / "f";
        const fs::path victim = home.path() / "setlist.txt";
        const fs::path trap = home.path() / "f.tmp";
        const std::string kindName = kind;
        if (kindName == "link") WriteAllBytes(victim, {42});
        if (kindName == "pipe") {
            ASSERT_EQ(::mkfifo(trap.c_str(), 0666), 0);
        } else {
            fs::create_symlink("setlist.txt", trap);
        }
        // A blocked save would hang the test: it runs in a child that the
        // alarm ends.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(5);
            _exit(WriteFileSafely(file, bytes) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_FALSE(fs::is_symlink(file));
        EXPECT_EQ(ReadAllBytes(file), bytes);
        if (kindName == "link") {
            EXPECT_EQ(ReadAllBytes(victim), std::vector<std::uint8_t>{42});
        }
        if (kindName == "dangling link") {
            EXPECT_FALSE(fs::exists(victim));
        }
        EXPECT_EQ(fs::symlink_status(trap).type(),
                  kindName == "pipe" ? fs::file_type::fifo : fs::file_type::symlink);
    }
}

// Two programs saving the same file at once: every save succeeds, and the
// file always holds one save whole.
TEST(SafeFile, ConcurrentSavesOfOneFileAllSucceed) {
    TempHome home;
    const fs::path file = home.path() / "f";
    std::atomic<int> failed{0};
    auto saver = [&](std::uint8_t value) {
        const std::vector<std::uint8_t> bytes(4000, value);
        for (int i = 0; i < 60; ++i)
            if (!WriteFileSafely(file, bytes)) ++failed;
    };
    std::thread a(saver, 1), b(saver, 2);
    a.join();
    b.join();
    EXPECT_EQ(failed.load(), 0);
    const auto saved = ReadAllBytes(file);
    ASSERT_EQ(saved.size(), 4000u);
    EXPECT_TRUE(saved == std::vector<std::uint8_t>(4000, saved[0]));
    EXPECT_FALSE(TempFileLeft(file));
}

// The disk filling up half-way through a save: the file-size limit makes the
// write fail after a few bytes, also for root. The save runs in a child
// process with the signal's default action, as the program starts: the limit
// must be an ordinary failure, not the end of the program.
TEST(SafeFile, FileSizeLimitHalfWayIsAFailureThatKeepsThePreviousFile) {
    TempHome home;
    const fs::path file = home.path() / "f";
    const std::vector<std::uint8_t> old(5000, 9);
    WriteAllBytes(file, old);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit tiny{1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &tiny) != 0) _exit(3);
        _exit(WriteFileSafely(file, std::vector<std::uint8_t>(4000, 1)) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save must report the failure";
    EXPECT_EQ(ReadAllBytes(file), old);
    EXPECT_FALSE(TempFileLeft(file));
}

// Every damaged file is kept: a second one never replaces the first backup.
TEST(SafeFile, DamagedFilesAreKeptBesideUnderNamesNotYetTaken) {
    TempHome home;
    const fs::path file = home.path() / "f";
    std::vector<fs::path> backups;
    for (std::uint8_t n = 1; n <= 3; ++n) {
        WriteAllBytes(file, {n});
        const auto backup = KeepAsDamaged(file);
        ASSERT_TRUE(backup.has_value());
        backups.push_back(*backup);
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_EQ(backups, (std::vector<fs::path>{home.path() / "f.damaged", home.path() / "f.damaged2",
                                              home.path() / "f.damaged3"}));
    for (std::uint8_t n = 1; n <= 3; ++n)
        EXPECT_EQ(ReadAllBytes(backups[n - 1]), (std::vector<std::uint8_t>{n}));
    EXPECT_FALSE(KeepAsDamaged(home.path() / "missing").has_value());
}
