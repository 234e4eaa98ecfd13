#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rawframe/camera/camera_options.hpp"
#include "frameio/file_io.hpp"
#include "rawframe/frames/frame_stream.hpp"

namespace rawframe {

// Where info draws each frame's histogram, and the camera facts it is drawn
// with: the pattern that tells each sample's colour, and the levels marked.
struct histogram_outputs {
    std::string picture;          // the PNG of the one file, or
    std::string directory;        // where each file's goes, as <stem>.histogram.png, as the user named it
    frameio::unique_fd opened{};  // that directory, when the command line has opened it already
    camera_choices camera;
};

// Prints what each file is and, for a known or described frame, its sample
// statistics and the sidecar it has; with a description every file is that
// frame. With `histograms`, also draws each frame's histogram (see
// render/histogram_picture.hpp) from the same pass over its samples; a
// histogram that goes to standard output sends the statistics to standard
// error. Status 0 when every file and sidecar could be read (and had the
// description's size) and every histogram drawn, 2 when outputs would
// collide with an input or each other (nothing is read) or the camera's
// levels do not fit a frame, 1 otherwise. Every picture of a directory is
// made in it as opened once, never looked up by its name again. Stopped by a signal while drawing,
// it removes its temporary file and dies by that signal.
int run_info(const std::vector<std::string>& files, const std::optional<stream_description>& description,
             bool json, const std::optional<histogram_outputs>& histograms = std::nullopt);

}  // namespace rawframe
