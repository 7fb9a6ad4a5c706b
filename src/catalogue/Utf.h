// Conversions between the program's UTF-16 texts and UTF-8 (file names,
// standard output, HTTP). Invalid input never throws: a broken sequence
// becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);
