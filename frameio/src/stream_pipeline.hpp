#pragma once

#include <atomic>
#include <optional>

#include "frame_jobs.hpp"
#include "swap_jobs.hpp"
#include "frameio/frame_stream.hpp"

namespace frameio {

// Does the jobs with up to `converters` threads reading and converting them
// into the ring of output slots while this thread writes them in order. A
// failure or the stop ends every thread, and all are joined before it
// returns. Nothing when not one thread could be started: nothing was done.
// Built for frame_jobs and swap_jobs.
template <typename Jobs>
std::optional<stream_result> stream_pipelined(const Jobs& jobs, int output, stream_buffers& buffers,
                                              const std::atomic<bool>* stop, unsigned converters);

}  // namespace frameio
