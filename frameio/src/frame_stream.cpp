/*
 * Converts a frame in one pass on the calling thread. Each round reads a chunk of input, converts
 * the whole rows now in the buffer and writes output once a full chunk of it has gathered. Two
 * remainders pass between rounds: the start of an unfinished input row and the output not yet
 * written.
 */
#include "frameio/frame_stream.hpp"

#include <algorithm>
#include <cstring>

#include "frameio/file_io.hpp"
#include "rawformat/row_converters.hpp"

namespace frameio {

stream_result stream_frame(const rawformat::frame_geometry& geometry, int input, int output,
                           stream_buffers& buffers, const std::atomic<bool>* stop)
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
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            return stream_result::stopped;
        }
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, unread));
        // An early end means the file changed since its size was taken.
        if (!read_exactly(input, in.subspan(row_room, chunk))) {
            return stream_result::read_failed;
        }
        unread -= chunk;

        // The carried bytes sit right before the new chunk, so that a split row is contiguous:
        // with 100-byte rows, a first chunk of 131072 bytes leaves 72, and the next round starts
        // at 16384 - 72 = 16312.
        std::size_t row = row_room - carried;
        const std::size_t end = row_room + chunk;
        for (; row + in_row <= end; row += in_row) {
            convert_row(in.subspan(row, in_row), geometry.width, buffers.samples,
                        out.subspan(filled, out_row));
            filled += out_row;
            // Before each row filled is below chunk_bytes, so out needs room for one output row
            // beyond a chunk.
            if (filled >= chunk_bytes) {
                if (!write_all(output, out.first(chunk_bytes))) {
                    return stream_result::write_failed;
                }
                filled -= chunk_bytes;
                std::memmove(out.data(), out.data() + chunk_bytes, filled);
            }
        }
        carried = end - row;
        std::memmove(in.data() + row_room - carried, in.data() + row, carried);
    }
    if (!write_all(output, out.first(filled))) {
        return stream_result::write_failed;
    }
    return stream_result::done;
}

}  // namespace frameio
