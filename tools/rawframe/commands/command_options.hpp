#pragma once

// The commands' options bound to CLI11: checks of option values that read the
// text strictly and never throw (CLI11 would also take hexadecimal, octal and
// binary whole numbers, and NaN), the camera options and the frame description's.

#include <CLI/CLI.hpp>

#include "rawframe/camera/camera_options.hpp"
#include "description_options.hpp"
#include "frameio/file_io.hpp"

namespace rawframe {

// A whole number from `low` to `high`, in decimal digits alone; with
// `even_only`, an even one.
CLI::Validator decimal_in_range(unsigned low, unsigned high, bool even_only = false);

// A finite number above 0, or from 0 when `zero_allowed`.
CLI::Validator finite_not_negative(bool zero_allowed);

// Any text but the empty one, which names no file.
CLI::Validator not_empty();

// A directory, opened (O_PATH) into `directory` as it is checked, so that
// everything the command makes there is made in the directory that was
// checked, however its name is re-pointed later; or one its parent could
// have made at a name where nothing is, left for the run to make and open.
CLI::Validator opened_directory(frameio::unique_fd& directory);

// Adds an option for each of camera_keys (--cfa, --black, --white,
// --levels-bits, --color-matrix and so on) and --profile to `command`, each
// recording its text in `arguments`.
void add_camera_options(CLI::App& command, camera_arguments& arguments);

// Adds the options of a frame description and its stream to `command`;
// CLI11 refuses a partial description (--layout without --bits and --size,
// any other without --layout).
void add_frame_description(CLI::App& command, description_arguments& arguments);

}  // namespace rawframe
