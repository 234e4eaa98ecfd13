#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rawformat/frame_layout.hpp"

namespace rawframe {

// Prints what each file is and, for a known or described frame, its sample
// statistics and the sidecar it has; with a description every file is that
// frame. Status 0 when every file and sidecar could be read (and had the
// description's size), 1 otherwise.
int run_info(const std::vector<std::string>& files, const std::optional<rawformat::frame_layout>& description,
             bool json);

}  // namespace rawframe
