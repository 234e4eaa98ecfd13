#include "swap_jobs.hpp"

#include "frameio/file_io.hpp"

namespace frameio {

swap_jobs::swap_jobs(std::uint64_t size, int input)
    : stream_jobs(size), input_(input), swap_(rawformat::best_unit_swap().swap)
{
}

bool swap_jobs::make(std::uint64_t index, converter_buffers&, std::span<std::uint8_t, job_bytes> output) const
{
    // Jobs are an even number of bytes long, so every unit lies in one job.
    const std::span<std::uint8_t> chunk = output.first(output_length(index));
    return pread_exactly(input_, chunk, index * job_bytes) && swap_(chunk, chunk);
}

}  // namespace frameio
