#pragma once

// A frame's samples as the lossless JPEG tiles of a compressed DNG, made a
// band of tile rows at a time, the tiles of a band on a few threads, so that
// memory grows with the frame's width but not its height.

#include <atomic>
#include <cstdint>
#include <vector>

#include "frameio/expected.hpp"
#include "frameio/frame_stream.hpp"
#include "rawformat/frame_layout.hpp"

namespace rawframe {

// Square tiles of this side; the last column and row of tiles reach past
// the frame, padded with copies of the nearest samples of the same colour.
inline constexpr std::uint32_t dng_tile_side = 256;

constexpr std::uint32_t dng_tiles_across(const rawformat::frame_layout& frame)
{
    return (frame.width + dng_tile_side - 1) / dng_tile_side;
}

constexpr std::uint32_t dng_tiles_down(const rawformat::frame_layout& frame)
{
    return (frame.height + dng_tile_side - 1) / dng_tile_side;
}

// Reads the frame laid out as `frame` from `input` at file offsets and writes
// its tiles, row by row of tiles, to `output` from where its descriptor
// stands, with `helpers` threads beside this one. Returns each tile's length
// in that order, or why it stopped: read_failed, write_failed (errno says
// why), stopped when `stop` became true, sample_too_large for a u16 sample
// above its bits.
frameio::expected<std::vector<std::uint32_t>, frameio::stream_result> write_dng_tiles(
    const rawformat::frame_layout& frame, int input, int output, const std::atomic<bool>* stop, unsigned helpers);

}  // namespace rawframe
