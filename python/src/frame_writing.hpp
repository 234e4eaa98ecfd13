#pragma once

// Samples written to a descriptor as a frame's packed rows, in order, each
// followed by zeros up to the stride. Plain C++, run with the GIL released.

#include <cstdint>
#include <span>
#include <string>

#include "rawformat/frame_layout.hpp"
#include "rawformat/packed_groups.hpp"

namespace rawformat_python {

struct frame_write_failure {
    std::string sample_above;  // a sample the frame's bits cannot hold, where; or
    int number = 0;            // the errno of a failed write

    bool failed() const { return !sample_above.empty() || number != 0; }
};

// Writes the width x height `samples` as `frame` (its offset ignored) to
// `fd`. Stops at the first sample above the frame's bits or failed write.
frame_write_failure write_frame(int fd, const rawformat::frame_layout& frame,
                                std::span<const rawformat::sample> samples);

}  // namespace rawformat_python
