#include "dng_export.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "rawframe/camera/frame_camera.hpp"
#include "rawframe/camera/stream_times.hpp"
#include "rawframe/dng/dng_tiles.hpp"
#include "rawframe/dng/dng_writer.hpp"
#include "exit_status.hpp"
#include "frameio/printable.hpp"

namespace rawframe {

namespace {

// The settings for each frame the run may see, made once: the described
// one, or every known one. A frame's depth decides which levels fit, and its
// size names the model.
class settings_by_frame {
public:
    settings_by_frame(const camera_choices& choices, const std::optional<stream_description>& description)
        : described_(description.has_value())
    {
        if (description) {
            entries_.push_back({description->frame, settings_for(choices, description->frame)});
            return;
        }
        for (const rawformat::frame_geometry& geometry : rawformat::known_geometries) {
            for (const unsigned bits : {12u, 10u}) {
                const rawformat::frame_layout frame = known_layout({geometry, bits});
                entries_.push_back({frame, settings_for(choices, frame)});
            }
        }
    }

    const frameio::expected<camera_settings, std::string>* find(const rawformat::frame_layout& frame) const
    {
        for (const entry& e : entries_) {
            if (e.frame == frame) {
                return &e.settings;
            }
        }
        return nullptr;
    }

    // The frame `path` holds, as far as its description or size tells.
    const frameio::expected<camera_settings, std::string>* find(const std::string& path) const
    {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return nullptr;
        }
        if (described_) {
            return &entries_.front().settings;
        }
        const auto kind = rawformat::identify_frame(static_cast<std::uint64_t>(status.st_size));
        return kind ? find(known_layout(*kind)) : nullptr;
    }

private:
    struct entry {
        rawformat::frame_layout frame;
        frameio::expected<camera_settings, std::string> settings;
    };
    bool described_;
    std::vector<entry> entries_;
};

// Levels that a frame's depth cannot hold are the user's mistake, so they
// are refused before anything is written, for every input whose description
// or size already tells its depth. Each frame's opened file is looked up
// again when written, and its sidecar read then: a bad one fails that frame
// alone.
bool levels_fit_every_frame(const std::vector<std::string>& inputs, const settings_by_frame& settings)
{
    bool fit = true;
    for (const std::string& input : inputs) {
        const auto* found = settings.find(input);
        if (found != nullptr && !*found) {
            std::fprintf(stderr, "rawframe dng: %s: %s\n", frameio::printable(input).c_str(), found->error().c_str());
            fit = false;
        }
    }
    return fit;
}

// A black level above more of the samples than this is more likely a mistake
// (a level for a deeper frame) than the sensor's noise around its black.
constexpr double most_below_black = 0.01;

// The warning when the frame's black level lies above too many of its
// samples: their shades would all come out black.
std::optional<std::string> black_level_warning(const camera_settings& camera, const dng_findings& found)
{
    const double share = static_cast<double>(found.below_black) / static_cast<double>(found.samples);
    if (share <= most_below_black) {
        return std::nullopt;
    }
    std::string levels;
    for (const std::uint32_t level : camera.black) {
        if (!levels.empty()) {
            levels += ',';
        }
        levels += std::to_string(level);
    }
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.1f%%", 100 * share);
    return "warning: black level " + levels + " is above " + percent + " of the samples";
}

}  // namespace

int run_dng_export(const std::vector<std::string>& inputs, const batch_options& options,
                   const std::optional<stream_description>& description, const camera_arguments& camera,
                   white_balance balance, dng_compression compression)
{
    const auto choices = load_camera_choices(camera, description ? description->frame.format.bits : 12);
    if (!choices) {
        std::fprintf(stderr, "rawframe dng: %s\n", message(choices.error()).c_str());
        return usage_error;
    }
    const settings_by_frame settings(*choices, description);
    if (!levels_fit_every_frame(inputs, settings)) {
        return usage_error;
    }

    const frame_writer exporter{
        .command = "dng",
        .done = "exported",
        .extension = [](const std::string&) { return std::string(".dng"); },
        .prepare = [&](const frame_file& input) -> frameio::expected<output_plan, std::string> {
            // A stream's frames are all its first, as far as the camera goes.
            const auto* found = input.stream   ? settings.find(input.stream->first)
                                : input.layout ? settings.find(*input.layout)
                                               : nullptr;
            if (found == nullptr) {
                return frameio::unexpected{"unknown size (" + std::to_string(input.size()) + " bytes)"};
            }
            if (!*found) {
                return frameio::unexpected{found->error()};
            }
            if (const auto rows = dng_rows(*input.layout); !rows) {
                return frameio::unexpected{message(rows.error())};
            }
            auto camera = camera_for_frame(*choices, input.path, *input.layout, input.status);
            if (!camera) {
                return frameio::unexpected{message(camera.error())};
            }
            // The frame a stream's job takes; 1 of a file that is one frame.
            auto timed = at_stream_frame(std::move(camera->settings), input.stream ? input.stream->selected.first : 1);
            if (!timed) {
                return frameio::unexpected{message(timed.error())};
            }
            // Told with the frame's other notes, by its number and past the
            // progress bar, as the runner tells them.
            std::string ignored = camera->ignored.empty() ? "" : "warning: " + camera->ignored;
            output_writer write = [&input, settings = balanced(std::move(*timed), balance), compression,
                                   ignored = std::move(ignored)](
                                      int output, const std::atomic<bool>& stop,
                                      unsigned helpers) -> frameio::expected<frame_notes, std::string> {
                const auto written = write_dng(dng_source::file(*input.layout, input.fd.get()), settings,
                                               "rawframe " RAWFRAME_VERSION, output, &stop, helpers, compression);
                if (!written) {
                    return frameio::unexpected{message(written.error())};
                }
                frame_notes notes = describe_findings(written->camera);
                if (!ignored.empty()) {
                    notes.insert(notes.begin(), ignored);
                }
                if (auto warning = black_level_warning(settings, *written)) {
                    notes.push_back(std::move(*warning));
                }
                return notes;
            };
            return output_plan{std::move(write), std::move(camera->sources)};
        },
        .description = description,
        .frames_apart = true,
        .threads_per_frame =
            compression == dng_compression::lossless_jpeg ? tile_coding_threads : frameio::max_threads,
    };
    return run_batch(inputs, options, exporter);
}

}  // namespace rawframe
