#pragma once

#include <string>
#include <vector>

namespace rawframe {

// Prints what each file is and, for a known frame, its sample statistics.
// Status 0 when every file could be read, 1 otherwise.
int run_info(const std::vector<std::string>& files, bool json);

}  // namespace rawframe
