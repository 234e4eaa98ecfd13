#pragma once

#include <optional>
#include <string>

#include "output_format.hpp"
#include "rawframe/frames/frame_stream.hpp"

namespace rawframe {

// Checks that `output` is exactly `input` converted, sample by sample: the
// input as described, or known by its size; the output packed rows of the
// input's size in `to`'s format, or, without `to`, the 10-bit frame
// converting a 12-bit one gives. Status 0 identical, 1 different, 2 an
// unusable file.
int run_verify(const std::string& input, const std::string& output,
               const std::optional<stream_description>& description, const std::optional<output_choice>& to);

}  // namespace rawframe
