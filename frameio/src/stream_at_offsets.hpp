#pragma once

#include <atomic>
#include <optional>

#include "frame_jobs.hpp"
#include "swap_jobs.hpp"
#include "frameio/frame_stream.hpp"

namespace frameio {

// Does the jobs on this thread and one more, each taking the next job not
// taken, converting it into a slot of its own and writing it at its file
// offset. Neither ever waits for the other: a wake-up of a sleeping thread
// costs more than a job here. The output never crosses between the two
// cores' caches. A failure or the stop ends both after their jobs under way,
// and the other is joined before it returns; the descriptor is left after
// the frame when it is done. Nothing when the output cannot be written at
// offsets or the other thread could not be started: nothing was done.
// Built for frame_jobs and swap_jobs.
template <typename Jobs>
std::optional<stream_result> stream_at_offsets(const Jobs& jobs, int output, stream_buffers& buffers,
                                               const std::atomic<bool>* stop);

}  // namespace frameio
