#pragma once

// A frame's rows as samples, read in order through its layout: the header
// and each row's padding skipped, the samples unpacked.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rawframe/frames/frame_file.hpp"
#include "frameio/row_reader.hpp"
#include "rawframe/failure.hpp"
#include "rawformat/packed_groups.hpp"

namespace rawframe {

// "a sample above 1023, the largest 10-bit one, at row 3, column 7": a
// sample that `format` cannot hold.
std::string sample_above(rawformat::pixel_format format, std::uint32_t row, std::size_t column);

class frame_rows {
public:
    // From the first row of `file`, which must have a layout, read at its
    // own position: the descriptor's is neither used nor moved, so that
    // frames of one file may be read side by side.
    explicit frame_rows(const frame_file& file);
    // From the first row of `frame`, laid out in the file open as `fd`: one
    // frame of a stream while others are read from the same descriptor.
    frame_rows(int fd, const rawformat::frame_layout& frame);

    // The next row's samples; empty after the last row or on a failure,
    // which failed() then tells.
    std::span<const rawformat::sample> next();

    // Unpacks the next row into `samples`, the frame's width of them, for a
    // caller that keeps every row; false after the last row or on a
    // failure, as next() tells them.
    bool next_into(std::span<rawformat::sample> samples);

    // None while none: "read error", or a u16 sample above the frame's
    // bits, "a sample above 1023, the largest 10-bit one, at row 3, column 7".
    const std::optional<failure>& failed() const { return failure_; }

private:
    // Rows whose padding is longer than the row itself, or than a page, are
    // read one by one, their packed part alone, so that memory follows
    // neither the height nor the padding; others many at a time.
    bool row_by_row() const;

    int fd_;
    rawformat::frame_layout frame_;
    std::size_t row_bytes_;
    std::optional<frameio::row_reader> rows_;
    std::vector<std::uint8_t> row_;  // when read row by row
    std::vector<rawformat::sample> samples_;
    std::uint32_t row_index_ = 0;
    std::optional<failure> failure_;
};

}  // namespace rawframe
