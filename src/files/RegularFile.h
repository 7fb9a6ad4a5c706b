// Opening a file for reading only when it is a regular file (or a link to
// one). A named pipe, a device or a folder put in place of a settings file, a
// style file or the sound font must never make the program wait in open() or
// read(): such a file is refused, and the caller treats it as it treats a file
// it cannot read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

// A descriptor open for reading (close it), or -1 with errno set: the
// system's reason when the file is missing or cannot be opened (ENOENT,
// EACCES, ...), EINVAL when it is not a regular file. Never blocks.
int OpenRegularFile(const std::filesystem::path& file);

// The same as a stdio stream in binary mode (close it with fclose), or
// nullptr with errno set.
std::FILE* OpenRegularFileStream(const std::filesystem::path& file);

// The first bytes of a regular file, at most `maxBytes` (fewer when the file
// is shorter). Nothing when it cannot be opened as above or a read fails;
// `error`, when given, then receives errno (0 on success).
std::optional<std::vector<std::uint8_t>>
ReadRegularFile(const std::filesystem::path& file, std::size_t maxBytes, int* error = nullptr);
