// The render tool as its README describes it, run as a user runs it: the
// built program with its arguments, its output, its exit code and its files.
#include "catalogue/StyleDef.h"
#include "catalogue/Utf.h"
#include "files/file_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

struct ToolRun {
    int exit = -1;
    std::string out, err;
};

// Runs `program` with `args`, standard output and error caught in files.
ToolRun RunTool(const fs::path& program, const std::vector<std::string>& args,
                const fs::path& dir) {
    const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    const pid_t child = fork();
    if (child == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out), ReadText(err)};
}

// Passes in a drum log: a pass starts where the tick goes back.
int LoggedPasses(const fs::path& log) {
    std::istringstream lines(ReadText(log));
    std::string line;
    int passes = 0;
    long last = -1;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        long frame = 0, tick = 0;
        fields >> frame >> tick;
        if (passes == 0 || tick < last) ++passes;
        last = tick;
    }
    return passes;
}

class RenderTool : public testing::Test {
protected:
    ToolRun Render(const std::string& script, int passes, const std::string& style = "1:0") {
        std::vector<std::string> args = {"--style",  style,
                                         "--passes", std::to_string(passes),
                                         "--out",    (dir.path() / "out.wav").string(),
                                         "--log",    (dir.path() / "log.txt").string()};
        if (!script.empty()) args.insert(args.end(), {"--script", script});
        return RunTool(BW_RENDER_PATH, args, dir.path());
    }
    TempFolder dir;
};

} // namespace

// "N passes heard" counts the passes that were played whole, and the render
// holds those passes and nothing of the next.
TEST_F(RenderTool, PassesHeardAreThePassesPlayed) {
    struct Case {
        std::string script;
        int passes;
        std::string said;
        int logged;
    };
    const Case cases[] = {
        {"", 1, "1 pass heard", 1},          {"", 3, "3 passes heard", 3},
        {"2 end", 6, "3 passes heard", 3},   {"0 end", 6, "1 pass heard", 1},
        {"2.2 start", 6, "1 pass heard", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script + " --passes " + std::to_string(c.passes));
        const ToolRun run = Render(c.script, c.passes);
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_NE(run.out.find(", " + c.said + "\n"), std::string::npos) << run.out;
        EXPECT_EQ(LoggedPasses(dir.path() / "log.txt"), c.logged);
    }
}

