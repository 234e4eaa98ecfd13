#include "dng_export.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "dng/dng_writer.hpp"
#include "exit_status.hpp"
#include "printable_name.hpp"

namespace rawframe {

namespace {

// The settings for each kind of frame, made once: a frame's depth decides
// which levels fit, so an unknown size has none.
class settings_by_kind {
public:
    explicit settings_by_kind(const camera_choices& choices)
    {
        for (const rawformat::frame_geometry& geometry : rawformat::known_geometries) {
            for (const unsigned bits : {12u, 10u}) {
                const rawformat::frame_kind kind{geometry, bits};
                entries_.push_back({kind, settings_for(choices, kind)});
            }
        }
    }

    const frameio::expected<camera_settings, std::string>* find(const rawformat::frame_kind& kind) const
    {
        for (const entry& e : entries_) {
            if (e.kind.bits == kind.bits && e.kind.geometry.width == kind.geometry.width &&
                e.kind.geometry.height == kind.geometry.height) {
                return &e.settings;
            }
        }
        return nullptr;
    }

private:
    struct entry {
        rawformat::frame_kind kind;
        frameio::expected<camera_settings, std::string> settings;
    };
    std::vector<entry> entries_;
};

// Levels that a frame's depth cannot hold are the user's mistake, so they
// are refused before anything is written, for every input whose size already
// tells its depth. Each frame's opened file is looked up again when written.
bool levels_fit_every_frame(const std::vector<std::string>& inputs, const settings_by_kind& settings)
{
    bool fit = true;
    for (const std::string& input : inputs) {
        struct stat status {};
        if (::stat(input.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        const auto kind = rawformat::identify_frame(static_cast<std::uint64_t>(status.st_size));
        const auto* found = kind ? settings.find(*kind) : nullptr;
        if (found != nullptr && !*found) {
            std::fprintf(stderr, "rawframe dng: %s: %s\n", printable(input).c_str(), found->error().c_str());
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
    const settings_by_kind settings(*choices);
    if (!levels_fit_every_frame(inputs, settings)) {
        return usage_error;
    }

    const frame_writer exporter{
        .command = "dng",
        .done = "exported",
        .extension = ".dng",
        .prepare = [&](const frame_file& input) -> frameio::expected<output_writer, std::string> {
            const auto* found = input.kind ? settings.find(*input.kind) : nullptr;
            if (found == nullptr) {
                return frameio::unexpected{"unknown size (" + std::to_string(input.size()) + " bytes)"};
            }
            if (!*found) {
                return frameio::unexpected{found->error()};
            }
            return output_writer([&input, &camera = **found](int output, const std::atomic<bool>& stop,
                                                             unsigned helpers) {
                return write_dng(*input.kind, camera, "rawframe " RAWFRAME_VERSION, input.fd.get(), output, &stop,
                                 helpers);
            });
        },
    };
    return run_batch(inputs, options, exporter);
}

}  // namespace rawframe
