#pragma once

// A frame converted from one layout to another, cut into chunks: each reads
// the input rows behind one chunk of the output, packed parts only, and
// converts them into the chunk, padding as zeros.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "frameio/frame_stream.hpp"
#include "rawformat/frame_layout.hpp"
#include "stream_chunks.hpp"

namespace frameio {

class layout_chunks final : public stream_chunks {
public:
    // The bytes of input each thread reads into for a stream between these
    // layouts; none when they are not two frames of the same size, the
    // output without an offset.
    static std::optional<std::size_t> input_bytes(const rawformat::frame_layout& from,
                                                  const rawformat::frame_layout& to);

    // Made by threads that each have `input_room` bytes of input, at least
    // input_bytes(from, to), and room for a packed output row and its samples;
    // written from `lead` bytes past a page of the output.
    layout_chunks(const rawformat::frame_layout& from, const rawformat::frame_layout& to, const stream_input& input,
                  std::size_t input_room, std::size_t lead);

    // read_failed, or sample_too_large when a u16 input sample is above its bits.
    stream_result make(std::uint64_t index, const layout_buffers::thread_room& room,
                       std::span<std::uint8_t, chunk_bytes> output) const;

private:
    rawformat::frame_layout from_;
    rawformat::frame_layout to_;
    stream_input input_;
    std::size_t in_row_;
    std::size_t out_row_;
    std::size_t rows_per_read_;
};

// Where thread `which` of a stream in layout_buffers works and makes chunks.
inline layout_buffers::thread_room work_of(const layout_buffers& buffers, unsigned which)
{
    return buffers.room(which);
}
inline std::span<std::uint8_t, chunk_bytes> slot_of(const layout_buffers& buffers, unsigned which)
{
    return buffers.output(which);
}

}  // namespace frameio
