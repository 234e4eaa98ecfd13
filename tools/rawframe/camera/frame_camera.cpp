#include "camera/frame_camera.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "camera/capture_facts.hpp"

namespace rawframe {

namespace {

using failure = frameio::unexpected<std::string>;

// The run's choices with the sidecar's values between the profile's and the
// command line's.
frameio::expected<camera_choices, std::string> with_sidecar(const camera_choices& choices, const sidecar& side,
                                                            unsigned frame_bits)
{
    camera_values values = choices.from_profile;
    for (const camera_values* over : {&side.values, &choices.from_command_line}) {
        for (const auto& [key, value] : *over) {
            values[key] = value;
        }
    }
    auto merged = parse_camera_values(values, frame_bits);
    if (merged) {
        merged->from_profile = choices.from_profile;
        merged->from_command_line = choices.from_command_line;
    }
    return merged;
}

}  // namespace

frameio::expected<std::optional<sidecar>, std::string> read_sidecar(const std::string& frame_path,
                                                                   unsigned frame_bits)
{
    const std::string path = frame_path + ".profile";
    struct stat status {};
    // A frame's name may be as long as a name can be, leaving no room for a
    // sidecar's. A link to nothing is a sidecar that cannot be read.
    if (::lstat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENAMETOOLONG)) {
        return std::optional<sidecar>();
    }
    const auto text = read_profile_file(path, "sidecar");
    if (!text) {
        return failure{text.error()};
    }
    auto values = parse_profile(*text, path);
    if (!values) {
        return failure{values.error()};
    }
    // Each of its values must be good, also one an option overrides.
    if (const auto checked = check_each_value(*values, frame_bits); !checked) {
        return failure{checked.error()};
    }
    return std::optional(sidecar{path, std::move(*values)});
}

frameio::expected<frame_camera, std::string> camera_for_frame(const camera_choices& choices, const std::string& path,
                                                              const rawformat::frame_layout& frame,
                                                              const std::timespec& modified)
{
    const auto side = read_sidecar(path, frame.format.bits);
    if (!side) {
        return failure{side.error()};
    }
    frameio::expected<camera_choices, std::string> merged = choices;
    if (*side) {
        merged = with_sidecar(choices, **side, frame.format.bits);
        if (!merged) {
            return failure{merged.error()};
        }
    }
    auto settings = settings_for(*merged, frame);
    if (!settings) {
        return failure{settings.error()};
    }
    if (!settings->time) {
        settings->time = local_capture_time(modified);
    }
    return frame_camera{std::move(*settings), *side ? (*side)->path : std::string()};
}

}  // namespace rawframe
