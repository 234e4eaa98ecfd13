#pragma once

#include <string>
#include <vector>

#include "temporary_file.hpp"

namespace rawframe {

// Frames converted at a time at most, each with its temporary file.
inline constexpr unsigned max_jobs = max_live_temporaries;

struct batch_options {
    std::string directory = ".";  // where DIR/<stem>.crw go
    unsigned jobs = 1;            // frames converted at a time
    bool force = false;           // replace existing outputs
};

// Converts every input to <directory>/<stem>.crw, several at a time. Status 0
// when every frame converted, 1 when any failed or no worker could start, 2
// when the outputs collide. Stopped by a signal, it removes its temporary
// files and dies by that signal.
int run_batch_convert(const std::vector<std::string>& inputs, const batch_options& options);

}  // namespace rawframe
