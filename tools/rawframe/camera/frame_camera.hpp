#pragma once

// The camera settings of one frame of a run: its sidecar, when it has one,
// between the run's profile and its command line, and its time from its
// file when none of them gives one.

#include <ctime>
#include <optional>
#include <string>

#include "camera/camera_options.hpp"
#include "frameio/expected.hpp"
#include "rawformat/frame_layout.hpp"

namespace rawframe {

// A frame's sidecar, read.
struct sidecar {
    std::string path;
    camera_values values;
};

// The sidecar of the frame at `frame_path`, that path with ".profile", when
// there is one, each value checked alone for a frame of `frame_bits`. A
// sidecar that cannot be read, is not a regular file (it is refused without
// waiting), is malformed or holds a bad value fails, naming it and the line.
frameio::expected<std::optional<sidecar>, std::string> read_sidecar(const std::string& frame_path,
                                                                   unsigned frame_bits);

struct frame_camera {
    camera_settings settings;
    std::string sidecar;  // the sidecar read; empty when none
};

// The settings of the frame at `path`, laid out as `frame` and last
// modified at `modified`: the sidecar's values over the profile's of
// `choices`, the command line's over both. Fails, saying why, on a bad
// sidecar or levels the frame cannot hold.
frameio::expected<frame_camera, std::string> camera_for_frame(const camera_choices& choices, const std::string& path,
                                                              const rawformat::frame_layout& frame,
                                                              const std::timespec& modified);

}  // namespace rawframe
