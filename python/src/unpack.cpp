/*
 * Gives Python unpack(), which turns packed rows in a caller's buffer into an array of 16-bit
 * samples. The description, the buffer's length and the out array are checked before a sample is
 * written. The rows are then unpacked with the GIL released, straight into the result where its
 * alignment allows, else into a temporary array that is copied over at the end.
 */
#include "bindings.hpp"
#include "frame_arguments.hpp"
#include "rawframe/frames/frame_description.hpp"
#include "frame_samples.hpp"
#include "held_buffer.hpp"
#include "without_gil.hpp"

namespace rawformat_python {

namespace {

py::array unpack(const py::object& data, const py::object& layout, const py::object& bits, const py::object& width,
                 const py::object& height, const py::object& stride, const py::object& offset, const py::object& out)
{
    const rawformat::frame_layout frame = describe_frame(layout, bits, width, height, stride, offset);
    // A local of the whole call, because its bytes are read in place, again after the GIL is
    // released.
    const held_buffer buffer(data);
    const std::uint64_t needed = bytes_needed(frame);
    // Checked before the result is allocated and before any row is read, so that unpacking cannot
    // run past the end of the buffer.
    if (buffer.bytes().size() < needed) {
        throw py::value_error("a buffer of " + std::to_string(buffer.bytes().size()) + " bytes is too short for " +
                              std::to_string(frame.width) + "x" + std::to_string(frame.height) + " " +
                              rawframe::format_name(frame.format) + " with a stride of " +
                              std::to_string(frame.stride) + " and an offset of " + std::to_string(frame.offset) +
                              " (" + std::to_string(needed) + " bytes)");
    }
    const auto rows = static_cast<py::ssize_t>(frame.height);
    const auto columns = static_cast<py::ssize_t>(frame.width);
    const py::dtype dtype = py::dtype::of<rawformat::sample>();
    py::array samples = out.is_none() ? py::array(dtype, {rows, columns})
                                      : checked_array(out, dtype, rows, columns, true, "out");
    // An out overlapping data would have packed bytes overwritten before they were read.
    check_apart(samples, buffer.bytes(), "data");
    // An out at an odd offset gets the samples through an aligned array.
    py::array unpacked = is_aligned(samples) ? samples : py::array(dtype, {rows, columns});
    // One run of width x height samples with no gaps, which is why out has to be C-contiguous.
    const std::span destination(static_cast<rawformat::sample*>(unpacked.mutable_data()),
                                std::size_t{frame.width} * frame.height);
    // Stays empty on success. The message is carried out of the work as plain text and becomes a
    // Python exception only with the GIL held.
    std::string failure;
    without_gil([&] {
        failure = unpack_frame(frame, buffer.bytes(), destination);
    });
    // Thrown ahead of the copy below, so an out that goes through the aligned array keeps its
    // earlier content on failure.
    if (!failure.empty()) {
        throw py::value_error(failure);
    }
    // An identity test: for aligned samples both names refer to the same array object and nothing
    // is left to copy. Otherwise numpy's copyto moves the samples, as it can store to an unaligned
    // array.
    if (!unpacked.is(samples)) {
        py::module_::import("numpy").attr("copyto")(samples, unpacked);
    }
    return samples;
}

}  // namespace

void define_unpack(py::module_& module)
{
    module.def("unpack", &unpack, py::arg("data"), py::arg("layout"), py::arg("bits"), py::arg("width"),
               py::arg("height"), py::arg("stride") = py::none(), py::arg("offset") = 0,
               py::arg("out") = py::none(),
               R"(unpack(data, layout, bits, width, height, stride=None, offset=0, out=None) -> numpy.ndarray

Unpack a frame of packed rows into samples.

data: the frame's bytes, any C-contiguous object with the buffer protocol
    (bytes, bytearray, memoryview, mmap, numpy array); read in place, not
    copied. The last row's padding may be missing.
layout, bits: one of LAYOUTS and a depth it has, e.g. "mipi", 12.
width, height: samples per row (whole groups of the layout, any number for msb)
    and rows.
stride: bytes from one row's start to the next; None: the packed row.
offset: bytes before the first row.
out: a C-contiguous uint16 array of shape (height, width) to fill and
    return in place of a new one.

Returns a C-contiguous uint16 array of shape (height, width), each sample
at its full depth.

Raises ValueError for a description rawframe would refuse, a buffer too
short, an out sharing memory with data, or a u16 sample above the frame's
bits; TypeError for an argument of
the wrong type, dtype, shape or memory order. The GIL is released while the
rows are unpacked.)");
}

}  // namespace rawformat_python
