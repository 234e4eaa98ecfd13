#pragma once

// Each rawframe command binds its own options to its own CLI11 subcommand
// and runs from what was parsed into them.

#include <CLI/CLI.hpp>

#include <functional>

namespace rawframe {

// A command added to the command line, and how to run it once the line is
// parsed: its exit status.
struct bound_command {
    CLI::App* app;
    std::function<int()> run;
};

bound_command add_info_command(CLI::App& rawframe);
bound_command add_verify_command(CLI::App& rawframe);
bound_command add_preview_command(CLI::App& rawframe);
bound_command add_convert_command(CLI::App& rawframe);
bound_command add_dng_command(CLI::App& rawframe);

}  // namespace rawframe
