// Conversions between the program's UTF-16 texts and UTF-8 (file names,
// standard output, HTTP). Invalid input never throws: a broken sequence
// becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// File names and paths. The system names files with bytes that need not be
// valid UTF-8; a path text keeps each byte of a broken sequence as one unit
// U+DC80..U+DCFF (never produced by valid UTF-8), so that PathToSystem gives
// back exactly the bytes PathFromSystem was given and two different names
// never become one text. Where a path is shown, PathForDisplay turns the
// kept bytes into U+FFFD; ToUtf8 does the same.
std::u16string PathFromSystem(std::string_view bytes);
std::string PathToSystem(std::u16string_view path);
std::u16string PathForDisplay(std::u16string_view path);
