/*
 * Converts a frame's rows between packed bytes and samples, one row at a time: the codec does the
 * bit work, and this code adds the offsets, the strides and the range check. Both directions
 * return an empty string on success and a message at the first row with a sample too large, by
 * which time the rows before it are already written. The callers must size the spans beforehand,
 * since subspan checks no bounds.
 */
#include "frame_samples.hpp"

#include <algorithm>

#include "rawframe/frames/frame_rows.hpp"
#include "rawformat/layout_rows.hpp"

namespace rawformat_python {

namespace {

// To be called only for a row known to hold such a sample: without one, find_if would give the
// row's end, and the column named would be the width.
std::string sample_above(const rawformat::frame_layout& frame, std::span<const rawformat::sample> row,
                         std::uint32_t row_index)
{
    const rawformat::sample largest = rawformat::max_sample(frame.format);
    const auto above = std::find_if(row.begin(), row.end(), [&](rawformat::sample s) { return s > largest; });
    return rawframe::sample_above(frame.format, row_index, static_cast<std::size_t>(above - row.begin()));
}

}  // namespace

std::uint64_t bytes_needed(const rawformat::frame_layout& frame)
{
    // For an offset of 16, 3 rows, a stride of 20 and packed rows of 15 bytes: 16 + 2 * 20 + 15 =
    // 71, not 76. The multiplication is done in 64 bits.
    return frame.offset + std::uint64_t{frame.height - 1} * frame.stride +
           *rawformat::row_length(frame.format, frame.width);
}

std::string unpack_frame(const rawformat::frame_layout& frame, std::span<const std::uint8_t> bytes,
                         std::span<rawformat::sample> samples)
{
    const std::size_t row_bytes = *rawformat::row_length(frame.format, frame.width);
    // Only a u16 word can hold more than its bits.
    const bool checked = rawformat::is_word_layout(frame.format.packing) && frame.format.bits < 16;
    const rawformat::sample largest = rawformat::max_sample(frame.format);
    for (std::uint32_t row = 0; row < frame.height; ++row) {
        const auto packed = bytes.subspan(static_cast<std::size_t>(frame.offset + std::uint64_t{row} * frame.stride),
                                          row_bytes);
        const auto unpacked = samples.subspan(std::size_t{row} * frame.width, frame.width);
        rawformat::unpack_layout_row(frame.format, packed, frame.width, unpacked);
        // The row is checked once unpacked, so the row refused is in `samples` too.
        if (checked && std::any_of(unpacked.begin(), unpacked.end(), [&](rawformat::sample s) { return s > largest; })) {
            return sample_above(frame, unpacked, row);
        }
    }
    return "";
}

std::string pack_rows(const rawformat::frame_layout& frame, std::span<const rawformat::sample> samples,
                      std::uint32_t first_row, std::span<std::uint8_t> destination, std::size_t destination_stride)
{
    const std::size_t row_bytes = *rawformat::row_length(frame.format, frame.width);
    // The last row needs only its packed bytes. With rows of 10 bytes, a stride of 20 and 50 bytes
    // of room, (50 + 20 - 10) / 20 = 3 rows, the third ending at byte 50; with 49 bytes, 2 rows.
    const std::size_t rows = std::min<std::size_t>(frame.height - first_row,
                                                   (destination.size() + destination_stride - row_bytes) /
                                                       destination_stride);
    for (std::size_t i = 0; i < rows; ++i) {
        const auto row = samples.subspan((first_row + i) * frame.width, frame.width);
        const rawformat::row_status status = rawformat::pack_layout_row(
            frame.format, row, frame.width, destination.subspan(i * destination_stride, row_bytes));
        if (status != rawformat::row_status::done) {
            // The row is numbered within the frame, not within `destination`: with first_row 8,
            // the third row packed is row 10.
            return sample_above(frame, row, static_cast<std::uint32_t>(first_row + i));
        }
    }
    return "";
}

}  // namespace rawformat_python
