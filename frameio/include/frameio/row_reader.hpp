#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace frameio {

// Reads a frame file row by row, many rows per system call, through one
// buffer of a fixed size. It reads at its own position, from `offset`, not
// the descriptor's, so that readers sharing a descriptor do not move each
// other.
class row_reader {
public:
    row_reader(int fd, std::size_t row_length, std::uint32_t rows, std::uint64_t offset);

    // The next row; empty after the last row or on a failed or short read,
    // which failed() then tells.
    std::span<const std::uint8_t> next();
    bool failed() const { return failed_; }

private:
    int fd_;
    std::size_t row_length_;
    std::uint32_t rows_left_;
    std::uint64_t offset_;  // of the rows after those buffered
    std::vector<std::uint8_t> buffer_;
    std::size_t buffered_ = 0;  // bytes of whole rows in the buffer
    std::size_t position_ = 0;  // start of the next row in the buffer
    bool failed_ = false;
};

}  // namespace frameio
