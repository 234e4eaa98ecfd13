#pragma once

#include <string>
#include <vector>

#include "batch_runner.hpp"

namespace rawframe {

// Converts every 12-bit input to <directory>/<stem>.crw, several at a time,
// with run_batch's statuses.
int run_batch_convert(const std::vector<std::string>& inputs, const batch_options& options);

}  // namespace rawframe
