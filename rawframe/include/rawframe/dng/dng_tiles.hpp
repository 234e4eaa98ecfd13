#pragma once

// A frame's samples as the lossless JPEG tiles of a compressed DNG, made a
// band of tile rows at a time, the tiles of a band on a few threads, so that
// memory grows with the frame's width but not its height.

#include <atomic>
#include <cstdint>
#include <vector>

#include "rawframe/dng/dng_source.hpp"
#include "rawframe/dng/row_survey.hpp"
#include "frameio/expected.hpp"
#include "frameio/frame_stream.hpp"
#include "rawformat/frame_layout.hpp"

namespace rawframe {

// A tile's side along a frame's width or height of `length` samples: a
// multiple of 16, as TIFF asks, from 128 to 512, that leaves the fewest
// samples past the frame, as near 256 as that allows. Samples past the frame
// cost nearly as much as any in a frame of noise. The last column and row of
// tiles may reach past the frame, but not a lone column of them, with
// `across`: dcraw and LibRaw misread a lone tile column wider than the frame.
constexpr std::uint32_t dng_tile_side(std::uint32_t length, bool across)
{
    constexpr std::uint32_t unit = 16;
    const std::uint32_t units = (length + unit - 1) / unit;
    if (units <= 32) {
        const bool split = across && length % unit != 0 && units > 1;
        return split ? (units + 1) / 2 * unit : units * unit;
    }
    const auto covered = [units](std::uint32_t side) { return (units + side - 1) / side * side; };
    const auto distance = [](std::uint32_t side) { return side > 16 ? side - 16 : 16 - side; };
    std::uint32_t best = 16;
    for (std::uint32_t side = 8; side <= 32; ++side) {
        if (covered(side) < covered(best) || (covered(side) == covered(best) && distance(side) < distance(best))) {
            best = side;
        }
    }
    return best * unit;
}

struct dng_tiling {
    std::uint32_t width;   // of a tile
    std::uint32_t height;
    std::uint32_t across;  // tiles
    std::uint32_t down;
};

constexpr dng_tiling dng_tiles(const rawformat::frame_layout& frame)
{
    const std::uint32_t width = dng_tile_side(frame.width, true);
    const std::uint32_t height = dng_tile_side(frame.height, false);
    return {width, height, (frame.width + width - 1) / width, (frame.height + height - 1) / height};
}

// Threads that code one frame's tiles, the calling one included: the coder
// is bound by the CPU, not by the file system as a stream is, and each
// thread holds a band of its own.
inline constexpr unsigned tile_coding_threads = 8;

// Reads the frame `source` holds, a band at a time, and writes its tiles,
// row by row of tiles, to `output` from where its descriptor stands, with
// `helpers` threads beside this one, at most tile_coding_threads in all.
// Returns each tile's length in that order, or why it stopped: read_failed,
// write_failed (errno says why), stopped when `stop` became true,
// sample_too_large for a u16 sample above its bits. Throws
// std::bad_alloc when no thread has the memory for a band, as the
// uncompressed DNG's stream does for its buffers. The rows are surveyed into
// `survey`, each thread's through a row_survey of its own.
frameio::expected<std::vector<std::uint32_t>, frameio::stream_result> write_dng_tiles(
    const dng_source& source, int output, const std::atomic<bool>* stop, unsigned helpers, frame_survey& survey);

}  // namespace rawframe
