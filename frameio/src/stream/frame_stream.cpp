/*
 * Picks how many threads a frame gets and starts its stream, either converted from a geometry or
 * byte-swapped. Both streams measure where the output stands in its page, build the matching kind
 * of chunks from that, and pass them to stream_out with the caller's buffers, stop flag and helper
 * count.
 */
#include "frameio/frame_stream.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

#include "frameio/file_io.hpp"
#include "frame_chunks.hpp"
#include "stream_out.hpp"
#include "swap_chunks.hpp"

namespace frameio {

// The calling thread counts as one of the share, hence the final minus one: 8 CPUs, 2 frames at
// once and at most 3 threads give a share of 4, cut to 3, so 2 helpers. With more frames than CPUs
// the share is 0, raised to 1, and no helper is added.
unsigned helpers_for(unsigned frames_at_once, unsigned most_threads)
{
    cpu_set_t usable;
    const unsigned cpus = ::sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
    const unsigned share = cpus / std::max(frames_at_once, 1u);
    return std::clamp(share, 1u, std::max(most_threads, 1u)) - 1;
}

stream_result stream_frame(const rawformat::frame_geometry& geometry, int input, int output,
                           stream_buffers& buffers, const std::atomic<bool>* stop, unsigned helpers)
{
    if (!preallocate(output, geometry.output_file_size())) {
        return stream_result::write_failed;
    }
    return stream_out(frame_chunks(geometry, input, lead_in_page(output)), output, buffers, stop, helpers);
}

stream_result stream_swapped(std::uint64_t size, int input, int output, stream_buffers& buffers,
                             const std::atomic<bool>* stop, unsigned helpers, const chunk_tap* tap)
{
    return stream_out(swap_chunks(size, input, lead_in_page(output)), output, buffers, stop, helpers, tap);
}

std::size_t lead_in_page(int output)
{
    const off_t at = ::lseek(output, 0, SEEK_CUR);
    // A pipe makes lseek return -1, which counts as no lead.
    return at > 0 ? static_cast<std::size_t>(at % page_bytes) : 0;
}

const char* describe(stream_result result)
{
    switch (result) {
    case stream_result::done:
        break;
    case stream_result::read_failed:
        return "read error";
    case stream_result::write_failed:
        return "write error";
    case stream_result::stopped:
        return "interrupted";
    case stream_result::sample_too_large:
        return "a sample does not fit the output";
    }
    return "";
}

}  // namespace frameio
