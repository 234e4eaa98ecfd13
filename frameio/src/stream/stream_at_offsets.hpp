#pragma once

#include <atomic>
#include <optional>

#include "frame_chunks.hpp"
#include "swap_chunks.hpp"
#include "frameio/frame_stream.hpp"

namespace frameio {

// Makes the chunks on this thread and up to `helpers` more, each taking the
// next chunk not taken, making it in a slot of its own and writing it at
// its file offset. None ever waits for another: a wake-up of a sleeping
// thread costs more than making a chunk here, and handing chunks to an
// ordered writer costs so much that on two CPUs it loses even to one thread
// alone. The output never
// crosses between cores' caches. A failure or the stop ends every thread
// after its chunk under way, and all are joined before it returns; the
// descriptor is left after the frame when it is done. Nothing when the
// output cannot be written at offsets or not one helper could be started:
// nothing was done. Built for frame_chunks and swap_chunks.
template <typename Chunks>
std::optional<stream_result> stream_at_offsets(const Chunks& chunks, int output, stream_buffers& buffers,
                                               const std::atomic<bool>* stop, unsigned helpers);

}  // namespace frameio
