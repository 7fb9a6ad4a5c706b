// Small file and text helpers shared by the notices list, the information
// window and the file browser.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Empties `items`, then appends the items of `text` cut at `delimiter`. An
// item that begins with a double quote runs to the next lone double quote,
// with each doubled quote inside standing for one. Nothing is trimmed; a
// trailing delimiter gives a last empty item; an empty text gives none.
void SplitText(char16_t delimiter, std::u16string_view text, std::vector<std::u16string>& items);

// The folder of the running executable, with its trailing "/", followed by
// `name`. Whether the file exists is not checked.
std::u16string AppFilePath(std::u16string_view name);

// What GetFilesFiltered and MatchesMask raise: a bad folder path, a folder
// that does not exist or cannot be read, a malformed mask.
class FileListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether `name` as a whole matches `mask`: "*" any run, "?" one character,
// "[a-c_]" one of a set, "[!...]" one not in it; ASCII letters match either
// case. Raises FileListError for a malformed mask (an unclosed or empty set,
// a reversed range).
bool MatchesMask(std::u16string_view name, std::u16string_view mask);

// The full paths of the entries (files and folders alike) directly inside
// `folder` whose names match one of the ";"-separated masks, in the order
// the system lists them. Raises FileListError for an empty, over-long or
// invalid folder path, a folder that does not exist, or a malformed mask.
std::vector<std::u16string> GetFilesFiltered(std::u16string_view folder, std::u16string_view masks);

// Compares the lower-case forms (Unicode case mapping) code unit by code
// unit: negative, 0 or positive as `a` sorts before, with or after `b`.
std::int32_t CompareLower(std::u16string_view a, std::u16string_view b);
