// The file-system operations under the browser: no replacing, no following
// links out of a deleted folder, moves across file systems.
#include "browser/BrowserFiles.h"
#include "catalogue/Utf.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
protected:
    // The folder name includes the process id and the test name, so separate runs and separate
    // tests never share files.
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("browser_files_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Builds the full path under root_ and converts it from UTF-8 to the UTF-16 form the browser
    // functions take.
    std::u16string P(const std::string& rel) const { return FromUtf8((root_ / rel).string()); }
    // Creates any missing parent folders first. std::ofstream replaces any earlier content.
    void Write(const std::string& rel, const std::string& text) const {
        fs::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel) << text;
    }
    std::string Read(const std::string& rel) const {
        std::ifstream in(root_ / rel);
        // A file that cannot be opened reads as "<missing>", so checks can compare absence like
        // any other content.
        if (!in) return "<missing>";
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path root_;
};

TEST_F(FilesTest, CopyAndMoveNeverReplaceAnExistingFile) {
    using Op = void (*)(std::u16string_view, std::u16string_view, CopyWatch*);
    for (Op op : {static_cast<Op>(CopyNoReplace), static_cast<Op>(MoveNoReplace)}) {
        Write("src.txt", "new");
        Write("dst.txt", "old");
        // The destination exists, so the call throws and both files keep their contents.
        EXPECT_THROW(op(P("src.txt"), P("dst.txt"), nullptr), fs::filesystem_error);
        EXPECT_EQ(Read("dst.txt"), "old");
        EXPECT_EQ(Read("src.txt"), "new");
        // A missing source throws and leaves no destination behind.
        EXPECT_THROW(op(P("missing.txt"), P("other.txt"), nullptr), fs::filesystem_error);
        EXPECT_FALSE(fs::exists(root_ / "other.txt"));
    }
}

TEST_F(FilesTest, CopyKeepsTheSourceAndMoveTakesIt) {
    Write("a/song.txt", "la");
    fs::create_directories(root_ / "b");
    // Called without a CopyWatch, so the parameter's default is used.
    CopyNoReplace(P("a/song.txt"), P("b/copy.txt"));
    EXPECT_EQ(Read("b/copy.txt"), "la");
    EXPECT_EQ(Read("a/song.txt"), "la");
    MoveNoReplace(P("a/song.txt"), P("b/song.txt"));
    EXPECT_EQ(Read("b/song.txt"), "la");
    EXPECT_FALSE(fs::exists(root_ / "a/song.txt"));
    // A folder or a pipe is not copied as if it were a file (a pipe with no
    // writer would block the copy for ever).
    EXPECT_THROW(CopyNoReplace(P("a"), P("b/a")), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(root_ / "b/a"));
    // mkfifo makes a named pipe under a picture name.
    ASSERT_EQ(::mkfifo((root_ / "pipe.jpg").c_str(), 0600), 0);
    EXPECT_THROW(CopyNoReplace(P("pipe.jpg"), P("b/pipe.jpg")), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(root_ / "b/pipe.jpg"));
}

TEST_F(FilesTest, MoveAcrossFileSystems) {
    const fs::path shm = "/dev/shm";
    struct stat a {
    }, b{};
    // The test skips if /dev/shm cannot be read or sits on the same device as root_, because then
    // no move across file systems takes place.
    if (::stat(shm.c_str(), &a) != 0 || ::stat(root_.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system here";
    const fs::path there = shm / ("browser_move_" + std::to_string(::getpid()));
    Write("take.txt", "groove");
    // On another device the move has to copy the file and remove the source. The checks below see
    // both effects.
    MoveNoReplace(P("take.txt"), FromUtf8(there.string()));
    std::ifstream in(there);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "groove");
    EXPECT_FALSE(fs::exists(root_ / "take.txt"));
    fs::remove(there);
}

TEST_F(FilesTest, DeletingAFolderLeavesWhatItsLinksPointTo) {
    Write("outside/keep.txt", "keep");
    Write("doomed/inner.txt", "x");
    fs::create_directory_symlink(root_ / "outside", root_ / "doomed/link");
    // A folder is refused by DeleteOneFile, so folders only go through DeleteFolderTree.
    EXPECT_THROW(DeleteOneFile(P("doomed")), fs::filesystem_error); // not as a file
    DeleteFolderTree(P("doomed"));
    EXPECT_FALSE(fs::exists(root_ / "doomed"));
    EXPECT_EQ(Read("outside/keep.txt"), "keep");
    // The tree is gone, so deleting a file inside it throws.
    EXPECT_THROW(DeleteOneFile(P("doomed/inner.txt")), fs::filesystem_error); // gone

    // Here the link is the tree's own root rather than an entry inside it.
    fs::create_directory_symlink(root_ / "outside", root_ / "alias");
    DeleteFolderTree(P("alias"));
    // fs::exists would follow the link, so symlink_status checks that the link itself is gone. The
    // folder it pointed to is kept.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "alias")));
    EXPECT_EQ(Read("outside/keep.txt"), "keep");
}

TEST_F(FilesTest, SubfoldersIncludeLinkedFoldersButNotFiles) {
    Write("x/file.txt", "x");
    fs::create_directories(root_ / "x/real");
    fs::create_directory_symlink(root_ / "x/real", root_ / "x/linked");
    auto list = ListSubfolders(P("x"));
    // The listing order is not fixed, so it is sorted before comparing. Entries are full paths.
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<std::u16string>{P("x/linked"), P("x/real")}));
    // A missing folder throws. FolderExists, by contrast, returns false for an empty path and for
    // a file.
    EXPECT_THROW(ListSubfolders(P("nowhere")), fs::filesystem_error);
    EXPECT_FALSE(FolderExists(u""));
    EXPECT_FALSE(FolderExists(P("x/file.txt")));
}

