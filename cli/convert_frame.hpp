#pragma once

#include "cli/run_status.hpp"

namespace raw12to10 {

// The output's fixed name, always relative to the working directory.
inline constexpr const char* output_name = "out.crw";

// Converts the frame at `input_path` (null when no argument was given) into
// output_name in the working directory. Prints "processing ..." once the frame
// is recognised; every other message is left to report().
run_status convert_frame(const char* input_path);

}  // namespace raw12to10
