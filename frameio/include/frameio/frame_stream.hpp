#pragma once

// Streams a whole frame from one file to another through the row converter.

#include <array>
#include <atomic>
#include <cstdint>

#include "rawformat/frame_geometry.hpp"
#include "rawformat/packed_rows.hpp"

namespace frameio {

// Files are read and written in whole chunks of pages, at page-aligned file
// offsets and into page-aligned buffers, where the kernel copies fastest.
// Rows do not fit chunks evenly, so each buffer has room for one more row:
// before the input chunk for a row's start carried over from the previous
// chunk, after the output chunk for the row that overfills it.
inline constexpr std::size_t chunk_bytes = 256 * 1024;
inline constexpr std::size_t row_room = 16 * 1024;
static_assert(row_room >= rawformat::packed12_length(rawformat::max_row_samples));

// All the working storage of one conversion, fixed whatever the frame.
struct stream_buffers {
    alignas(4096) std::array<std::uint8_t, row_room + chunk_bytes> input;
    alignas(4096) std::array<std::uint8_t, chunk_bytes + row_room> output;
    alignas(64) std::array<rawformat::sample, rawformat::max_row_samples> samples;
};

enum class stream_result { done, read_failed, write_failed, stopped };

// Reads every row of the frame from `input`, converts it and writes it to
// `output`. Both descriptors are positioned at the start and left open. When
// `stop` is given and becomes true, stops after the current chunk.
stream_result stream_frame(const rawformat::frame_geometry& geometry, int input, int output,
                           stream_buffers& buffers, const std::atomic<bool>* stop = nullptr);

}  // namespace frameio
