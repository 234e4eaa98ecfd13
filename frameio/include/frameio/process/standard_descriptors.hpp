#pragma once

namespace frameio {

// Opens /dev/null onto any of descriptors 0, 1 and 2 that is closed, so that
// files opened later never take their numbers: a message meant for standard
// output or standard error must never land in a frame. Call it first, before
// anything opens a file. False if a closed one could not be filled.
bool ensure_standard_descriptors();

}  // namespace frameio
