#pragma once

// The camera settings of one frame of a run: its sidecar, when it has one,
// between the run's profile and its command line, and its time from its
// file when none of them gives one.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "rawframe/camera/camera_spec.hpp"
#include "rawframe/failure.hpp"
#include "rawformat/frame_layout.hpp"

namespace rawframe {

// A frame's sidecar, read.
struct sidecar {
    std::string path;
    camera_spec facts;
    struct stat status {};
};

// What a frame's sidecar gives: its values, none, or why the one there was
// ignored ("ignoring the sidecar a.raw.profile: another user's file").
struct frame_sidecar {
    std::optional<sidecar> read;
    std::string ignored;
};

// The sidecar of the frame at `frame_path`, that path with ".profile", when
// there is one, each value checked alone for a frame of `frame_bits`. Only
// the running user's, root's or `frame_owner`'s sidecar is read, through
// their links alone: anyone who may write the frame's directory could plant
// another, and it is ignored. A sidecar that cannot be read, is not a
// regular file (it is refused without waiting), is malformed or holds a bad
// value fails, naming it and the line: a file the reading refused as a
// system or file failure with its errno, a value as an invalid one.
outcome<frame_sidecar> read_sidecar(const std::string& frame_path, unsigned frame_bits, uid_t frame_owner);

struct frame_camera {
    camera_settings settings;
    std::string sidecar;  // the sidecar read; empty when none
    std::string ignored;  // why a sidecar there was not read; empty when none was ignored
    // The profile's and the sidecar's status, when read: whatever is made
    // with the settings is no more readable than they are.
    std::vector<struct stat> sources;
};

// The settings of the frame at `path`, laid out as `frame`, whose file has
// `status` (its owner's sidecar is trusted, its modification time is the
// default time): the sidecar's values over the profile's of `choices`, the
// command line's over both. Fails, saying why, on a bad sidecar or levels
// the frame cannot hold (an invalid failure).
outcome<frame_camera> camera_for_frame(const camera_choices& choices, const std::string& path,
                                       const rawformat::frame_layout& frame, const struct stat& status);

}  // namespace rawframe
