#pragma once

#include <string>
#include <vector>

namespace rawframe {

struct batch_options {
    std::string directory = ".";  // where DIR/<stem>.crw go
    unsigned jobs = 1;            // frames converted at a time
    bool force = false;           // replace existing outputs
};

// Converts every input to <directory>/<stem>.crw, several at a time. Status 0
// when every frame converted, 1 when any failed, 2 when the outputs collide,
// 128 + the signal number when interrupted by SIGINT or SIGTERM.
int run_batch_convert(const std::vector<std::string>& inputs, const batch_options& options);

}  // namespace rawframe
