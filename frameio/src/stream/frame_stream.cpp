#include "frameio/frame_stream.hpp"

#include <sched.h>

#include <algorithm>

#include "frameio/file_io.hpp"
#include "frame_chunks.hpp"
#include "stream_at_offsets.hpp"
#include "swap_chunks.hpp"

namespace frameio {

namespace {

template <typename Chunks>
stream_result stream_serially(const Chunks& chunks, int output, stream_buffers& buffers,
                              const std::atomic<bool>* stop)
{
    const std::span<std::uint8_t, chunk_bytes> slot(buffers.outputs[0]);
    for (std::uint64_t index = 0; index < chunks.count(); ++index) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            return stream_result::stopped;
        }
        if (!chunks.make(index, buffers.per_thread[0], slot)) {
            return stream_result::read_failed;
        }
        if (!write_all(output, slot.first(chunks.output_length(index)))) {
            return stream_result::write_failed;
        }
    }
    return stream_result::done;
}

template <typename Chunks>
stream_result stream_out(const Chunks& chunks, int output, stream_buffers& buffers, const std::atomic<bool>* stop,
                              unsigned helpers)
{
    if (helpers > 0) {
        if (const std::optional<stream_result> result = stream_at_offsets(chunks, output, buffers, stop, helpers)) {
            return *result;
        }
    }
    return stream_serially(chunks, output, buffers, stop);
}

}  // namespace

unsigned helpers_for(unsigned frames_at_once)
{
    cpu_set_t usable;
    const unsigned cpus = ::sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
    const unsigned share = cpus / std::max(frames_at_once, 1u);
    return std::clamp(share, 1u, max_threads) - 1;
}

stream_result stream_frame(const rawformat::frame_geometry& geometry, int input, int output,
                           stream_buffers& buffers, const std::atomic<bool>* stop, unsigned helpers)
{
    if (!preallocate(output, geometry.output_file_size())) {
        return stream_result::write_failed;
    }
    return stream_out(frame_chunks(geometry, input), output, buffers, stop, helpers);
}

stream_result stream_swapped(std::uint64_t size, int input, int output, stream_buffers& buffers,
                             const std::atomic<bool>* stop, unsigned helpers)
{
    return stream_out(swap_chunks(size, input), output, buffers, stop, helpers);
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
