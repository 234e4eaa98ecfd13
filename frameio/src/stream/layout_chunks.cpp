/*
 * Works back from a chunk of output to the input rows behind it, reads those rows in batches and
 * converts them into the chunk. input_bytes sets how much room a thread needs, and the constructor
 * turns the room given into rows per read; both rest on the same read_together test, so they must
 * keep agreeing. make changes no member, so threads can run it at once, each with its own room and
 * output.
 */
#include "layout_chunks.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "rawformat/layout_rows.hpp"
#include "row_parts.hpp"

namespace frameio {

namespace {

// Rows are read together, padding and all, while the padding is no longer
// than the packed row or a page, cheaper to copy than another read; past
// that, each row's packed part is read on its own.
bool read_together(std::size_t in_row, std::uint64_t stride)
{
    // The subtraction is unsigned, so the stride must not be below the packed row.
    return stride - in_row <= std::max<std::uint64_t>(in_row, page_bytes);
}

// The most one read takes together: about the rows behind a chunk.
constexpr std::uint64_t most_read_together = 2 * chunk_bytes;

}  // namespace

std::optional<std::size_t> layout_chunks::input_bytes(const rawformat::frame_layout& from,
                                                      const rawformat::frame_layout& to)
{
    if (!rawformat::file_size(from) || !rawformat::file_size(to) || from.width != to.width ||
        from.height != to.height || to.offset != 0) {
        return std::nullopt;
    }
    const std::size_t in_row = *rawformat::row_length(from.format, from.width);
    std::uint64_t wanted = in_row;
    if (read_together(in_row, from.stride)) {
        // A chunk can begin and end inside a row, so it may touch two rows more than the division
        // gives. Were a chunk 100 bytes and the stride 30, bytes 29 to 128 would touch rows 0 to
        // 4: 3 + 2 = 5.
        const std::uint64_t rows_behind_chunk = chunk_bytes / to.stride + 2;
        // The last row is counted without its padding, which is never needed. The outer max keeps
        // room for one whole row even when that is longer than the cap.
        wanted = std::max(wanted, std::min((rows_behind_chunk - 1) * from.stride + in_row, most_read_together));
    }
    // The extra page holds the bytes before the first row, as make starts its reads on a page
    // boundary.
    return page_bytes + static_cast<std::size_t>(wanted);
}

// Both layouts must have passed input_bytes, since the optionals are dereferenced unchecked, and a
// smaller room would wrap the subtraction. With 1000 bytes past the page, a packed row of 100 and
// a stride of 200, a read takes 1 + 900 / 200 = 5 rows, which fill 4 * 200 + 100 = 900 bytes.
layout_chunks::layout_chunks(const rawformat::frame_layout& from, const rawformat::frame_layout& to,
                             const stream_input& input, std::size_t input_room, std::size_t lead)
    : stream_chunks(*rawformat::file_size(to), lead), from_(from), to_(to), input_(input),
      in_row_(*rawformat::row_length(from.format, from.width)), out_row_(*rawformat::row_length(to.format, to.width)),
      rows_per_read_(read_together(in_row_, from.stride)
                         ? 1 + static_cast<std::size_t>((input_room - page_bytes - in_row_) / from.stride)
                         : 1)
{
}

stream_result layout_chunks::make(std::uint64_t index, const layout_buffers::thread_room& room,
                                  std::span<std::uint8_t, chunk_bytes> output) const
{
    const std::uint64_t begin = stream_chunks::begin(index);
    const std::uint64_t end = begin + output_length(index);
    const std::uint64_t stride = to_.stride;
    // The rows whose packed part lies inside the chunk, and all that touch it.
    const std::uint64_t first_packed = begin < out_row_ ? 0 : (begin - out_row_) / stride + 1;
    // This can be one row before first_packed, when the chunk begins in a row's padding. With a
    // stride of 10, packed rows of 8 and begin at 18, first_packed is 2 but first_row is 1: row 1
    // is not read, yet its padding at 18 and 19 must be zeroed.
    const std::uint64_t first_row = begin / stride;
    const std::uint64_t rows_end = (end + stride - 1) / stride;

    // The inner loop advances row. A chunk that lies wholly in padding skips this loop and reads
    // nothing.
    for (std::uint64_t row = first_packed; row < rows_end;) {
        const std::uint64_t read_from = from_.offset + row * from_.stride;
        const std::size_t lead = static_cast<std::size_t>(read_from % page_bytes);
        const std::size_t rows = static_cast<std::size_t>(std::min<std::uint64_t>(rows_per_read_, rows_end - row));
        const std::optional<std::span<const std::uint8_t>> read = input_.at(
            read_from - lead, room.input.first(lead + static_cast<std::size_t>((rows - 1) * from_.stride) + in_row_));
        if (!read) {
            return stream_result::read_failed;
        }
        const std::span<const std::uint8_t> input = *read;
        for (std::size_t k = 0; k < rows; ++k, ++row) {
            const std::span<const std::uint8_t> in =
                input.subspan(lead + static_cast<std::size_t>(k * from_.stride), in_row_);
            const std::uint64_t at = row * stride;
            // Rows from first_packed up to rows_end all overlap the chunk, so the part is never
            // empty, as make_part requires.
            const row_part part = part_inside(at, out_row_, begin, end);
            // The widths and spans were checked when the stream began: only a
            // sample can be refused.
            const bool converted = make_part(part, out_row_, output.data() + (at + part.skip - begin), room.end_row,
                                             [&](std::span<std::uint8_t> out) {
                                                 return rawformat::convert_layout_row(from_.format, in, to_.format,
                                                                                      out, from_.width, room.samples) ==
                                                        rawformat::row_status::done;
                                             });
            if (!converted) {
                return stream_result::sample_too_large;
            }
        }
    }
    // The slot is reused from chunk to chunk, so padding left unwritten would carry bytes of an
    // earlier one into the output.
    if (stride > out_row_) {
        for (std::uint64_t row = first_row; row < rows_end; ++row) {
            const std::uint64_t at = row * stride + out_row_;
            const row_part part = part_inside(at, stride - out_row_, begin, end);
            if (part.kept > 0) {
                std::memset(output.data() + (at + part.skip - begin), 0, part.kept);
            }
        }
    }
    return stream_result::done;
}

}  // namespace frameio
