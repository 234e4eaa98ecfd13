#pragma once

// A DNG file written as `rawframe dng` writes it, from samples given as a
// numpy array: shared by write_dng and the Dask tasks' DNG of a frame file.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "output_directory.hpp"
#include "rawframe/camera/camera_options.hpp"
#include "rawformat/frame_layout.hpp"

namespace rawformat_python {

namespace py = pybind11;

// The samples, checked, and the u16le frame of their bits that rawframe dng
// would read them from.
struct dng_samples {
    py::array array;
    rawformat::frame_layout frame;
};

// TypeError for samples of the wrong dtype, shape or memory order;
// ValueError with rawframe's message for bits or a width it refuses.
dng_samples dng_samples_of(const py::handle& samples, const py::handle& bits);

// Writes the DNG to `name` (the bytes of `path`) in `directory` as rawframe
// writes its outputs, no more readable than the files `made_from`; the
// errors write_dng documents.
void write_dng_output(const py::handle& path, const output_directory& directory, const std::string& name,
                      const dng_samples& samples, const rawframe::camera_settings& settings,
                      const std::vector<struct stat>& made_from);

}  // namespace rawformat_python
