#pragma once

// What several commands share on the command line: --to, the batch commands'
// options, and the frames' description read from them.

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

#include "batch_runner.hpp"
#include "description_options.hpp"
#include "output_format.hpp"
#include "rawframe/camera/camera_spec.hpp"

namespace rawframe {

// Adds --to, the format of the outputs, recording its text in `text`.
void add_output_format(CLI::App& command, std::optional<std::string>& text);

// Adds --wb, where the white balance comes from, into `balance`.
CLI::Option* add_white_balance(CLI::App& command, white_balance& balance);

// Adds -o, -j and --force of a batch command; `what` names its outputs in
// the help's footer.
void add_batch_options(CLI::App& command, batch_options& options, const std::string& what);

// What the command line says of the frames: their description and --to.
struct frames_given {
    std::optional<stream_description> description;
    std::optional<output_choice> to;
};

// Reads the description and --to; a failure is told on standard error as
// `command`'s ("rawframe info: ...") and is the caller's usage error.
std::optional<frames_given> resolve_frames(const char* command, const description_arguments& description,
                                           const std::optional<std::string>& to_text = std::nullopt);

// The deepest sample a camera's levels are checked against: the described
// frames', or 12 bits for the frames known by their size.
unsigned deepest_bits(const frames_given& frames);

}  // namespace rawframe
