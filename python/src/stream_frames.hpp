#pragma once

// A frame file as read(), open_frames() and the Dask tasks take it: the
// stream of frames its description gives, or the one frame known by its
// size; and its frames read into an array, by their numbers.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>

#include "rawframe/frames/frame_file.hpp"

namespace rawformat_python {

namespace py = pybind11;

// The file at `path` opened as read() documents it: with a description, a
// stream of whole frames after its header, `frames` (None, or an integer
// from 1) the count it holds, the tail after them ignored, with a
// UserWarning when `warn`; without one, a known frame by its size. OSError,
// ValueError and TypeError as read() raises them. The GIL is released while
// it opens.
rawframe::frame_file open_stream_file(const py::object& path, const py::object& layout, const py::object& bits,
                                      const py::object& width, const py::object& height, const py::object& stride,
                                      const py::object& offset, const py::object& frames, bool warn = true);

// Whether its samples are read as (frames, height, width): a stream of more
// than one frame, or one whose count was given.
bool stacked(const rawframe::frame_file& file);

// How many frames it holds: 1 of a known frame.
std::uint64_t frame_count(const rawframe::frame_file& file);

// Frames `numbers` (from 1, each at most frame_count) of `file`, unpacked
// into a new array of shape (numbers.size(), height, width), the GIL
// released while they are read; the file's descriptor is read at its own
// positions, so that threads may read one file side by side. OSError naming
// `path` when a read fails (the file cut short meanwhile), ValueError for a
// u16 sample above the bits, naming the frame of a stream.
py::array read_frames(const rawframe::frame_file& file, std::span<const std::uint64_t> numbers,
                      const py::handle& path);

}  // namespace rawformat_python
