#include "swap_chunks.hpp"

#include "frameio/file_io.hpp"

namespace frameio {

swap_chunks::swap_chunks(std::uint64_t size, int input)
    : stream_chunks(size), input_(input), swap_(rawformat::best_unit_swap().swap)
{
}

stream_result swap_chunks::make(std::uint64_t index, thread_buffers&,
                                std::span<std::uint8_t, chunk_bytes> output) const
{
    // Chunks are an even number of bytes long, so every unit lies in one chunk.
    const std::span<std::uint8_t> chunk = output.first(output_length(index));
    return pread_exactly(input_, chunk, index * chunk_bytes) && swap_(chunk, chunk) ? stream_result::done
                                                                                    : stream_result::read_failed;
}

}  // namespace frameio
