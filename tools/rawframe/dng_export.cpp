#include "dng_export.hpp"

#include <sys/stat.h>

#include <cstdio>

#include "dng/dng_writer.hpp"

namespace rawframe {

namespace {

constexpr int usage_error = 2;

// Levels that a frame's depth cannot hold are the user's mistake, so they
// are refused before anything is written, for every input whose size already
// tells its depth. Each frame is checked again when written.
bool levels_fit_every_frame(const std::vector<std::string>& inputs, const camera_choices& choices)
{
    bool fit = true;
    for (const std::string& input : inputs) {
        struct stat status {};
        if (::stat(input.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        const auto kind = rawformat::identify_frame(static_cast<std::uint64_t>(status.st_size));
        if (!kind) {
            continue;
        }
        const auto settings = settings_for(choices, *kind);
        if (!settings) {
            std::fprintf(stderr, "rawframe dng: %s: %s\n", input.c_str(), settings.error().c_str());
            fit = false;
        }
    }
    return fit;
}

}  // namespace

int run_dng_export(const std::vector<std::string>& inputs, const batch_options& options,
                   const camera_arguments& camera)
{
    const auto choices = load_camera_choices(camera);
    if (!choices) {
        std::fprintf(stderr, "rawframe dng: %s\n", choices.error().c_str());
        return usage_error;
    }
    if (!levels_fit_every_frame(inputs, *choices)) {
        return usage_error;
    }

    const frame_writer exporter{
        .command = "dng",
        .done = "exported",
        .extension = ".dng",
        .refusal = [&](const frame_file& input) -> std::string {
            if (!input.kind) {
                return "unknown size (" + std::to_string(input.size) + " bytes)";
            }
            const auto settings = settings_for(*choices, *input.kind);
            return settings ? std::string() : settings.error();
        },
        .write = [&](const frame_file& input, int output, const std::atomic<bool>& stop, unsigned helpers) {
            const auto settings = settings_for(*choices, *input.kind);
            const dng_failure failure =
                write_dng(*input.kind, *settings, "rawframe " RAWFRAME_VERSION, input.fd.get(), output, &stop,
                          helpers);
            return failure_message(failure.result, failure.detail);
        },
    };
    return run_batch(inputs, options, exporter);
}

}  // namespace rawframe
