#include "cli/frame_stream.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "cli/file_io.hpp"
#include "rawformat/row_converters.hpp"

namespace raw12to10 {

namespace {

// Files are read and written in whole chunks of pages, at page-aligned file
// offsets and into page-aligned buffers, where the kernel copies fastest.
// Rows do not fit chunks evenly, so each buffer has room for one more row:
// before the input chunk for a row's start carried over from the previous
// chunk, after the output chunk for the row that overfills it.
constexpr std::size_t chunk_bytes = 128 * 1024;
constexpr std::size_t row_room = 16 * 1024;
static_assert(row_room >= rawformat::packed12_length(rawformat::max_row_samples));

struct frame_buffers {
    alignas(4096) std::array<std::uint8_t, row_room + chunk_bytes> input;
    alignas(4096) std::array<std::uint8_t, chunk_bytes + row_room> output;
    alignas(64) std::array<rawformat::sample, rawformat::max_row_samples> samples;
};
frame_buffers buffers;  // static: fixed for the run, whatever the stack limit

}  // namespace

run_status stream_frame(const rawformat::frame_geometry& geometry, int input, int output)
{
    const rawformat::row_converter convert_row = rawformat::best_row_converter().convert;
    const std::size_t in_row = geometry.input_row_length();
    const std::size_t out_row = geometry.output_row_length();
    const std::span<std::uint8_t> in(buffers.input);
    const std::span<std::uint8_t> out(buffers.output);

    std::uint64_t unread = geometry.file_size;
    std::size_t carried = 0;  // bytes of a row begun in the previous chunk
    std::size_t filled = 0;   // bytes of output not yet written
    while (unread > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, unread));
        // An early end means the file changed since its size was taken.
        if (!read_exactly(input, in.subspan(row_room, chunk))) {
            return run_status::read_failed;
        }
        unread -= chunk;

        std::size_t row = row_room - carried;
        const std::size_t end = row_room + chunk;
        for (; row + in_row <= end; row += in_row) {
            convert_row(in.subspan(row, in_row), geometry.width, buffers.samples,
                        out.subspan(filled, out_row));
            filled += out_row;
            if (filled >= chunk_bytes) {
                if (!write_all(output, out.first(chunk_bytes))) {
                    return run_status::write_failed;
                }
                filled -= chunk_bytes;
                std::memmove(out.data(), out.data() + chunk_bytes, filled);
            }
        }
        carried = end - row;
        std::memmove(in.data() + row_room - carried, in.data() + row, carried);
    }
    if (!write_all(output, out.first(filled))) {
        return run_status::write_failed;
    }
    return run_status::converted;
}

}  // namespace raw12to10
