#pragma once

// Writing one output per input frame, several at a time: the machinery that
// the batch commands share. Each output is written to a hidden temporary file
// beside it and renamed into place when complete; existing outputs are kept
// unless forced; outputs that would overwrite an input or each other refuse
// the batch; a bad frame does not stop the others; a stop signal removes the
// temporary files and ends the run by that signal.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "frame_file.hpp"
#include "frameio/frame_stream.hpp"
#include "temporary_file.hpp"

namespace rawframe {

// Frames written at a time at most, each with its temporary file.
inline constexpr unsigned max_jobs = max_live_temporaries;

struct batch_options {
    std::string directory = ".";  // where DIR/<stem><extension> go
    unsigned jobs = 1;            // frames written at a time
    bool force = false;           // replace existing outputs
};

// What a batch command makes of each frame.
struct frame_writer {
    const char* command;    // in messages: "rawframe convert: ..."
    const char* done;       // in the summary: "converted 3 of 4 frames"
    const char* extension;  // of each output: ".crw"
    // Why `input` cannot be written, or empty when it can. Called before any
    // file is made.
    std::function<std::string(const frame_file& input)> refusal;
    // Writes the output of `input`, positioned at its start, to `output`, a
    // new empty file, stopping early when `stop` becomes true, with `helpers`
    // threads beside the calling one: the frame's share of the CPUs among
    // those written side by side. Returns why it failed, or empty on
    // success; the runner closes `output`.
    std::function<std::string(const frame_file& input, int output, const std::atomic<bool>& stop, unsigned helpers)>
        write;
};

// "read error", "write error: No space left on device", "interrupted"; empty
// for success.
std::string failure_message(frameio::stream_result result, const std::string& detail = {});

// Writes every input to <directory>/<stem><extension>, several at a time.
// Status 0 when every frame was written, 1 when any failed or no worker could
// start, 2 when the outputs collide. Stopped by a signal, it removes its
// temporary files and dies by that signal.
int run_batch(const std::vector<std::string>& inputs, const batch_options& options, const frame_writer& writer);

}  // namespace rawframe
