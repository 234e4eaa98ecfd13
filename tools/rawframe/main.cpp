// rawframe: inspect, verify, preview, batch-convert and export packed raw frames.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "commands/bound_command.hpp"
#include "exit_status.hpp"
#include "frameio/printable.hpp"
#include "frameio/process/standard_descriptors.hpp"

namespace {

using rawframe::failed;
using rawframe::usage_error;

// Returns the exit status: that of the one subcommand parsed, or usage_error when the words typed
// are wrong or name no command. Exceptions other than CLI::ParseError pass through to main.
int run(int argc, char** argv)
{
    CLI::App app{"Inspect, verify, preview, batch-convert and export packed raw frames: the 12-bit and 10-bit\n"
                 "frames known by their size, or any frame that --layout, --bits and --size describe.\n"
                 "Stopped by a signal (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ and every other that ends a\n"
                 "process), it removes its temporary files and ends by that same signal; an output is only ever\n"
                 "a whole file."};
    app.set_version_flag("--version", "rawframe " RAWFRAME_VERSION);
    // CLI11's messages quote what was typed, names among them: shown escaped,
    // as in every other message.
    app.failure_message([](const CLI::App* command, const CLI::Error& error) {
        // CLI11's simple message starts with the error's own text and goes on with a hint about
        // help. Only the first part is escaped, so the hint keeps its line breaks; the min keeps
        // substr from throwing should the message be shorter than that text.
        const std::string what = error.what();
        const std::string simple = CLI::FailureMessage::simple(command, error);
        return frameio::printable(what) + simple.substr(std::min(what.size(), simple.size()));
    });
    app.require_subcommand(0, 1);  // none is refused below, after unexpected words are named

    const rawframe::bound_command commands[] = {
        rawframe::add_info_command(app),    rawframe::add_verify_command(app), rawframe::add_preview_command(app),
        rawframe::add_convert_command(app), rawframe::add_dng_command(app),
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version also arrive here as exceptions, and exit gives 0 for them. CLI11's
        // various error codes all become usage_error.
        return app.exit(error) == 0 ? 0 : usage_error;
    }
    for (const rawframe::bound_command& command : commands) {
        // An App converts to true once it has been parsed, and at most one subcommand can be.
        if (*command.app) {
            return command.run();
        }
    }
    std::fputs(app.help().c_str(), stderr);
    return usage_error;
}

// A run whose results could not all be written to standard output failed,
// whatever it found.
int with_output_checked(int status)
{
    // errno is copied at once, since the calls that follow may overwrite it.
    const bool flushed = std::fflush(stdout) == 0;
    const int flush_error = errno;
    // A write that failed earlier leaves the stream's error flag set even when this last flush
    // succeeds.
    const bool clean = flushed && std::ferror(stdout) == 0;
    const bool closed = std::fclose(stdout) == 0;
    const int close_error = errno;
    if (clean && closed) {
        return status;
    }
    // With only the error flag set, the cause is no longer known: error is 0 and the message ends
    // without a reason.
    const int error = !flushed ? flush_error : !closed ? close_error : 0;
    std::fprintf(stderr, "rawframe: cannot write standard output%s%s\n", error != 0 ? ": " : "",
                 error != 0 ? std::strerror(error) : "");
    // Only success is turned into failure: a status of 2 stays 2.
    return status == 0 ? failed : status;
}

}  // namespace

int main(int argc, char** argv)
{
    // Comes before anything is opened, as a new file would otherwise take the number of a closed
    // standard descriptor and receive what is printed there.
    if (!frameio::ensure_standard_descriptors()) {
        std::fputs("rawframe: cannot open /dev/null in place of a closed standard descriptor\n", stderr);
        return failed;
    }
    int status = failed;
    try {
        status = run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "rawframe: %s\n", error.what());
    }
    return with_output_checked(status);
}
