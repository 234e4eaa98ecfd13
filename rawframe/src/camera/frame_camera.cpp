#include "rawframe/camera/frame_camera.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "camera/capture_facts.hpp"
#include "frameio/printable.hpp"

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
        merged->profile_status = choices.profile_status;
    }
    return merged;
}

// Whose the refused sidecar is: "another user's file".
std::string owned_by_another(frameio::foreign_object object)
{
    switch (object) {
    case frameio::foreign_object::link:
        return "another user's link";
    case frameio::foreign_object::fifo:
        return "another user's FIFO";
    case frameio::foreign_object::device:
        return "another user's device";
    case frameio::foreign_object::file:
    case frameio::foreign_object::none:
        break;
    }
    return "another user's file";
}

}  // namespace

frameio::expected<frame_sidecar, std::string> read_sidecar(const std::string& frame_path, unsigned frame_bits,
                                                           uid_t frame_owner)
{
    const std::string path = frame_path + ".profile";
    struct stat status {};
    // A frame's name may be as long as a name can be, leaving no room for a
    // sidecar's. A link to nothing is a sidecar that cannot be read.
    if (::lstat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENAMETOOLONG)) {
        return frame_sidecar{};
    }
    const frameio::trusted_owners trusted{.also = frame_owner};
    const auto read = read_profile_file(path, "sidecar", &trusted);
    if (!read) {
        if (read.error().foreign != frameio::foreign_object::none) {
            return frame_sidecar{std::nullopt, "ignoring the sidecar " + frameio::printable(path) + ": " +
                                                   owned_by_another(read.error().foreign)};
        }
        return failure{read.error().why};
    }
    auto values = parse_profile(read->text, path);
    if (!values) {
        return failure{values.error()};
    }
    // Each of its values must be good, also one an option overrides.
    if (const auto checked = check_each_value(*values, frame_bits); !checked) {
        return failure{checked.error()};
    }
    return frame_sidecar{sidecar{path, std::move(*values), read->status}, ""};
}

frameio::expected<frame_camera, std::string> camera_for_frame(const camera_choices& choices, const std::string& path,
                                                              const rawformat::frame_layout& frame,
                                                              const struct stat& status)
{
    const auto side = read_sidecar(path, frame.format.bits, status.st_uid);
    if (!side) {
        return failure{side.error()};
    }
    frameio::expected<camera_choices, std::string> merged = choices;
    if (side->read) {
        merged = with_sidecar(choices, *side->read, frame.format.bits);
        if (!merged) {
            return failure{merged.error()};
        }
    }
    auto settings = settings_for(*merged, frame);
    if (!settings) {
        return failure{settings.error()};
    }
    if (!settings->time) {
        settings->time = local_capture_time(status.st_mtim);
    }
    frame_camera camera{std::move(*settings), side->read ? side->read->path : std::string(), side->ignored, {}};
    if (choices.profile_status) {
        camera.sources.push_back(*choices.profile_status);
    }
    if (side->read) {
        camera.sources.push_back(side->read->status);
    }
    return camera;
}

}  // namespace rawframe
