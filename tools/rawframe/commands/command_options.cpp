/*
 * Builds the validators and option groups that the rawframe commands attach to their CLI11
 * subcommands. A validator returns an empty string to accept the text and a message to refuse it.
 * Callbacks and checks write through references into structs the caller owns, so those structs
 * must stay alive and in place until parsing is over. Camera and frame values are kept as typed
 * text here, and their meaning is worked out once the whole line has been parsed.
 */
#include "command_options.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <string>

#include "rawframe/camera/option_checks.hpp"
#include "frameio/process/trusted_names.hpp"

namespace rawframe {

CLI::Validator decimal_in_range(unsigned low, unsigned high, bool even_only)
{
    const std::string wanted = std::string(even_only ? "an even" : "a") + " whole number from " +
                               std::to_string(low) + " to " + std::to_string(high);
    return CLI::Validator(
        [=](std::string& text) {
            unsigned value = 0;
            // A number too large for unsigned makes parse_whole fail, so it is refused and not
            // wrapped. For 2 to 64 with `even_only`, "8" passes, "7" fails on the remainder, and
            // "0x8" fails because parsing stops at the x.
            if (!parse_whole(text, value) || value < low || value > high || (even_only && value % 2 != 0)) {
                return "must be " + wanted + ", not \"" + text + "\"";
            }
            return std::string();
        },
        even_only ? "EVEN" : "NUMBER");
}

CLI::Validator finite_not_negative(bool zero_allowed)
{
    const std::string wanted = zero_allowed ? "a finite number from 0" : "a finite number above 0";
    return CLI::Validator(
        [=](std::string& text) {
            double value = 0;
            // std::from_chars reads "inf" and "nan" as doubles, so parse_whole alone would let
            // them through; isfinite stops them. "-0" is not below 0 but equals it, so it passes
            // just when zero is allowed.
            if (!parse_whole(text, value) || !std::isfinite(value) || value < 0 || (!zero_allowed && value == 0)) {
                return "must be " + wanted + ", not \"" + text + "\"";
            }
            return std::string();
        },
        "NUMBER");
}

CLI::Validator not_empty()
{
    return CLI::Validator(
        [](std::string& text) { return text.empty() ? std::string("must not be empty") : std::string(); }, "FILE");
}

CLI::Validator opened_directory(frameio::unique_fd& directory)
{
    // The lambda keeps a reference to `directory`, which must therefore outlive the subcommand's
    // parsing.
    return CLI::Validator(
        [&directory](std::string& path) {
            auto opened = frameio::open_directory(AT_FDCWD, path.c_str(), frameio::trusted_owners{});
            if (opened) {
                directory = std::move(*opened);
                return std::string();
            }
            const int number = opened.error().number;
            // Made when the run starts, so that help or a refused command
            // line makes nothing.
            if (number == ENOENT && opened.error().foreign == frameio::foreign_object::none &&
                frameio::find_directory_to_make(AT_FDCWD, path.c_str(), frameio::trusted_owners{})) {
                // Accepted without touching `directory`: an option that passed its check does not
                // prove that a descriptor is open.
                return std::string();
            }
            // Past this test the cause is ENOENT or ENOTDIR with no foreign object involved, the
            // two cases worded below.
            if (opened.error().foreign != frameio::foreign_object::none || (number != ENOENT && number != ENOTDIR)) {
                return path + frameio::after_name(opened.error());
            }
            // Told as CLI::ExistingDirectory tells them; nothing is made in it.
            struct stat status {};
            // ENOTDIR can also come from a file in the middle of the path. For "a/b" with "a" a
            // file, stat fails too, so the message says the directory does not exist and does not
            // call "a/b" a file.
            const bool file = number == ENOTDIR && ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
            return (file ? "Directory is actually a file: " : "Directory does not exist: ") + path;
        },
        "DIR");
}

void add_camera_options(CLI::App& command, camera_arguments& arguments)
{
    for (const camera_key& option : camera_keys) {
        // The flag is the key itself unless the table gives another name, as with --levels-bits
        // for the key bits.
        const std::string flag = "--" + std::string(option.option.empty() ? option.key : option.option);
        command.add_option_function<std::string>(
            flag, [&arguments, key = std::string(option.key), flag](const std::string& text) {
                // Stored under the key, the name a profile line uses, with the flag kept beside
                // the text. Key and flag are copied into the callback because `flag` ends with
                // each turn of the loop, while the callback runs at parse time.
                arguments.given[key] = {text, flag};
            },
            std::string(option.help))
            ->type_name(std::string(option.value_name));
    }
    command.add_option("--profile", arguments.profile,
                       "File of `key = value` lines with the keys above (bits for --levels-bits); a frame's "
                       "sidecar, FILE.profile, goes over it; options given override both")
        ->type_name("FILE")
        ->check(not_empty());
}

void add_frame_description(CLI::App& command, description_arguments& arguments)
{
    // Capturing the reference parameter `text` by reference binds to the caller's optional itself,
    // so the callback stays valid after `add` returns. An option that is not given leaves its
    // optional empty, which resolve_description relies on to tell absent from typed.
    const auto add = [&](const char* name, std::optional<std::string>& text, const char* value_name,
                         const std::string& help) {
        return command
            .add_option_function<std::string>(
                name, [&text](const std::string& value) { text = value; }, help)
            ->type_name(value_name);
    };
    CLI::Option* layout = add("--layout", arguments.layout, "NAME",
                              "Frames are rows of this layout (" + layout_names() +
                                  "), not known by their size; needs --bits and --size");
    CLI::Option* bits = add("--bits", arguments.bits, "N", "Bits of each sample: 10, 12, 14, or 16 for u16le and u16be");
    CLI::Option* size = add("--size", arguments.size, "WxH", "Samples per row and rows, e.g. 4056x3040");
    CLI::Option* stride = add("--stride", arguments.stride, "BYTES",
                              "Bytes from one row's start to the next (default: the packed row)");
    CLI::Option* offset = add("--offset", arguments.offset, "BYTES", "Bytes of header before the first row (default 0)");
    CLI::Option* frames = add("--frames", arguments.frames, "N",
                              "The file is a stream of N frames back to back after the header; bytes after them "
                              "are ignored (default: every whole frame, and nothing after them)");
    CLI::Option* frame = add("--frame", arguments.frame, "K[-L]",
                             "Only frame K of the stream, or frames K to L, numbered from 1");
    // resolve_description dereferences the bits and size texts without a test, so dropping either
    // of these needs would let --layout alone reach an empty optional.
    layout->needs(bits)->needs(size);
    for (CLI::Option* option : {bits, size, stride, offset, frames, frame}) {
        option->needs(layout);
    }
}

}  // namespace rawframe