TEST_F(FilesTest, AFolderIsNeverMovedAsAFile) {
    // A folder whose name looks like a picture.
    Write("holiday.jpg/day1.jpg", "sun");
    fs::create_directories(root_ / "b");
    EXPECT_THROW(MoveNoReplace(P("holiday.jpg"), P("b/holiday.jpg")), fs::filesystem_error);
    EXPECT_EQ(Read("holiday.jpg/day1.jpg"), "sun");
    EXPECT_FALSE(fs::exists(root_ / "b/holiday.jpg"));
}

// Bytes the file system really keeps for a file.
std::uintmax_t Allocated(const fs::path& file) {
    struct stat info {};
    // st_blocks counts 512-byte units. A failed stat reports 0.
    return ::stat(file.c_str(), &info) == 0 ? static_cast<std::uintmax_t>(info.st_blocks) * 512 : 0;
}

TEST_F(FilesTest, CopiesAndMovesKeepHolesWhereTheFileSystemHasThem) {
    // Size is 64 MiB, so the marks sit at offset 0, at 32 MiB, and at Size - 3, where the three
    // bytes of "end" reach exactly the last byte.
    constexpr off_t Size = 64 << 20;
    const struct {
        off_t at;
        const char* text;
    } marks[] = {{0, "start"}, {Size / 2, "middle"}, {Size - 3, "end"}};
    const auto makeSparse = [&](const fs::path& file) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, Size), 0);
        for (const auto& m : marks)
            ASSERT_EQ(::pwrite(fd, m.text, std::strlen(m.text), m.at),
                      static_cast<ssize_t>(std::strlen(m.text)));
        ::close(fd);
    };
    const auto expectSame = [&](const fs::path& file) {
        EXPECT_EQ(fs::file_size(file), static_cast<std::uintmax_t>(Size)) << file;
        // Under 4 MiB allocated for a 64 MiB file means the holes were kept.
        EXPECT_LT(Allocated(file), std::uintmax_t{4} << 20) << file;
        std::ifstream in(file, std::ios::binary);
        for (const auto& m : marks) {
            std::string got(std::strlen(m.text), '\0');
            in.seekg(m.at);
            in.read(got.data(), static_cast<std::streamsize>(got.size()));
            EXPECT_EQ(got, m.text) << file;
        }
        // 64 KiB read at a quarter of the size (16 MiB), between the marks, must be all zero
        // bytes.
        std::string between(1 << 16, 'x');
        in.seekg(Size / 4);
        in.read(between.data(), static_cast<std::streamsize>(between.size()));
        EXPECT_EQ(between, std::string(between.size(), '\0')) << file;
    };
    makeSparse(root_ / "sparse.wav");
    // If the source already takes 4 MiB or more, this file system does not keep holes and there is
    // nothing to compare.
    if (Allocated(root_ / "sparse.wav") >= (std::uintmax_t{4} << 20))
        GTEST_SKIP() << "this file system keeps no holes";
    CopyNoReplace(P("sparse.wav"), P("copy.wav"));
    expectSame(root_ / "copy.wav");

    // Across file systems a move copies too.
    const fs::path shm = "/dev/shm/browser_sparse_" + std::to_string(::getpid());
    struct stat a {
    }, b{};
    // The move part runs only when /dev/shm is on another device.
    if (::stat("/dev/shm", &a) == 0 && ::stat(root_.c_str(), &b) == 0 && a.st_dev != b.st_dev) {
        MoveNoReplace(P("sparse.wav"), FromUtf8(shm.string()));
        expectSame(shm);
        EXPECT_FALSE(fs::exists(root_ / "sparse.wav"));
        fs::remove(shm);
    }
}

