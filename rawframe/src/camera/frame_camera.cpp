/*
 * Settles the camera settings of one frame from three sources: the profile, the sidecar beside the
 * frame, which overrides it, and the command line, which overrides both. read_sidecar reads,
 * parses and checks the sidecar; camera_for_frame merges it with the choices already made and has
 * settings_for fit the result to the frame. A missing sidecar changes nothing and another user's
 * is ignored with a notice, but one that is otherwise unreadable or wrong fails the frame.
 */
#include "rawframe/camera/frame_camera.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "camera/capture_facts.hpp"
#include "camera/profile_file.hpp"
#include "rawframe/camera/camera_text.hpp"
#include "frameio/printable.hpp"

namespace rawframe {

namespace {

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

// Gives an empty result without a sidecar, only a notice when it is another user's, else the facts
// read, with their path and file status.
outcome<frame_sidecar> read_sidecar(const std::string& frame_path, unsigned frame_bits, uid_t frame_owner)
{
    // Added to the full name: the sidecar of "a.raw" is "a.raw.profile".
    const std::string path = frame_path + ".profile";
    // Looked at only to tell whether a sidecar is there. Other errors are left for
    // read_profile_file to report, and the status kept is the one it returns.
    struct stat status {};
    // A frame's name may be as long as a name can be, leaving no room for a
    // sidecar's. A link to nothing is a sidecar that cannot be read.
    if (::lstat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENAMETOOLONG)) {
        return frame_sidecar{};
    }
    const frameio::trusted_owners trusted{.also = frame_owner};
    auto read = read_profile_file(path, "sidecar", &trusted);
    if (!read) {
        // Not a failure: somebody else's file must not stop the user's own frame.
        if (read.error().foreign != frameio::foreign_object::none) {
            return frame_sidecar{std::nullopt, "ignoring the sidecar " + frameio::printable(path) + ": " +
                                                   owned_by_another(read.error().foreign)};
        }
        return fail(std::move(read.error().why));
    }
    const auto values = parse_profile(read->text, path);
    if (!values) {
        return fail(values.error());
    }
    camera_spec facts = read_camera_values(*values);
    // Each of its values must be good, also one an option overrides.
    if (const auto checked = check_each_fact(facts, frame_bits); !checked) {
        return fail(checked.error());
    }
    return frame_sidecar{sidecar{path, std::move(facts), read->status}, ""};
}

outcome<frame_camera> camera_for_frame(const camera_choices& choices, const std::string& path,
                                       const rawformat::frame_layout& frame, const struct stat& status)
{
    const auto side = read_sidecar(path, frame.format.bits, status.st_uid);
    if (!side) {
        return fail(side.error());
    }
    // Without a sidecar the choices stand as they were made.
    outcome<camera_choices> merged = choices;
    if (side->read) {
        // The sidecar's facts between the profile's and the command line's.
        merged = choose_camera(overridden(choices.from_profile, side->read->facts), choices.from_command_line,
                               frame.format.bits);
        if (!merged) {
            return fail(merged.error());
        }
        // choose_camera was given the profile's and the sidecar's facts as one; the profile's own
        // are put back.
        merged->from_profile = choices.from_profile;
        merged->profile_status = choices.profile_status;
    }
    auto settings = settings_for(*merged, frame);
    if (!settings) {
        return fail(invalid(std::move(settings.error())));
    }
    // Only when no source gave a time does the file's last modification stand in for it; it may
    // still stay empty.
    if (!settings->time) {
        settings->time = local_capture_time(status.st_mtim);
    }
    frame_camera camera{std::move(*settings), side->read ? side->read->path : std::string(), side->ignored, {}};
    // The files the settings came from, the profile before the sidecar; an ignored sidecar is not
    // among them.
    if (choices.profile_status) {
        camera.sources.push_back(*choices.profile_status);
    }
    if (side->read) {
        camera.sources.push_back(side->read->status);
    }
    return camera;
}

}  // namespace rawframe
