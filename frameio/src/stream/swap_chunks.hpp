#pragma once

// A file's bytes copied with each 16-bit unit's two bytes swapped, cut into
// chunks: each reads its chunk straight into the output and swaps it there.

#include <cstddef>
#include <cstdint>
#include <span>

#include "rawformat/unit_swap.hpp"
#include "stream_chunks.hpp"

namespace frameio {

class swap_chunks final : public stream_chunks {
public:
    // The first `size` bytes of `input`, an even number, written from about
    // `lead` bytes past a page of the output.
    swap_chunks(std::uint64_t size, int input, std::size_t lead);

    stream_result make(std::uint64_t index, thread_buffers& buffers,
                       std::span<std::uint8_t, chunk_bytes> output) const;

private:
    int input_;
    rawformat::unit_swapper swap_;
};

}  // namespace frameio