TEST_F(FilesTest, AGivenUpCopyOrMoveLeavesOnlyTheSource) {
    Write("take.wav", std::string(3 << 20, 'd'));
    fs::create_directories(root_ / "b");
    CopyWatch watch;
    // The stop flag is set before the copy starts.
    watch.stop = true;
    // The copy gives up and throws, and no target file is left.
    EXPECT_THROW(CopyNoReplace(P("take.wav"), P("b/take.wav"), &watch), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(root_ / "b/take.wav"));
    const fs::path shm = "/dev/shm/browser_stop_" + std::to_string(::getpid());
    EXPECT_THROW(MoveNoReplace(P("take.wav"), FromUtf8(shm.string()), &watch),
                 fs::filesystem_error);
    EXPECT_FALSE(fs::exists(shm));
    // The given-up move keeps all 3 MiB of the source.
    EXPECT_EQ(fs::file_size(root_ / "take.wav"), std::uintmax_t{3} << 20);
}

// A copy (a paste, or a move to another file system) cut short by the end
// of the program: nothing is left under the final name, and a move keeps its
// source. The copy runs in a child process that the file-size limit kills
// half-way, as the signal's default action does.
TEST_F(FilesTest, ACopyKilledHalfWayLeavesNothingUnderTheFinalName) {
    // The 4 MiB source is four times the 1 MiB limit the child sets below.
    Write("take.wav", std::string(4 << 20, 'd'));
    fs::create_directories(root_ / "b");
    const fs::path shm = "/dev/shm/browser_kill_" + std::to_string(::getpid());
    struct stat a {
    }, b{};
    const bool otherFileSystem =
        ::stat("/dev/shm", &a) == 0 && ::stat(root_.c_str(), &b) == 0 && a.st_dev != b.st_dev;
    struct Case {
        const char* what;
        bool move;
        fs::path target;
    };
    // The paste case always runs. The move case runs only with a second file system.
    std::vector<Case> cases{{"paste", false, root_ / "b/take.wav"}};
    if (otherFileSystem) cases.push_back({"move across file systems", true, shm});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The default action of SIGXFSZ kills the child once it writes past the limit. A zero
            // core limit keeps the kill from leaving a core dump.
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            rlimit limit{1 << 20, 1 << 20};
            // Exit codes 3 (limit not set) and 2 (exception) differ from being killed, so the
            // status check below fails on either.
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
            try {
                if (c.move)
                    MoveNoReplace(P("take.wav"), FromUtf8(c.target.string()));
                else
                    CopyNoReplace(P("take.wav"), FromUtf8(c.target.string()));
            } catch (const std::exception&) {
                _exit(2);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child must have died from SIGXFSZ, not returned.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
        EXPECT_FALSE(fs::exists(c.target));
        // The source keeps all 4 MiB, including in the move case.
        EXPECT_EQ(fs::file_size(root_ / "take.wav"), std::uintmax_t{4} << 20);
    }
    // The hidden remains of the killed copy in the other file system.
    std::error_code ignored;
    // Errors are ignored, and only names starting with "." plus the target's file name are
    // removed.
    for (const auto& entry : fs::directory_iterator("/dev/shm", ignored))
        if (entry.path().filename().string().starts_with("." + shm.filename().string()))
            fs::remove(entry.path(), ignored);
}

TEST_F(FilesTest, APasteCountsWhatWorkedAndEndsAtTheWhole) {
    Write("a/one.txt", "1");
    Write("a/two.txt", "22");
    Write("b/two.txt", "old");
    // Three sources go to folder b: one copies, one meets an existing b/two.txt, and one does not
    // exist.
    PasteJob job({P("a/one.txt"), P("a/two.txt"), P("a/missing.txt")}, P("b"), false);
    // Fraction is 0.0 before Run.
    EXPECT_EQ(job.Fraction(), 0.0);
    job.Run();
    EXPECT_TRUE(job.Finished());
    EXPECT_EQ(job.Done(), 1);
    // Each failure is counted, and the job still finishes with Fraction at 1.0.
    EXPECT_EQ(job.Failed(), 2);
    EXPECT_EQ(job.Fraction(), 1.0);
    EXPECT_EQ(Read("b/one.txt"), "1");
    // The existing file is not replaced.
    EXPECT_EQ(Read("b/two.txt"), "old");
}

} // namespace
