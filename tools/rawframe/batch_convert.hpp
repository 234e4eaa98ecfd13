#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch_runner.hpp"
#include "output_format.hpp"

namespace rawframe {

// Converts every input, known by its size or as described, to packed rows
// in `to`'s format, <directory>/<stem>.raw, several at a time; without `to`,
// every 12-bit input to the 10-bit frame, <stem>.crw, as that format is
// always named. A stream is one output of the frames taken, or with
// `split` one of each frame, <stem>_000001.raw and so on. Status 2 when the
// description and `to` cannot go together, otherwise run_batch's statuses.
int run_batch_convert(const std::vector<std::string>& inputs, const batch_options& options,
                      const std::optional<stream_description>& description,
                      const std::optional<output_choice>& to, bool split);

}  // namespace rawframe
