// Reading and writing the small settings files without ever leaving a
// half-written one behind: a save goes to a temporary file beside the target
// and is renamed over it only once it is complete and on disk, so a failed
// save keeps the previous file whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The file-system path of one of the program's UTF-16 path texts.
std::filesystem::path PathOf(std::u16string_view text);

// The temporary name a save of `file` writes first: "<file>.tmp".
std::filesystem::path TempPathFor(const std::filesystem::path& file);

// Replaces `file` with `bytes`. False when anything failed; the previous
// file, if any, is then untouched and the temporary file removed.
bool WriteFileSafely(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

// The first bytes of `file`, at most `maxBytes` (fewer when the file is
// shorter). Nothing when the file cannot be opened or a read fails.
std::optional<std::vector<std::uint8_t>> ReadFileStart(const std::filesystem::path& file,
                                                       std::size_t maxBytes);

// Moves an unreadable or short file aside as "<file>.damaged" (replacing an
// older one) so that the user's data can still be recovered by hand.
bool KeepAsDamaged(const std::filesystem::path& file);
