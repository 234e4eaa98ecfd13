#pragma once

// Writing one output per input frame, several at a time: the machinery that
// the batch commands share. Each output is written through
// frameio::output_file, in the output directory opened once and never looked
// up by name again; existing outputs are kept unless forced; outputs that
// would overwrite an input or each other refuse the batch; a bad frame does
// not stop the others; a stop signal lets the frames in hand finish their
// chunks, then undoes the outputs not complete and ends the run by that
// signal.

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rawframe/frames/frame_file.hpp"
#include "rawframe/outputs/output_names.hpp"
#include "frameio/expected.hpp"
#include "frameio/file_io.hpp"
#include "frameio/frame_stream.hpp"

namespace rawframe {

// Frames written at a time at most: each is a thread.
inline constexpr unsigned max_jobs = 1024;

struct batch_options {
    std::string directory = ".";  // where DIR/<stem><extension> go, as the user named it
    frameio::unique_fd opened{};  // that directory, when the command line has opened it already
    unsigned jobs = 1;            // frames written at a time
    bool force = false;           // replace existing outputs
};

// Writes one frame's output to `output`, a new empty file, stopping early
// when `stop` becomes true, with `helpers` threads beside the calling one:
// the frame's share of the CPUs among those written side by side. Written,
// what to tell of the frame ("white level 65520 found ..."), which the runner
// tells once the output is in place, as it tells failures; on failure, why
// ("write error: No space left on device"). The runner closes `output`.
using frame_notes = std::vector<std::string>;
using output_writer =
    std::function<frameio::expected<frame_notes, std::string>(int output, const std::atomic<bool>& stop, unsigned helpers)>;

// How to write one frame's output, and the files beside the frame it is
// made from (the profile and the sidecar read for it): the output is no
// more readable than any of them.
struct output_plan {
    output_writer write;
    std::vector<struct stat> also_from{};
};

// What a batch command makes of each frame.
struct frame_writer {
    const char* command;    // in messages: "rawframe convert: ..."
    const char* done;       // in the summary: "converted 3 of 4 frames"
    // Of the output of the input named: ".crw". Asked before the run begins.
    std::function<std::string(const std::string& input)> extension;
    // How to write the output of `input`, an open frame positioned at its
    // start, or why it cannot be written. Called before any file is made.
    std::function<frameio::expected<output_plan, std::string>(const frame_file& input)> prepare;
    // What every input is; none: known by its size.
    std::optional<stream_description> description{};
    // Whether each frame of a stream told by its frames' numbers is an
    // output of its own, DIR/<stem>_000001<extension>, and so on; else the
    // frames taken are one output, and `prepare` is given the whole stream.
    bool frames_apart = false;
    // Threads one frame may use, its worker's included, when the CPUs allow.
    unsigned threads_per_frame = frameio::max_threads;
};

// Tells, as `command`'s, of outputs in `directory` (opened once) that would
// overwrite an input or each other: the same name, or names that lead to one
// file; true when any would.
bool outputs_collide(int directory, const std::vector<planned_input>& plans, const char* command);

// Writes every input to <directory>/<stem><extension> (each frame of a
// stream apart to <stem>_000001<extension>... when the writer says so),
// several at a time,
// in options.opened, or the directory opened now when the command line has
// not. Status 0 when every frame was written, 1 when any failed, no worker
// could start or the directory cannot be opened, 2 when the outputs collide.
// Stopped by a signal, it undoes the outputs not complete and dies by that
// signal.
int run_batch(const std::vector<std::string>& inputs, const batch_options& options, const frame_writer& writer);

}  // namespace rawframe
