/*
 * Unpacks a frame row by row into one sample buffer that each next() overwrites, so a returned
 * span lasts only until the following call. An empty span means either the end or a failure, and
 * `failure_` tells which. Once set, it stops further reading.
 */
#include "frame_rows.hpp"

#include <unistd.h>

#include <algorithm>

#include "rawformat/layout_rows.hpp"

namespace rawframe {

// `file.layout` must hold a value here.
frame_rows::frame_rows(const frame_file& file)
    : frame_(*file.layout), row_bytes_(*rawformat::row_length(frame_.format, frame_.width)),
      rows_(file.fd.get(), frame_.stride, frame_.height), samples_(frame_.width)
{
    if (::lseek(file.fd.get(), static_cast<off_t>(frame_.offset), SEEK_SET) == -1) {
        failure_ = "read error";
    }
}

std::span<const rawformat::sample> frame_rows::next()
{
    if (!failure_.empty()) {
        return {};
    }
    const std::span<const std::uint8_t> row = rows_.next();
    if (row.empty()) {
        failure_ = rows_.failed() ? "read error" : "";
        return {};
    }
    // A stride can exceed the packed row, so bytes past `row_bytes_` are left out.
    rawformat::unpack_layout_row(frame_.format, row.first(row_bytes_), frame_.width, samples_);
    // Only a u16 word can hold more than its bits.
    const rawformat::sample largest = rawformat::max_sample(frame_.format);
    // With 12 bits in a 16-bit word, 4095 passes and 4096 fails.
    const auto above = rawformat::is_word_layout(frame_.format.packing)
                           ? std::find_if(samples_.begin(), samples_.end(),
                                          [&](rawformat::sample s) { return s > largest; })
                           : samples_.end();
    if (above != samples_.end()) {
        failure_ = "a sample above " + std::to_string(largest) + ", the largest " + std::to_string(frame_.format.bits) +
                   "-bit one, at row " + std::to_string(row_) + ", column " +
                   std::to_string(above - samples_.begin());
        return {};
    }
    ++row_;
    return samples_;
}

}  // namespace rawframe
