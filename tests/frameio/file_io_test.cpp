// frameio::write_all of several pieces: the file holds them one after
// another, whatever their number and however many are empty, and a failed
// write says so.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "frameio/file_io.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

// A new file, gone from its directory at once.
frameio::unique_fd scratch_file()
{
    char name[] = "/tmp/file-io-XXXXXX";
    const int fd = ::mkstemp(name);
    ::unlink(name);
    return frameio::unique_fd(fd);
}

bytes contents(int fd)
{
    bytes read(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)));
    EXPECT_TRUE(frameio::pread_exactly(fd, read, 0));
    return read;
}

TEST(WriteAllPieces, TheFileHoldsThePiecesInTurn)
{
    // More pieces than one call takes (IOV_MAX, 1024 on Linux), of lengths
    // that are no multiple of anything.
    std::vector<bytes> many;
    for (std::size_t i = 0; i < 2500; ++i) {
        many.emplace_back(i % 7, static_cast<std::uint8_t>(i));
    }
    const std::vector<std::vector<bytes>> cases{
        {},
        {{}, {}},
        {{1, 2, 3}},
        {{}, {0xFF, 0}, {}, {}, {4, 5, 6, 7}, {}},
        {bytes(300000, 9), {1}, bytes(70000, 8)},
        many,
    };
    for (const std::vector<bytes>& pieces : cases) {
        SCOPED_TRACE(std::to_string(pieces.size()) + " pieces");
        const frameio::unique_fd file = scratch_file();
        ASSERT_TRUE(file);
        std::vector<std::span<const std::uint8_t>> spans(pieces.begin(), pieces.end());
        bytes expected;
        for (const bytes& piece : pieces) {
            expected.insert(expected.end(), piece.begin(), piece.end());
        }
        ASSERT_TRUE(frameio::write_all(file.get(), spans));
        EXPECT_EQ(contents(file.get()), expected);
    }
}

TEST(WriteAllPieces, AFailedWriteLeavesItsErrno)
{
    const frameio::unique_fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    const bytes piece(100, 1);
    const std::vector<std::span<const std::uint8_t>> pieces{piece, piece};
    errno = 0;
    EXPECT_FALSE(frameio::write_all(full.get(), pieces));
    EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
