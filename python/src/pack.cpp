/*
 * Packs a two-dimensional array of samples into a byte array, new or the caller's. The arguments
 * are checked and the frame described with the GIL held; the padding is then zeroed and the rows
 * packed without it, on plain spans over the two arrays' memory. A failure comes back as text and
 * is raised once the GIL is held again.
 */
#include "bindings.hpp"
#include "frame_arguments.hpp"
#include "frame_samples.hpp"
#include "without_gil.hpp"

namespace rawformat_python {

namespace {

py::array pack(const py::object& samples, const py::object& layout, const py::object& bits, const py::object& stride,
               const py::object& out)
{
    const py::array given = checked_array(samples, py::dtype::of<rawformat::sample>(), -1, -1, false, "samples");
    // The frame takes its width and height from the array's shape, and its offset is 0, since the
    // packed rows start at the first byte of the result.
    const rawformat::frame_layout frame =
        describe_frame(layout, bits, py::int_(given.shape(1)), py::int_(given.shape(0)), stride, py::int_(0));
    const auto rows = static_cast<py::ssize_t>(frame.height);
    const auto columns = static_cast<py::ssize_t>(frame.stride);
    const py::dtype dtype = py::dtype::of<std::uint8_t>();
    // A new array's memory is not initialised, and one passed in may hold old bytes, so the
    // padding has to be written in either case.
    py::array packed = out.is_none() ? py::array(dtype, {rows, columns})
                                     : checked_array(out, dtype, rows, columns, true, "out");
    const std::span source(static_cast<const rawformat::sample*>(given.data()), std::size_t{frame.width} * frame.height);
    // Rows are written while later samples are still to be read, so shared memory would let the
    // output overwrite samples not yet packed.
    check_apart(packed, {static_cast<const std::uint8_t*>(given.data()), static_cast<std::size_t>(given.nbytes())},
                "samples");
    const std::span destination(static_cast<std::uint8_t*>(packed.mutable_data()),
                                static_cast<std::size_t>(frame.stride) * frame.height);
    std::string failure;
    without_gil([&] {
        const std::size_t row_bytes = *rawformat::row_length(frame.format, frame.width);
        for (std::size_t row = 0; row < frame.height; ++row) {
            // pack_rows leaves these bytes as they are. With a stride of 20 and packed rows of 15
            // bytes, row 2's padding is the 5 bytes from 2 * 20 + 15 = 55; when the stride is the
            // packed row, the span is empty.
            const auto padding = destination.subspan(row * frame.stride + row_bytes, frame.stride - row_bytes);
            std::fill(padding.begin(), padding.end(), std::uint8_t{0});
        }
        // The destination is exactly height strides long, so this one call packs every row from
        // row 0.
        failure = pack_rows(frame, source, 0, destination, static_cast<std::size_t>(frame.stride));
    });
    if (!failure.empty()) {
        throw py::value_error(failure);
    }
    return packed;
}

}  // namespace

void define_pack(py::module_& module)
{
    module.def("pack", &pack, py::arg("samples"), py::arg("layout"), py::arg("bits"), py::arg("stride") = py::none(),
               py::arg("out") = py::none(),
               R"(pack(samples, layout, bits, stride=None, out=None) -> numpy.ndarray

Pack samples into rows of a layout; the inverse of unpack.

samples: a C-contiguous uint16 array of shape (height, width), each sample
    at most 2**bits - 1.
layout, bits: one of LAYOUTS and a depth it has.
stride: bytes from one row's start to the next, the padding zero; None: the
    packed row.
out: a C-contiguous uint8 array of shape (height, stride) to fill and return
    in place of a new one.

Returns a C-contiguous uint8 array of shape (height, stride).

Raises ValueError for a description rawframe would refuse, an out sharing
memory with samples, or a sample above the bits (out may then hold some
rows); TypeError for an argument of the
wrong type, dtype, shape or memory order. The GIL is released while the rows
are packed.)");
}

}  // namespace rawformat_python
