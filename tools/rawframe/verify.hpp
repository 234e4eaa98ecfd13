#pragma once

#include <string>

namespace rawframe {

// Checks that `output` is exactly `input` converted, sample by sample.
// Status 0 identical, 1 different, 2 an unusable file.
int run_verify(const std::string& input, const std::string& output);

}  // namespace rawframe
