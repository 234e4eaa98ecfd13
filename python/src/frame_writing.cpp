/*
 * Packs the samples into a reused buffer and writes it out chunk by chunk, so memory stays bounded
 * however tall the frame is. Ordinary padding travels inside the buffer; very long padding is
 * written separately after each row.
 */
#include "frame_writing.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "frame_samples.hpp"
#include "frameio/file_io.hpp"

namespace rawformat_python {

namespace {

// Rows are packed and written this many bytes at a time, at least a row;
// padding longer than that is written from a block of zeros.
constexpr std::size_t chunk_bytes = 1 << 20;

}  // namespace

frame_write_failure write_frame(int fd, const rawformat::frame_layout& frame, std::span<const rawformat::sample> samples)
{
    const std::size_t row_bytes = *rawformat::row_length(frame.format, frame.width);
    // The stride must be no less than the row length, or this unsigned difference wraps.
    const bool long_padding = frame.stride - row_bytes > chunk_bytes;
    const std::size_t held_stride = long_padding ? row_bytes : static_cast<std::size_t>(frame.stride);
    // A stride of 5000 gives 1048576 / 5000 = 209 rows a chunk.
    const std::size_t rows_per_chunk = long_padding ? 1 : std::max<std::size_t>(1, chunk_bytes / held_stride);
    // The buffer starts as zeros and pack_rows leaves the padding alone, so the padding stays zero
    // in every chunk.
    std::vector<std::uint8_t> chunk(rows_per_chunk * held_stride);
    const std::vector<std::uint8_t> zeros(long_padding ? chunk_bytes : 0);
    for (std::uint32_t first = 0; first < frame.height; first += static_cast<std::uint32_t>(rows_per_chunk)) {
        const std::size_t rows = std::min<std::size_t>(rows_per_chunk, frame.height - first);
        const auto packed = std::span(chunk).first(rows * held_stride);
        if (std::string above = pack_rows(frame, samples, first, packed, held_stride); !above.empty()) {
            // Earlier chunks are already in the file by now; nothing of this one is.
            return {std::move(above)};
        }
        if (!frameio::write_all(fd, packed)) {
            // errno is taken at once, before another call can change it.
            return {"", errno};
        }
        for (std::uint64_t left = long_padding ? frame.stride - row_bytes : 0; left > 0;) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            if (!frameio::write_all(fd, std::span(zeros).first(piece))) {
                return {"", errno};
            }
            left -= piece;
        }
    }
    return {};
}

}  // namespace rawformat_python
