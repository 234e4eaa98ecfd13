/*
 * Registers the verify subcommand and runs it: parsing fills one verify_arguments, then the
 * returned callable resolves the frame options and hands both paths to run_verify.
 */
#include <memory>
#include <optional>
#include <string>

#include "bound_command.hpp"
#include "command_options.hpp"
#include "shared_options.hpp"
#include "exit_status.hpp"
#include "verify.hpp"

namespace rawframe {

namespace {

struct verify_arguments {
    std::string input;
    std::string output;
    description_arguments description;
    std::optional<std::string> to;
};

int run(const verify_arguments& given)
{
    const std::optional<frames_given> frames = resolve_frames("verify", given.description, given.to);
    // resolve_frames has already printed the reason, so only the status is left to return.
    if (!frames) {
        return usage_error;
    }
    return run_verify(given.input, given.output, frames->description, frames->to);
}

}  // namespace

bound_command add_verify_command(CLI::App& rawframe)
{
    // The options refer to fields of this object after the function returns; the returned lambda's
    // copy of the pointer keeps it alive until the command runs.
    auto given = std::make_shared<verify_arguments>();
    CLI::App* verify = rawframe.add_subcommand("verify", "Check that OUTPUT is exactly INPUT converted");
    verify->add_option("INPUT", given->input, "Frame: 12-bit packed, or as described")->required();
    verify->add_option("OUTPUT", given->output, "Its conversion: 10-bit packed, or in the --to format")->required();
    add_frame_description(*verify, given->description);
    add_output_format(*verify, given->to);
    return {verify, [given] { return run(*given); }};
}

}  // namespace rawframe
