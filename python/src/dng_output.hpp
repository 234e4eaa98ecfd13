#pragma once

// A DNG file written as `rawframe dng` writes it, from samples given as a
// numpy array or from a frame file: shared by write_dng and the Dask tasks'
// DNG of a frame file.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "frameio/process/output_file.hpp"
#include "output_directory.hpp"
#include "rawframe/camera/camera_options.hpp"
#include "rawframe/dng/dng_source.hpp"
#include "rawframe/failure.hpp"
#include "rawformat/frame_layout.hpp"

namespace rawformat_python {

namespace py = pybind11;

// The samples, checked, and the u16le frame of their bits that rawframe dng
// would read them from.
struct dng_samples {
    py::array array;
    rawformat::frame_layout frame;
};

// The u16le frame of `bits` that rawframe dng would read samples of that
// size from, checked as rawframe checks a description and a DNG's rows, its
// parts named as the tool's options: ValueError with rawframe's message for
// bits or a size it refuses.
rawformat::frame_layout dng_frame(py::ssize_t height, py::ssize_t width, const py::handle& bits);

// TypeError for samples of the wrong dtype, shape or memory order; else
// dng_frame's checks.
dng_samples dng_samples_of(const py::handle& samples, const py::handle& bits);

// What writing a DNG output failed at, if anything.
struct dng_output_failure {
    std::optional<frameio::output_error> open{};
    std::optional<rawframe::failure> write{};  // the stream's: reading the frame or writing the DNG
    int commit = 0;

    bool failed() const { return open || write || commit != 0; }
};

// Writes the DNG of `source` to `name` in `directory` as rawframe writes its
// outputs, by `rules`, and commits it. Plain C++, run with the GIL released.
dng_output_failure write_dng_file(const output_directory& directory, const std::string& name,
                                  const rawframe::dng_source& source, const rawframe::camera_settings& settings,
                                  const frameio::output_rules& rules);

// Raises what `failed` tells, if anything: OSError naming `path` (whose
// bytes are `name`) for opening, writing and committing it, naming `frame`
// for a read of the frame file that failed; ValueError for a frame the DNG
// cannot hold.
void raise_dng_failure(const dng_output_failure& failed, const std::string& name, const py::handle& path,
                       const py::handle& frame);

// Writes the DNG of `samples` to `name` (the bytes of `path`) in `directory`,
// no more readable than the files `made_from`; the errors write_dng
// documents.
void write_dng_output(const py::handle& path, const output_directory& directory, const std::string& name,
                      const dng_samples& samples, const rawframe::camera_settings& settings,
                      const std::vector<struct stat>& made_from);

}  // namespace rawformat_python
