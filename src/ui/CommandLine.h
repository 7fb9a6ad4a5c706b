// The program's command line: --help and --version answer on standard output
// and end the program before any window (or the display) is opened; whatever
// else is given is left to Qt (-platform, -display, ...).
#pragma once

#include <optional>
#include <ostream>

// Looks at argv for --help (-h) and --version, the first one found
// winning. Writes its answer to out and returns the exit status the program
// ends with; nothing for a command line that starts the program.
std::optional<int> AnswerCommandLine(int argc, const char* const* argv, std::ostream& out);
