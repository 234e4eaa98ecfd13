#pragma once

#include <sys/stat.h>

#include "frameio/file_io.hpp"

namespace raw12to10 {

// Where a run writes the converted frame, so that out.crw only ever holds its
// earlier content or one whole new frame, whatever stops the run:
//
// - a regular out.crw, or the file that out.crw links to, is replaced by
//   renaming over it a hidden temporary file written beside it, once that is
//   complete and closed; where the rename is refused although writing is
//   allowed (another user's file in a sticky directory, a file mounted over),
//   the complete frame is copied in place instead;
// - where the user may not make a file beside it (a directory the user may
//   not write), it is written in place, one run at a time, and emptied again
//   if the run fails;
// - anything else (a device, a FIFO) is written directly, as it must be.
//
// From begin() on, the signals that end a process by default (SIGINT,
// SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ and the like) first remove the temporary
// file, or empty out.crw written in place, then end the process by the same
// signal. Signals the caller ignores stay ignored. A process has one
// frame_output at a time.
class frame_output {
public:
    explicit frame_output(frameio::unique_fd existing) : existing_(std::move(existing)) {}
    frame_output(const frame_output&) = delete;
    frame_output& operator=(const frame_output&) = delete;
    // Undoes an unfinished output: the temporary file goes, out.crw written
    // in place is emptied.
    ~frame_output();

    // Chooses where the frame goes, given the status of out.crw as opened
    // under `name` and of the input, which it must never replace. False if
    // nothing can be written without risking either; out.crw is then as it
    // was.
    bool begin(const char* name, const struct stat& existing_status, const struct stat& input_status);

    // The descriptor to write the frame to.
    int fd() const { return temporary_ ? temporary_.get() : existing_.get(); }

    // Whether the frame goes into out.crw itself. A signal then empties it
    // from the thread that takes the signal, so no other thread may write
    // it: one writing on would leave part of a frame.
    bool in_place() const { return in_place_; }

    // Closes the written frame and puts it in place. False if a write is only
    // now found to have failed or the frame cannot be put in place; the
    // destructor then undoes it.
    bool commit();

private:
    bool start_in_place();
    bool finish_in_place();
    bool move_into_place();

    frameio::unique_fd existing_;   // out.crw as opened
    frameio::unique_fd temporary_;  // open while the frame goes to a temporary file
    bool may_write_in_place_ = false;  // out.crw still names the file opened
    bool in_place_ = false;            // the frame goes into out.crw itself
    bool committed_ = false;
};

}  // namespace raw12to10
