#pragma once

#include "cli/run_status.hpp"
#include "rawformat/frame_geometry.hpp"

namespace raw12to10 {

// Reads every row of the frame from `input`, converts it and writes it to
// `output`, through fixed buffers whose size does not depend on the frame.
// Both descriptors are positioned at the start and left open.
run_status stream_frame(const rawformat::frame_geometry& geometry, int input, int output);

}  // namespace raw12to10
