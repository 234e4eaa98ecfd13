/*
 * Reads frames from a file in a single call: all of them for read(), a run of them for
 * read_stream_frames(). Both have open_stream_file open the file and check it against the
 * description, list the frame numbers wanted, counted from 1, and pass them to read_frames, which
 * returns an array of shape (frames, height, width). Neither keeps the file for a later call, so
 * each call opens the path anew and checks what it finds there.
 */
#include <cstdint>
#include <numeric>
#include <vector>

#include "bindings.hpp"
#include "stream_frames.hpp"

namespace rawformat_python {

namespace {

py::array read(const py::object& path, const py::object& layout, const py::object& bits, const py::object& width,
               const py::object& height, const py::object& stride, const py::object& offset,
               const py::object& frames)
{
    const rawframe::frame_file file = open_stream_file(path, layout, bits, width, height, stride, offset, frames);
    // Parentheses, not braces: this makes as many elements as there are frames, where braces would
    // make one element holding the count. For 3 frames, iota then fills in 1, 2, 3.
    std::vector<std::uint64_t> numbers(frame_count(file));
    std::iota(numbers.begin(), numbers.end(), std::uint64_t{1});
    py::array samples = read_frames(file, numbers, path);
    // Whether the frames axis stays is for stacked() to say, not the number of frames: a file of
    // one frame keeps it when the caller gave `frames`. Without stacking there is one frame, so
    // the reshape only drops an axis of length 1.
    if (!stacked(file)) {
        return samples.attr("reshape")(samples.shape(1), samples.shape(2));
    }
    return samples;
}

// Frames `first` to `last` of the stream, as the Dask tasks read their
// chunks: the caller has told of any tail already.
py::array read_stream_frames(const py::object& path, std::uint64_t first, std::uint64_t last,
                             const py::object& layout, const py::object& bits, const py::object& width,
                             const py::object& height, const py::object& stride, const py::object& offset,
                             const py::object& frames)
{
    // The closing false keeps the warning of a tail from being given again for each chunk.
    const rawframe::frame_file file =
        open_stream_file(path, layout, bits, width, height, stride, offset, frames, false);
    // Checked before the subtraction below, which is unsigned and would wrap to a huge count if
    // `last` were less than first - 1. Of 10 frames, 3 to 5 and 10 to 10 pass, while 0 to 5, 5 to
    // 3 and 8 to 11 are refused.
    if (first < 1 || last < first || last > frame_count(file)) {
        throw py::index_error("frames " + std::to_string(first) + " to " + std::to_string(last) + " of a stream of " +
                              rawframe::frames_of(frame_count(file)));
    }
    // Both ends are included: 3 to 5 makes 5 - 3 + 1 = 3 numbers, filled in as 3, 4, 5.
    std::vector<std::uint64_t> numbers(last - first + 1);
    std::iota(numbers.begin(), numbers.end(), first);
    return read_frames(file, numbers, path);
}

}  // namespace

void define_read(py::module_& module)
{
    // `first` and `last` are unsigned in C++, so pybind11 refuses a negative one with a TypeError
    // before the function runs; 0 gets through and is an IndexError.
    module.def("read_stream_frames", &read_stream_frames, py::arg("path"), py::arg("first"), py::arg("last"),
               py::arg("layout") = py::none(), py::arg("bits") = py::none(), py::arg("width") = py::none(),
               py::arg("height") = py::none(), py::arg("stride") = py::none(), py::arg("offset") = 0,
               py::arg("frames") = py::none(),
               R"(read_stream_frames(path, first, last, layout=None, bits=None, width=None, height=None, stride=None, offset=0, frames=None) -> numpy.ndarray

For rawformat.dask: frames `first` to `last` (from 1) of the file, read as
open_frames() reads them, as an array of shape (frames, height, width),
with no warning of a tail the caller has told of. The errors of read();
IndexError for frames the stream lacks.)");
    module.def("read", &read, py::arg("path"), py::arg("layout") = py::none(), py::arg("bits") = py::none(),
               py::arg("width") = py::none(), py::arg("height") = py::none(), py::arg("stride") = py::none(),
               py::arg("offset") = 0, py::arg("frames") = py::none(),
               R"(read(path, layout=None, bits=None, width=None, height=None, stride=None, offset=0, frames=None) -> numpy.ndarray

Read a frame file's samples, as rawframe reads its inputs: one frame, or a
stream of frames back to back.

path: a regular file (str, bytes or os.PathLike).
layout, bits, width, height, stride, offset: the frame's description, as
    for unpack. The file must then hold a whole number of frames after the
    offset (its header), each height * stride bytes. Without one, the file
    must be a frame rawframe knows by its size: 12-bit or 10-bit packed,
    3720 x 2772 or 4480 x 3348.
frames: how many frames the described file holds, as `--frames N`: those
    N are read, and any bytes after them are ignored with a UserWarning.

Returns a C-contiguous uint16 array: of shape (frames, height, width) for a
stream of more than one frame, or whenever frames is given; of shape
(height, width) for a file of one frame. open_frames() reads only the
frames asked for.

Raises OSError (with errno and filename) when the file cannot be opened or
read, or is not a regular file; ValueError for a description rawframe would
refuse, a size that does not match it ("... holds 3 whole frames and 1000
bytes more") or that no known frame has, more frames than the file holds,
or a u16 sample above the bits. The GIL is released while the file is
read.)");
}

}  // namespace rawformat_python
