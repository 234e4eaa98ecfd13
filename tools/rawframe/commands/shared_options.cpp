/*
 * Builds command-line options used by several commands and turns their parsed values into frame
 * settings. The add functions register options whose callbacks and bindings write into variables
 * of the caller, so those must outlive the parse. resolve_frames runs after it, since it reads the
 * texts the parse stored and reports what cannot be resolved.
 */
#include "shared_options.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "command_options.hpp"

namespace rawframe {

void add_output_format(CLI::App& command, std::optional<std::string>& text)
{
    // Only the text is stored here; resolve_frames parses it later, so a bad layout name is
    // reported there and not by the parser.
    command
        .add_option_function<std::string>(
            "--to", [&text](const std::string& value) { text = value; },
            "Format of the output, packed rows of the input's size: a layout (" + layout_names() +
                ") and its bits, the input's if left out (default msb16le:10, from 12-bit frames)")
        ->type_name("NAME[:BITS]");
}

CLI::Option* add_white_balance(CLI::App& command, white_balance& balance)
{
    // The membership check runs before the callback, so the unchecked dereference sees only these
    // three names. A name added to the check must also be known to parse_white_balance.
    return command
        .add_option_function<std::string>(
            "--wb", [&balance](const std::string& name) { balance = *parse_white_balance(name); },
            "White balance: neutral (the default: the camera's neutral given by --neutral, the profile or the "
            "sidecar, else the frame's unclipped average), gray-world (the frame's unclipped average, whatever "
            "is given) or none (the neutral given, else 1,1,1)")
        ->check(CLI::IsMember({"neutral", "gray-world", "none"}));
}

void add_batch_options(CLI::App& command, batch_options& options, const std::string& what)
{
    // hardware_concurrency may return 0 when the count is unknown, which the clamp turns into 1
    // job; a count above max_jobs becomes max_jobs.
    options.jobs = std::clamp(std::thread::hardware_concurrency(), 1u, max_jobs);
    command.footer("Each " + what + " appears only once whole, through a hidden temporary file renamed into place.\n"
                   "A signal lets each frame in hand stop after its current chunk; a second one ends the run\n"
                   "at once. Either way the temporary files are removed and rawframe dies by that signal.");
    command.add_option("-o,--output-dir", options.directory, "Directory for the outputs, made when missing")
        ->capture_default_str()
        ->check(opened_directory(options.opened));
    command.add_option("-j,--jobs", options.jobs, "Frames written at a time (default: CPU count)")
        ->check(decimal_in_range(1, max_jobs));
    command.add_flag("--force", options.force, "Replace existing outputs");
}

std::optional<frames_given> resolve_frames(const char* command, const description_arguments& description,
                                           const std::optional<std::string>& to_text)
{
    const auto described = resolve_description(description);
    if (!described) {
        std::fprintf(stderr, "rawframe %s: %s\n", command, message(described.error()).c_str());
        return std::nullopt;
    }
    // An empty `to` means that --to was not given, which is not a failure.
    frames_given frames{*described, std::nullopt};
    if (to_text) {
        const auto to = parse_output_choice(*to_text);
        if (!to) {
            std::fprintf(stderr, "rawframe %s: %s\n", command, to.error().c_str());
            return std::nullopt;
        }
        frames.to = *to;
    }
    return frames;
}

unsigned deepest_bits(const frames_given& frames)
{
    return frames.description ? frames.description->frame.format.bits : 12;
}

}  // namespace rawframe
