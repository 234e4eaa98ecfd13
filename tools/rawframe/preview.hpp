#pragma once

#include <optional>
#include <string>

#include "rawframe/camera/camera_options.hpp"
#include "rawframe/frames/frame_stream.hpp"

namespace rawframe {

struct preview_options {
    std::string output;     // empty: the input's name with ".png", in the working directory
    camera_choices camera;  // cfa, levels, colour matrix and neutral
    bool gray = false;         // a grayscale picture instead of colour
    bool auto_levels = false;  // black and white from the histogram rather than the camera
    white_balance balance = white_balance::neutral;
    double gamma = 2.2;        // of the grayscale picture; colour takes the sRGB curve
    unsigned cell = 2;  // cells of cell x cell samples become one pixel; even
    bool sheet = false;  // of a stream, every frame selected in a grid, row by row
    std::optional<stream_description> description;  // none: the frame is known by its size
};

// Writes an sRGB colour PNG of a frame (of a stream, the one selected, the
// first unless told), or a grayscale one, with the facts of its sidecar if
// it has one. Status 0 written, 1 failed (a bad sidecar
// among the reasons), 2 when the camera's levels do not fit the frame or its
// width or height is odd or smaller than a cell, or more than one frame is
// selected without `sheet` or a sheet would be larger than a PNG's readers
// take.
// Stopped by a signal, it removes its temporary file and dies by that signal.
int run_preview(const std::string& input, const preview_options& options);

}  // namespace rawframe
