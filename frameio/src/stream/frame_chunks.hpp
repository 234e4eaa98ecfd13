#pragma once

// A frame's conversion cut into chunks: each converts the rows behind one
// chunk of the output.

#include <cstddef>
#include <cstdint>
#include <span>

#include "rawformat/frame_geometry.hpp"
#include "rawformat/row_converters.hpp"
#include "stream_chunks.hpp"

namespace frameio {

class frame_chunks final : public stream_chunks {
public:
    // Written from `lead` bytes past a page of the output.
    frame_chunks(const rawformat::frame_geometry& geometry, int input, std::size_t lead);

    stream_result make(std::uint64_t index, thread_buffers& buffers,
                       std::span<std::uint8_t, chunk_bytes> output) const;

private:
    rawformat::frame_geometry geometry_;
    int input_;
    rawformat::row_converter convert_row_;
    std::size_t in_row_;
    std::size_t out_row_;
};

}  // namespace frameio
