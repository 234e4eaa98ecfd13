#pragma once

#include <sys/stat.h>

#include "frameio/file_io.hpp"

namespace raw12to10 {

// Where a run writes the converted frame, so that out.crw only ever holds its
// earlier content or one whole new frame, whatever stops the run:
//
// - a regular out.crw, or the regular file that out.crw links to, is replaced
//   by renaming over it a hidden temporary file written beside it, once that
//   is complete and closed;
// - where no file can be made beside it (a directory the user may not write),
//   it is written in place, and emptied again if the run fails;
// - anything else (a device, a FIFO) is written directly, as it must be.
//
// From begin() on, SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ first remove
// the temporary file (or empty out.crw written in place), then end the
// process by the same signal. A process has one frame_output at a time.
class frame_output {
public:
    explicit frame_output(frameio::unique_fd existing) : existing_(std::move(existing)) {}
    frame_output(const frame_output&) = delete;
    frame_output& operator=(const frame_output&) = delete;
    // Undoes an unfinished output: the temporary file goes, out.crw written
    // in place is emptied.
    ~frame_output();

    // Chooses where the frame goes, given how out.crw was found when opened.
    // False if out.crw, to be written in place, could not be emptied; it is
    // then as it was.
    bool begin(const char* name, const struct stat& existing_status);

    // The descriptor to write the frame to.
    int fd() const { return temporary_ ? temporary_.get() : existing_.get(); }

    // Closes the written frame and puts it in place. False if a write is only
    // now found to have failed or the frame cannot be put in place; the
    // destructor then undoes it.
    bool commit();

private:
    frameio::unique_fd existing_;   // out.crw as opened
    frameio::unique_fd temporary_;  // open while the frame goes to a temporary file
    bool committed_ = false;
};

}  // namespace raw12to10
