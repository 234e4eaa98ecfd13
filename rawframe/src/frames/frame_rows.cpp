/*
 * Hands out a frame's samples row by row, from the top down. The constructor chooses between a
 * reader for the whole frame and single reads of each row, and next_into hides the difference,
 * unpacks the row and checks its samples. Both the end of the frame and a failure end the rows;
 * failure_ tells them apart.
 */
#include "rawframe/frames/frame_rows.hpp"

#include <algorithm>
#include <cerrno>

#include "frameio/file_io.hpp"
#include "rawformat/layout_rows.hpp"

namespace rawframe {

std::string sample_above(rawformat::pixel_format format, std::uint32_t row, std::size_t column)
{
    return "a sample above " + std::to_string(rawformat::max_sample(format)) + ", the largest " +
           std::to_string(format.bits) + "-bit one, at row " + std::to_string(row) + ", column " +
           std::to_string(column);
}

namespace {

failure read_error() { return file_failure(EIO, "read error"); }

}  // namespace

frame_rows::frame_rows(const frame_file& file) : frame_rows(file.fd.get(), *file.layout) {}

frame_rows::frame_rows(int fd, const rawformat::frame_layout& frame)
    : fd_(fd), frame_(frame), row_bytes_(*rawformat::row_length(frame_.format, frame_.width)),
      samples_(frame_.width)
{
    // Just one of the two is set up, and next_into goes by whether rows_ holds a reader.
    if (row_by_row()) {
        row_.resize(row_bytes_);
        return;
    }
    rows_.emplace(fd_, static_cast<std::size_t>(frame_.stride), frame_.height, frame_.offset);
}

bool frame_rows::row_by_row() const
{
    // Much padding makes it wasteful to read everything between the rows. Rows of 6000 bytes with
    // a stride of 8000 have 2000 bytes of padding and go through the reader; with a stride of
    // 12000 the padding is 6000, above 4096, and each row is read alone. So are rows of 1000 bytes
    // with a stride of 2500, where the padding exceeds the row.
    const std::uint64_t padding = frame_.stride - row_bytes_;
    return padding > row_bytes_ || padding > 4096;
}

std::span<const rawformat::sample> frame_rows::next()
{
    // The span points into samples_, so the next call overwrites it.
    return next_into(samples_) ? std::span<const rawformat::sample>(samples_) : std::span<const rawformat::sample>{};
}

bool frame_rows::next_into(std::span<rawformat::sample> samples)
{
    // A failure lasts: later calls give no more rows and leave the first failure in place.
    if (failure_) {
        return false;
    }
    std::span<const std::uint8_t> row;
    if (rows_) {
        row = rows_->next();
        // An empty row means either the end or a failed read, so the reader is asked which.
        if (row.empty()) {
            if (rows_->failed()) {
                failure_ = read_error();
            }
            return false;
        }
    } else {
        if (row_index_ == frame_.height) {
            return false;
        }
        if (!frameio::pread_exactly(fd_, row_, frame_.offset + row_index_ * frame_.stride)) {
            failure_ = read_error();
            return false;
        }
        row = row_;
    }
    // The reader's rows may carry the stride's padding, which is cut off here.
    rawformat::unpack_layout_row(frame_.format, row.first(row_bytes_), frame_.width, samples);
    // Only a u16 word can hold more than its bits.
    const rawformat::sample largest = rawformat::max_sample(frame_.format);
    // The search covers all of `samples`, so a span longer than the frame's width would have its
    // rest tested too. For 12 bits, 4095 passes and 4096 is refused.
    const auto above = rawformat::is_word_layout(frame_.format.packing)
                           ? std::find_if(samples.begin(), samples.end(),
                                          [&](rawformat::sample s) { return s > largest; })
                           : samples.end();
    if (above != samples.end()) {
        failure_ = invalid(sample_above(frame_.format, row_index_, static_cast<std::size_t>(above - samples.begin())));
        return false;
    }
    // Counted only after the checks, so that a message gives the index of the row at fault, from
    // 0.
    ++row_index_;
    return true;
}

}  // namespace rawframe