// A step that cannot come is said, not skipped without a word: an error when
// it could never come, a warning when an ending ended the render first.
TEST_F(RenderTool, StepsThatNeverComeAreSaid) {
    struct Case {
        std::string script;
        int passes;
        int exit;
        std::string said; // on standard error
    };
    const Case cases[] = {
        {"9.1 fill", 2, 2, "\"9.1 fill\""},
        {"2.40 end", 3, 2, "\"2.40 end\""},
        {"2 style 0:40", 3, 2, "0:40 holds no style"},
        {"2 end; 5 fill", 6, 0, "warning: script step \"5 fill\" never came"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const ToolRun run = Render(c.script, c.passes);
        EXPECT_EQ(run.exit, c.exit) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
    const ToolRun empty = Render("", 1, "0:40");
    EXPECT_EQ(empty.exit, 2);
    EXPECT_NE(empty.err.find("0:40 holds no style"), std::string::npos) << empty.err;
}

// A style file that cannot be played is named, with what is wrong with it.
TEST_F(RenderTool, ABrokenStyleFileIsNamedForWhatIsWrong) {
    ClearStyleDefs();
    LoadStyleDefs();
    std::string name = ToUtf8(CellView(StyleDefs[1][0].filename));
    name.replace(name.find(".mid"), 4, ".wsty");
    // The tool reads the styles next to itself: a copy of it beside broken ones.
    const fs::path tool = dir.path() / "bw_render";
    fs::copy_file(BW_RENDER_PATH, tool);
    fs::create_symlink(fs::path(BW_RENDER_PATH).parent_path() / "sbankdrum.dat",
                       dir.path() / "sbankdrum.dat");
    fs::create_directory(dir.path() / "styles");
    // A header, then a track that says 256 bytes and holds two.
    static const char CutShort[] = "MThd\0\0\0\6\0\0\0\1\0\x60"
                                   "MTrk\0\0\1\0\x00\x90";
    struct Case {
        std::string bytes; // empty: no file
        std::string said;
    };
    const Case cases[] = {
        {"", "cannot open the style file"},
        {"hello, not a style", "is not a MIDI file"},
        {std::string(CutShort, sizeof CutShort - 1), "is cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        fs::remove(dir.path() / "styles" / name);
        if (!c.bytes.empty())
            std::ofstream(dir.path() / "styles" / name, std::ios::binary) << c.bytes;
        const ToolRun run = RunTool(
            tool, {"--style", "1:0", "--passes", "1", "--out", (dir.path() / "out.wav").string()},
            dir.path());
        EXPECT_EQ(run.exit, 1);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(name), std::string::npos) << run.err;
    }
}

// What the tool cannot do is said, with an exit code that is not 0: a log
// or a WAV file that cannot be written whole (a full disk), a script file
// that is a folder or a pipe.
TEST_F(RenderTool, WhatCannotBeWrittenOrReadIsSaid) {
    const std::string wav = (dir.path() / "out.wav").string();
    const std::string log = (dir.path() / "log.txt").string();
    fs::create_directory(dir.path() / "folder.txt");
    WatchedFifo pipe(dir.path() / "pipe.txt");
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string said;
    };
    const Case cases[] = {
        {{"--out", "/dev/full"}, 1, "cannot write /dev/full"},
        {{"--out", wav, "--log", "/dev/full"}, 1, "cannot write /dev/full"},
        {{"--out", wav, "--script-file", (dir.path() / "folder.txt").string()},
         2,
         "cannot read the script file"},
        {{"--out", wav, "--script-file", (dir.path() / "pipe.txt").string()},
         2,
         "cannot read the script file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = {"--style", "1:0", "--passes", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = RunTool(BW_RENDER_PATH, args, dir.path());
        EXPECT_EQ(run.exit, c.exit) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
    EXPECT_FALSE(pipe.readerWaited());
}

// A drum font the tool cannot use (missing, empty, not a sound font, cut to
// half its length) is said and fails the run, instead of a silent WAV.
TEST_F(RenderTool, AnUnusableDrumFontIsSaid) {
    const fs::path tool = dir.path() / "bw_render";
    fs::copy_file(BW_RENDER_PATH, tool);
    fs::create_symlink(fs::path(BW_RENDER_PATH).parent_path() / "styles", dir.path() / "styles");
    const fs::path realFont = fs::path(BW_RENDER_PATH).parent_path() / "sbankdrum.dat";
    std::string font;
    {
        std::ifstream in(realFont, std::ios::binary);
        font.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(font.size(), 1000u);
    std::string noise(4096, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    struct Case {
        const char* what;
        std::optional<std::string> bytes; // nothing: no file
    };
    const Case cases[] = {{"missing", std::nullopt},
                          {"empty", std::string()},
                          {"random", noise},
                          {"half", font.substr(0, font.size() / 2)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir.path() / "sbankdrum.dat");
        if (c.bytes) std::ofstream(dir.path() / "sbankdrum.dat", std::ios::binary) << *c.bytes;
        const ToolRun run = RunTool(
            tool, {"--style", "1:0", "--passes", "1", "--out", (dir.path() / "out.wav").string()},
            dir.path());
        EXPECT_EQ(run.exit, 1) << run.err;
        EXPECT_NE(run.err.find("cannot use the drum font"), std::string::npos) << run.err;
    }
}

// The WAV file is written as it is rendered: its header, completed at the
// end, holds the frames the tool says it wrote, and the file holds them too.
TEST_F(RenderTool, TheWavHeaderHoldsEveryFrameWritten) {
    const ToolRun run = Render("", 2);
    ASSERT_EQ(run.exit, 0) << run.err;
    const std::string said = "out.wav: ";
    const auto at = run.out.find(said);
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::uint64_t frames = std::stoull(run.out.substr(at + said.size()));
    ASSERT_GT(frames, 44100u);
    const std::string wav = ReadText(dir.path() / "out.wav");
    auto le32 = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(wav[i]) |
                                          static_cast<unsigned char>(wav[i + 1]) << 8 |
                                          static_cast<unsigned char>(wav[i + 2]) << 16 |
                                          static_cast<unsigned char>(wav[i + 3]) << 24);
    };
    ASSERT_EQ(wav.size(), 44 + 4 * frames);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(4), wav.size() - 8);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(le32(40), 4 * frames);
    EXPECT_EQ(le32(24), 44100u);
}

// A render that fails leaves no file behind.
TEST_F(RenderTool, AFailedRenderLeavesNoFiles) {
    const ToolRun run = Render("2.40 end", 3);
    EXPECT_EQ(run.exit, 2);
    EXPECT_FALSE(fs::exists(dir.path() / "out.wav"));
    EXPECT_FALSE(fs::exists(dir.path() / "log.txt"));
}

TEST_F(RenderTool, HelpGoesToStandardOutput) {
    const ToolRun run = RunTool(BW_RENDER_PATH, {"--help"}, dir.path());
    EXPECT_EQ(run.exit, 0);
    EXPECT_NE(run.out.find("usage: bw_render"), std::string::npos);
    EXPECT_EQ(run.err, "");
    const ToolRun wrong = RunTool(BW_RENDER_PATH, {"--nonsense"}, dir.path());
    EXPECT_EQ(wrong.exit, 2);
    EXPECT_NE(wrong.err.find("usage: bw_render"), std::string::npos);
}

// A JACK server name longer than JACK's client library takes (it overran a
// buffer inside it at start) is ignored with a word, and the tool reads its
// device list, JACK devices and all, without harm: here it then finds no
// device of the name asked for.
TEST_F(RenderTool, AnOverlongJackServerNameIsIgnoredWithAWord) {
    const char* was = std::getenv("JACK_DEFAULT_SERVER");
    const std::string saved = was ? was : "";
    setenv("JACK_DEFAULT_SERVER", std::string(300, 'x').c_str(), 1);
    const ToolRun run =
        RunTool(BW_RENDER_PATH, {"--style", "1:0", "--passes", "1", "--device", "nothing (JACK)"},
                dir.path());
    if (was)
        setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
    else
        unsetenv("JACK_DEFAULT_SERVER");
    EXPECT_EQ(run.exit, 2) << run.err;
    EXPECT_NE(run.err.find("JACK_DEFAULT_SERVER ignored: 300 characters"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("no output device named \"nothing (JACK)\""), std::string::npos)
        << run.err;
}
