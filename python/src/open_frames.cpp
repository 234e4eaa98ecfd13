/*
 * Gives Python a sequence over an open frame file that reads samples only when indexed.
 * open_frames() has the file opened and its description checked, then hands file and path to the
 * sequence. An index or a slice becomes a list of frame numbers, counted from 1, for read_frames,
 * which returns an array of shape (frames, height, width). The sequence's methods are const and
 * leave its file and path as they were set at construction.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "frame_arguments.hpp"
#include "frameio/printable.hpp"
#include "stream_frames.hpp"

namespace rawformat_python {

namespace {

// A stream's frames, read only when asked for. The file stays open from
// open_frames() on, so that every frame is read from the file it checked,
// whatever is renamed over its path meanwhile.
class frame_sequence {
public:
    frame_sequence(rawframe::frame_file file, py::object path) : file_(std::move(file)), path_(std::move(path)) {}

    std::uint64_t size() const { return frame_count(file_); }

    py::tuple shape() const { return py::make_tuple(size(), file_.layout->height, file_.layout->width); }

    // A slice's frames, or one frame.
    py::array item(const py::object& index) const
    {
        // Slices are taken out first, since a slice has no integer value and the conversion below
        // would refuse it.
        if (py::isinstance<py::slice>(index)) {
            return frames(py::reinterpret_borrow<py::slice>(index));
        }
        // As a list takes its indexes: one beyond the machine's is an IndexError.
        const Py_ssize_t at = PyNumber_AsSsize_t(integer_of(index, "frame index").ptr(), PyExc_IndexError);
        // -1 is both a valid index, the last frame, and the mark of a failed conversion: only a
        // pending Python error tells them apart.
        if (at == -1 && PyErr_Occurred() != nullptr) {
            throw py::error_already_set();
        }
        return frame(at);
    }

    std::string description() const
    {
        return "<rawformat.FrameSequence of " + rawframe::frames_of(size()) + ", " + rawframe::describe(file_) +
               ": " + frameio::printable(file_.path) + ">";
    }

private:
    // One frame, (height, width), numbered from 0 as Python counts, negative from the end.
    py::array frame(Py_ssize_t index) const
    {
        // Signed, so that negative indexes compare as they should: with 5 frames, -5 to 4 pass.
        // The IndexError beyond them also ends a Python for loop, which, as the class defines no
        // __iter__, calls __getitem__ with 0, 1, 2 and so on until it is raised.
        const auto count = static_cast<Py_ssize_t>(size());
        if (index < -count || index >= count) {
            throw py::index_error("frame index " + std::to_string(index) + " out of range for " +
                                  rawframe::frames_of(size()));
        }
        // From Python's count to the file's, which starts at 1: with 5 frames, index 0 is frame 1,
        // and index -1 is 4, so frame 5.
        const std::uint64_t number = static_cast<std::uint64_t>(index < 0 ? index + count : index) + 1;
        py::array samples = read_frames(file_, std::span(&number, 1), path_);
        // Drops the leading axis, whose length is 1 here, so the number of samples stays the same.
        return samples.attr("reshape")(samples.shape(1), samples.shape(2));
    }

    // The frames of a slice, (frames, height, width), in its order.
    py::array frames(const py::slice& slice) const
    {
        py::ssize_t start = 0;
        py::ssize_t stop = 0;
        py::ssize_t step = 0;
        py::ssize_t length = 0;
        // Clamps the slice's bounds to the frames there are, so a slice beyond the end is shorter
        // or empty, not an error. It fails, with the Python error set, for a step of zero or a
        // bound that is no integer.
        if (!slice.compute(static_cast<py::ssize_t>(size()), &start, &stop, &step, &length)) {
            throw py::error_already_set();
        }
        std::vector<std::uint64_t> numbers;
        for (py::ssize_t i = 0; i < length; ++i) {
            // The step may be negative: of 3 frames, [::-1] gives start 2, step -1 and length 3,
            // so frames 3, 2, 1. Each position is within the frames, so the sum is not negative
            // when cast. An empty slice leaves `numbers` empty, and read_frames is called all the
            // same.
            numbers.push_back(static_cast<std::uint64_t>(start + i * step) + 1);
        }
        return read_frames(file_, numbers, path_);
    }

    rawframe::frame_file file_;
    py::object path_;
};

frame_sequence open_frames(const py::object& path, const py::object& layout, const py::object& bits,
                           const py::object& width, const py::object& height, const py::object& stride,
                           const py::object& offset, const py::object& frames)
{
    // A wrong description or size thus raises from this call, not from the first index.
    return {open_stream_file(path, layout, bits, width, height, stride, offset, frames), path};
}

}  // namespace

void define_open_frames(py::module_& module)
{
    // No constructor is bound, so Python code gets a sequence from open_frames() and cannot make
    // one by calling the class.
    py::class_<frame_sequence>(module, "FrameSequence",
                               R"(The frames of a frame file, read only when asked for: see open_frames().)")
        .def("__len__", &frame_sequence::size)
        .def("__getitem__", &frame_sequence::item, py::arg("index"))
        .def_property_readonly("shape", &frame_sequence::shape, "(frames, height, width).")
        .def("__repr__", &frame_sequence::description);
    module.def("open_frames", &open_frames, py::arg("path"), py::arg("layout") = py::none(),
               py::arg("bits") = py::none(), py::arg("width") = py::none(), py::arg("height") = py::none(),
               py::arg("stride") = py::none(), py::arg("offset") = 0, py::arg("frames") = py::none(),
               R"(open_frames(path, layout=None, bits=None, width=None, height=None, stride=None, offset=0, frames=None) -> FrameSequence

Open a frame file as a sequence of its frames, reading none of them yet.

The arguments are read()'s, and so are the checks of the file's size. The
sequence has len() (1 for a file of one frame) and shape (frames, height,
width); indexing it reads and unpacks one frame, a uint16 array of shape
(height, width), negative indexes counting from the end; slicing it reads
the frames of the slice only, in its order, as an array of shape (frames,
height, width). The file stays open until the sequence is released, so that
every frame comes from the file checked here, whatever is renamed over its
path. The GIL is released while frames are read, and threads may read one
sequence side by side.

Raises what read() raises; IndexError for an index out of range; OSError
naming the path when a frame cannot be read (the file cut short since).)");
}

}  // namespace rawformat_python
