/*
 * Hands out a frame's rows one at a time from a buffer refilled by positioned reads of many whole
 * rows. An empty span means either the end or a failed read, and a failure is remembered for later
 * calls.
 */
#include "frameio/row_reader.hpp"

#include <algorithm>

#include "frameio/file_io.hpp"

namespace frameio {

namespace {
constexpr std::size_t buffer_bytes = 256 * 1024;
}

// row_length must not be zero. Rows of 1000 bytes give 262 per refill; one longer than
// buffer_bytes still gets a buffer of one row.
row_reader::row_reader(int fd, std::size_t row_length, std::uint32_t rows, std::uint64_t offset)
    : fd_(fd), row_length_(row_length), rows_left_(rows), offset_(offset),
      // No more than the frame: a stream's small frames are read one by one.
      buffer_(std::min<std::size_t>(rows, std::max<std::size_t>(1, buffer_bytes / row_length)) * row_length)
{
}

std::span<const std::uint8_t> row_reader::next()
{
    if (failed_) {
        return {};
    }
    if (position_ == buffered_) {
        if (rows_left_ == 0) {
            return {};
        }
        const std::size_t rows = std::min<std::size_t>(rows_left_, buffer_.size() / row_length_);
        buffered_ = rows * row_length_;
        position_ = 0;
        rows_left_ -= static_cast<std::uint32_t>(rows);
        if (!pread_exactly(fd_, std::span(buffer_).first(buffered_), offset_)) {
            failed_ = true;
            return {};
        }
        offset_ += buffered_;
    }
    // Points into buffer_, so the next refill overwrites it.
    const std::span<const std::uint8_t> row(buffer_.data() + position_, row_length_);
    position_ += row_length_;
    return row;
}

}  // namespace frameio
