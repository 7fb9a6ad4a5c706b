// Writing the small settings files without ever leaving a half-written one
// behind: a save goes to a temporary file beside the target and is renamed
// over it only once it is complete and on disk, so a failed save keeps the
// previous file whole. (Reading them: files/RegularFile.h.)
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

// The file-system path of one of the program's path texts: the very bytes
// the system gave (catalogue/Utf.h), also where they are not UTF-8.
std::filesystem::path PathOf(std::u16string_view text);

// The beginning of the temporary names a save of `file` writes first:
// "<file>.tmp-" followed by six characters no other file has.
std::filesystem::path TempPathFor(const std::filesystem::path& file);

// Whether any temporary file of a save of `file` is left beside it.
bool TempFileLeft(const std::filesystem::path& file);

// A write beyond the file-size limit fails with EFBIG like any other failed
// write, instead of the signal ending the program. Process-wide; every
// save does it first.
void IgnoreFileSizeSignal();

// Replaces `file` with `bytes`. A link stays a link: the file it points to
// is written (created when it does not exist yet). The temporary file is
// always created fresh under a name nothing had, so a link, a pipe or another
// program's save at a temporary name is never written through. False when
// anything failed; the previous file, if any, is then untouched and the
// temporary file removed.
bool WriteFileSafely(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

// Moves a damaged file aside, so that the user's data can still be
// recovered by hand, under the first free name of "<file>.damaged",
// "<file>.damaged2", "<file>.damaged3", ...: an older backup is never
// replaced. Returns the backup's path, or nothing when it could not be moved.
std::optional<std::filesystem::path> KeepAsDamaged(const std::filesystem::path& file);
