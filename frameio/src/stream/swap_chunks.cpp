#include "swap_chunks.hpp"

#include "frameio/file_io.hpp"

namespace frameio {

// An even lead keeps every chunk an even number of bytes long, so that every
// unit lies in one chunk.
swap_chunks::swap_chunks(std::uint64_t size, int input, std::size_t lead)
    : stream_chunks(size, lead & ~std::size_t{1}), input_(input), swap_(rawformat::best_unit_swap().swap)
{
}

stream_result swap_chunks::make(std::uint64_t index, thread_buffers&,
                                std::span<std::uint8_t, chunk_bytes> output) const
{
    const std::span<std::uint8_t> chunk = output.first(output_length(index));
    return pread_exactly(input_, chunk, begin(index)) && swap_(chunk, chunk) ? stream_result::done
                                                                             : stream_result::read_failed;
}

}  // namespace frameio
