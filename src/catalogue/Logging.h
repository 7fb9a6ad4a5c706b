// Debug trace: one line per entry, "LOG:" + label + " : " + data, on
// standard output. Silent unless the build switches LoggingOn on
// (cmake -DBELLWICK_LOGGING=ON); the calls stay in the code either way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#ifdef BELLWICK_LOGGING_ON
inline constexpr bool LoggingOn = true;
#else
inline constexpr bool LoggingOn = false;
#endif

// The line LogPair writes, without its line end.
std::string FormatLogLine(std::u16string_view label, std::u16string_view data);

void LogPair(std::u16string_view label, std::u16string_view data);
void Log(std::u16string_view text);
void LogInt(std::u16string_view label, std::int32_t value);
void LogInt64(std::u16string_view label, std::int64_t value);
void LogBool(std::u16string_view label, bool value);
