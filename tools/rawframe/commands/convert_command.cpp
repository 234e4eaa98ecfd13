/*
 * Binds the convert subcommand's options to one shared struct and, after parsing, resolves the
 * frame description and the --to format together before handing everything to the batch
 * conversion. A description or format that does not resolve ends in usage_error before the batch
 * is started.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch_convert.hpp"
#include "bound_command.hpp"
#include "command_options.hpp"
#include "shared_options.hpp"
#include "exit_status.hpp"

namespace rawframe {

namespace {

struct convert_arguments {
    std::vector<std::string> inputs;
    batch_options options;
    description_arguments description;
    std::optional<std::string> to;
    bool split = false;
};

int run(const convert_arguments& given)
{
    const std::optional<frames_given> frames = resolve_frames("convert", given.description, given.to);
    if (!frames) {
        return usage_error;
    }
    return run_batch_convert(given.inputs, given.options, frames->description, frames->to, given.split);
}

}  // namespace

bound_command add_convert_command(CLI::App& rawframe)
{
    // CLI11 writes into this struct while parsing, after this function has returned. The run
    // callback holds a shared pointer to it, so the struct lives as long as the bound command
    // does.
    auto given = std::make_shared<convert_arguments>();
    CLI::App* convert = rawframe.add_subcommand(
        "convert", "Convert 12-bit frames to DIR/<name>.crw, or any frames to DIR/<name>.raw in the --to format, "
                   "several at a time");
    convert->add_option("FILE", given->inputs, "Frames: 12-bit packed, or as described")->required();
    add_batch_options(*convert, given->options, "output");
    add_frame_description(*convert, given->description);
    add_output_format(*convert, given->to);
    convert->add_flag("--split", given->split,
                      "Each frame of a stream to a file of its own, DIR/<name>_000001.raw and so on");
    return {convert, [given] { return run(*given); }};
}

}  // namespace rawframe
