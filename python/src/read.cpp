#include <optional>

#include "bindings.hpp"
#include "frame_arguments.hpp"
#include "rawframe/frames/frame_file.hpp"
#include "rawframe/frames/frame_rows.hpp"
#include "failures.hpp"
#include "without_gil.hpp"

namespace rawformat_python {

namespace {

py::array read(const py::object& path, const py::object& layout, const py::object& bits, const py::object& width,
               const py::object& height, const py::object& stride, const py::object& offset)
{
    const std::optional<rawformat::frame_layout> description =
        description_if_given(layout, bits, width, height, stride, offset);
    const std::string name = file_system_path(path);
    std::optional<rawframe::outcome<rawframe::frame_file>> opened;
    without_gil([&] { opened.emplace(rawframe::open_frame(name)); });
    if (!*opened) {
        throw_failure(opened->error(), path);
    }
    rawframe::frame_file& file = **opened;
    if (const auto taken = rawframe::take_description(file, description); !taken) {
        throw_failure(taken.error(), path);
    }
    if (!file.layout) {
        throw py::value_error("unknown size (" + std::to_string(file.size()) +
                              " bytes): describe the frame with layout, bits, width and height");
    }
    const rawformat::frame_layout& frame = *file.layout;
    py::array samples(py::dtype::of<rawformat::sample>(),
                      {static_cast<py::ssize_t>(frame.height), static_cast<py::ssize_t>(frame.width)});
    const std::span destination(static_cast<rawformat::sample*>(samples.mutable_data()),
                                std::size_t{frame.width} * frame.height);
    std::optional<rawframe::failure> failure;
    without_gil([&] {
        rawframe::frame_rows rows(file);
        // Unpacked where they belong, with no copy between.
        std::uint32_t row = 0;
        while (row < frame.height && rows.next_into(destination.subspan(std::size_t{row} * frame.width, frame.width))) {
            ++row;
        }
        failure = rows.failed();
    });
    if (failure) {
        throw_failure(*failure, path);
    }
    return samples;
}

}  // namespace

void define_read(py::module_& module)
{
    module.def("read", &read, py::arg("path"), py::arg("layout") = py::none(), py::arg("bits") = py::none(),
               py::arg("width") = py::none(), py::arg("height") = py::none(), py::arg("stride") = py::none(),
               py::arg("offset") = 0,
               R"(read(path, layout=None, bits=None, width=None, height=None, stride=None, offset=0) -> numpy.ndarray

Read a frame file's samples, as rawframe reads its inputs.

path: a regular file (str, bytes or os.PathLike).
layout, bits, width, height, stride, offset: the frame's description, as
    for unpack; the file must then have exactly offset + height * stride
    bytes. Without one, the file must be a frame rawframe knows by its size:
    12-bit or 10-bit packed, 3720 x 2772 or 4480 x 3348.

Returns a C-contiguous uint16 array of shape (height, width).

Raises OSError (with errno and filename) when the file cannot be opened or
read, or is not a regular file; ValueError for a description rawframe would
refuse, a size that does not match it or that no known frame has, or a u16
sample above the bits. The GIL is released while the file is read.)");
}

}  // namespace rawformat_python
