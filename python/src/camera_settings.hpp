#pragma once

// write_dng's camera facts, given as Python values, checked by rawframe's
// camera options as the same facts given to `rawframe dng` are.

#include <pybind11/pybind11.h>

#include "camera/camera_options.hpp"
#include "rawformat/frame_layout.hpp"

namespace rawformat_python {

namespace py = pybind11;

// The settings for `frame` from `given`, keyed by write_dng's argument names
// (cfa, black_level, white_level, color_matrix, as_shot_neutral, make,
// model, time, iso, exposure_time, f_number, focal_length, lens), None for a
// default. ValueError with rawframe's message, naming the
// argument, for a value it refuses; TypeError for a value of the wrong type.
rawframe::camera_settings camera_settings_for(const rawformat::frame_layout& frame, const py::dict& given);

}  // namespace rawformat_python
