/*
 * Scans the arguments for a help or version request and answers only the first one found, writing
 * it to `out` and returning exit status 0. Every other argument is passed over untouched, and an
 * empty optional tells the caller to go on and start the program.
 */
#include "ui/CommandLine.h"

#include "catalogue/Options.h"
#include "catalogue/Utf.h"

#include <string_view>

namespace {

constexpr std::string_view HelpText =
    R"(Usage: bellwick [--help] [--version]

Bellwick is a drum machine and metronome: pick one of its built-in rhythm
styles or an entry of the four user banks, set the tempo and play; intro,
variation, fills, ending and a percussion layer switch at the next pattern
boundary.

  -h, --help     show this help and exit
      --version  show the version and exit

The style files, the drum sound font and the quick reference lie in the
program's own folder, next to its executable. The options and the user banks
are kept in the folder "Bellwick" of your documents folder.
Keys while the main window has the focus: 0, Space or Enter start and stop.
)";

} // namespace

std::optional<int> AnswerCommandLine(int argc, const char* const* argv, std::ostream& out) {
    // Starts at 1 so argv[0], the program path, is never taken for an option; with `-platform
    // offscreen --version` the version line is written and 0 returned.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            out << HelpText;
            return 0;
        }
        if (arg == "--version") {
            out << "Bellwick " << ToUtf8(AppVersion) << '\n';
            return 0;
        }
    }
    return std::nullopt;
}
