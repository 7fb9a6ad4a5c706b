#include "catalogue/Logging.h"

#include "catalogue/Utf.h"

#include <cstdio>

std::string FormatLogLine(std::u16string_view label, std::u16string_view data) {
    return "LOG:" + ToUtf8(label) + " : " + ToUtf8(data);
}

void LogPair(std::u16string_view label, std::u16string_view data) {
    if constexpr (LoggingOn) {
        // One write per line, so lines of two threads never interleave.
        const std::string line = FormatLogLine(label, data) + '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
}

void Log(std::u16string_view text) {
    LogPair(u"", text);
}

namespace {
std::u16string Decimal(std::int64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}
} // namespace

// With logging off the numbers are not even formatted, so a call costs
// nothing and never allocates, whichever thread makes it.
void LogInt(std::u16string_view label, std::int32_t value) {
    if constexpr (LoggingOn) LogPair(label, Decimal(value));
}
void LogInt64(std::u16string_view label, std::int64_t value) {
    if constexpr (LoggingOn) LogPair(label, Decimal(value));
}
void LogBool(std::u16string_view label, bool value) {
    LogPair(label, value ? u"-1" : u"0");
}
