/*
 * Produces any chunk of the converted output on its own, by working out which rows it overlaps,
 * reading just those from the input and converting them. Chunks may begin and end inside a row, so
 * only the overlapping part of each row is kept.
 */
#include "frame_chunks.hpp"

#include "frameio/file_io.hpp"
#include "row_parts.hpp"

namespace frameio {

frame_chunks::frame_chunks(const rawformat::frame_geometry& geometry, int input, std::size_t lead)
    : stream_chunks(geometry.output_file_size(), lead), geometry_(geometry), input_(input),
      convert_row_(rawformat::best_row_converter().convert), in_row_(geometry.input_row_length()),
      out_row_(geometry.output_row_length())
{
}

stream_result frame_chunks::make(std::uint64_t index, thread_buffers& buffers,
                                 std::span<std::uint8_t, chunk_bytes> output) const
{
    const std::uint64_t begin = stream_chunks::begin(index);
    const std::uint64_t end = begin + output_length(index);
    const std::uint64_t first_row = begin / out_row_;
    // Rounded up to take in a row cut by the end: bytes 250 to 520 with rows of 100 start at row 2
    // and need 6 - 2 = 4 rows.
    const std::uint64_t rows = (end + out_row_ - 1) / out_row_ - first_row;

    const std::uint64_t read_from = first_row * in_row_;
    // The read starts at the page boundary at or below the first row; these extra bytes are
    // skipped when rows are picked out.
    const std::size_t lead = static_cast<std::size_t>(read_from % page_bytes);
    const std::span<std::uint8_t> input =
        std::span(buffers.input).first(lead + static_cast<std::size_t>(rows) * in_row_);
    if (!pread_exactly(input_, input, read_from - lead)) {
        return stream_result::read_failed;
    }

    std::size_t filled = 0;
    for (std::uint64_t row = 0; row < rows; ++row) {
        const std::span<const std::uint8_t> in = input.subspan(lead + row * in_row_, in_row_);
        const row_part part = part_inside((first_row + row) * out_row_, out_row_, begin, end);
        make_part(part, out_row_, output.data() + filled, buffers.end_row, [&](std::span<std::uint8_t> out) {
            convert_row_(in, geometry_.width, buffers.samples, out);
            return true;
        });
        filled += part.kept;
    }
    return stream_result::done;
}

}  // namespace frameio
