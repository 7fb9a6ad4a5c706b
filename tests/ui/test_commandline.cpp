// --help and --version answer and end the program; anything else starts it.
#include "catalogue/Options.h"
#include "catalogue/Utf.h"
#include "ui/CommandLine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

TEST(CommandLine, HelpAndVersionAnswerEverythingElseStartsTheProgram) {
    // Only the first startsWith.size() characters of the output are compared, so an empty
    // startsWith accepts any output; non-answering cases also demand empty output.
    struct Case {
        std::vector<const char*> args;
        bool answers;
        std::string startsWith;
    };
    const std::string version = "Bellwick " + ToUtf8(AppVersion) + "\n";
    const Case cases[] = {
        {{}, false, ""},
        {{"-platform", "offscreen"}, false, ""}, // Qt's own options are Qt's
        {{"--version"}, true, version},
        {{"-platform", "offscreen", "--help"}, true, "Usage: bellwick [--help] [--version]\n"},
        {{"-h"}, true, "Usage: bellwick"},
        {{"--help", "--version"}, true, "Usage: bellwick"}, // the first one wins
    };
    for (const Case& c : cases) {
        // argv[0] is always the program name, so case arguments begin at argv[1].
        std::vector<const char*> argv{"bellwick"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::ostringstream out;
        // The returned status holds a value only when the command line was answered, and then it
        // must be 0.
        const auto status = AnswerCommandLine(static_cast<int>(argv.size()), argv.data(), out);
        // Failures are labelled by the first argument, or "(nothing)" when the case has none.
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(nothing)");
        EXPECT_EQ(status.has_value(), c.answers);
        if (c.answers) EXPECT_EQ(*status, 0);
        EXPECT_EQ(out.str().substr(0, c.startsWith.size()), c.startsWith);
        if (!c.answers) EXPECT_EQ(out.str(), "");
    }
    // A prefix match cannot catch trailing text, so --version alone is compared against the whole
    // output.
    std::ostringstream out;
    const char* argv[] = {"bellwick", "--version"};
    AnswerCommandLine(2, argv, out);
    EXPECT_EQ(out.str(), version) << "one line, nothing else";
}
