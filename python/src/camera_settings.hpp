#pragma once

// write_dng's camera facts, given as Python values, checked by rawframe's
// camera checks as the same facts given to `rawframe dng` are: numbers as
// they are, text read as the options' text is.

#include <pybind11/pybind11.h>

#include <string>

#include "rawframe/camera/camera_spec.hpp"
#include "rawformat/frame_layout.hpp"

namespace rawformat_python {

namespace py = pybind11;

// write_dng's keywords of the camera facts, in its order: cfa, black_level,
// white_level, color_matrix, as_shot_neutral, make, model, time, iso,
// exposure_time, f_number, focal_length, lens (rawframe::camera_keys').
py::tuple camera_keywords();

// The choices for frames of `bits` that `given` makes, keyed by
// camera_keywords(), None or a missing key for a default, as rawframe's
// options would make them. ValueError with rawframe's message, naming the
// argument, for a value it refuses; TypeError for a value of the wrong type.
rawframe::camera_choices camera_choices_for(unsigned bits, const py::dict& given);

// The settings for `frame` that `given` makes, as camera_choices_for; also
// ValueError for levels the frame cannot hold.
rawframe::camera_settings camera_settings_for(const rawformat::frame_layout& frame, const py::dict& given);

// write_dng's settings: those of frame number `number` (from 1) of a stream
// of frames like `frame`, timed by the rate `given` holds, white balanced as
// `white_balance` says ("neutral", "gray-world" or "none"); ValueError for
// what rawframe dng would refuse, TypeError for a number of another type.
rawframe::camera_settings dng_settings_for(const rawformat::frame_layout& frame, const py::dict& given,
                                           const std::string& white_balance, const py::handle& number);

}  // namespace rawformat_python
