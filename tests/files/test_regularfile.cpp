/*
 * Checks that ReadRegularFile and OpenRegularFileStream accept regular files, directly or through
 * a symlink, and refuse missing paths, dangling links, directories, pipes and devices. A refused
 * read returns no value and sets the expected errno, and an accepted read is cut to the limit. The
 * second test reads a 200000-byte file whole, then with a 70000-byte limit.
 */
#include "files/RegularFile.h"
#include "files/file_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

// Whatever stands where a file is expected, the reader either gets the file's
// bytes or a refusal at once; only a missing file says ENOENT.
TEST(RegularFile, OnlyRegularFilesAreOpenedAndNothingBlocks) {
    TempFolder dir;
    std::ofstream(dir / "file", std::ios::binary) << "abcdef";
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_directory(dir / "folder");
    std::ofstream(dir / "empty", std::ios::binary);
    WatchedFifo fifo(dir / "pipe");
    fs::create_symlink(dir / "pipe", dir / "link-to-pipe");

    struct Case {
        fs::path path;
        std::optional<std::string> bytes; // what a read of at most 4 bytes gives
        int error;                        // errno when refused
    };
    const Case cases[] = {
        {dir / "file", "abcd", 0},
        {dir / "link", "abcd", 0},
        {dir / "empty", "", 0},
        {dir / "missing", std::nullopt, ENOENT},
        {dir / "dangling", std::nullopt, ENOENT},
        {dir / "folder", std::nullopt, EINVAL},
        {dir / "pipe", std::nullopt, EINVAL},
        {dir / "link-to-pipe", std::nullopt, EINVAL},
        {"/dev/zero", std::nullopt, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        // Starting at -1 means a call that never writes error fails the check, even where 0 is
        // expected.
        int error = -1;
        const auto read = ReadRegularFile(c.path, 4, &error);
        // ASSERT stops the case before *c.bytes could be read from an empty optional.
        ASSERT_EQ(read.has_value(), c.bytes.has_value());
        if (read) {
            EXPECT_EQ(std::string(read->begin(), read->end()), *c.bytes);
        }
        EXPECT_EQ(error, c.error);

        // The stream must open in exactly the cases where the read succeeds.
        std::FILE* stream = OpenRegularFileStream(c.path);
        EXPECT_EQ(stream != nullptr, c.bytes.has_value());
        if (stream != nullptr) std::fclose(stream);
    }
    EXPECT_FALSE(fifo.readerWaited());
}

TEST(RegularFile, ReadsWholeFilesLargerThanOneChunkUpToTheLimit) {
    TempFolder dir;
    std::string content(200000, 'x');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 26);
    std::ofstream(dir / "big", std::ios::binary) << content;
    // 1u << 30 is 1073741824, far above 200000, so nothing is cut.
    const auto whole = ReadRegularFile(dir / "big", 1u << 30);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(std::string(whole->begin(), whole->end()), content);
    const auto head = ReadRegularFile(dir / "big", 70000);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(std::string(head->begin(), head->end()), content.substr(0, 70000));
}
