#include "frame_arguments.hpp"

#include "rawframe/frames/frame_description.hpp"
#include "printable_text.hpp"

namespace rawformat_python {

std::string integer_text(const py::handle& value, const char* name)
{
    if (!PyIndex_Check(value.ptr())) {
        throw py::type_error(std::string(name) + " must be an integer, not " + type_name(value));
    }
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) {
        // __index__'s own exception, a KeyboardInterrupt as well as a TypeError.
        throw py::error_already_set();
    }
    return py::str(index);
}

rawformat::frame_layout describe_frame(const py::handle& layout, const py::handle& bits, const py::handle& width,
                                       const py::handle& height, const py::handle& stride, const py::handle& offset)
{
    if (!py::isinstance<py::str>(layout)) {
        throw py::type_error("layout must be a str such as 'mipi', not " + type_name(layout));
    }
    rawframe::description_arguments arguments{
        .layout = layout.cast<std::string>(),
        .bits = integer_text(bits, "bits"),
        .size = integer_text(width, "width") + "x" + integer_text(height, "height"),
        .stride = stride.is_none() ? std::nullopt : std::optional(integer_text(stride, "stride")),
        .offset = integer_text(offset, "offset"),
    };
    const auto frame = rawframe::resolve_description(arguments);
    if (!frame) {
        throw py::value_error(frame.error());
    }
    return **frame;
}

py::array checked_array(const py::handle& value, const py::dtype& dtype, py::ssize_t rows, py::ssize_t columns,
                        bool writable, const char* name)
{
    // The message is made only for a refusal: the checks run on every call.
    const auto refuse = [&](const std::string& why) {
        throw py::type_error(std::string(name) + " must be a C-contiguous 2-D numpy array of " +
                             std::string(py::str(py::handle(dtype))) + why);
    };
    if (!py::isinstance<py::array>(value)) {
        refuse(", not " + type_name(value));
    }
    const auto array = py::reinterpret_borrow<py::array>(value);
    // Equivalent types are the same type in the same byte order.
    if (!py::detail::npy_api::get().PyArray_EquivTypes_(array.dtype().ptr(), dtype.ptr())) {
        refuse(", not of " + std::string(py::str(py::handle(array.dtype()))));
    }
    if (array.ndim() != 2) {
        refuse(", not of " + std::to_string(array.ndim()) + " dimensions");
    }
    if ((rows != -1 && array.shape(0) != rows) || (columns != -1 && array.shape(1) != columns)) {
        refuse(" of shape (" + std::to_string(rows) + ", " + std::to_string(columns) + "), not (" +
               std::to_string(array.shape(0)) + ", " + std::to_string(array.shape(1)) + ")");
    }
    if ((array.flags() & py::array::c_style) == 0) {
        refuse(", not a non-contiguous view");
    }
    if (writable && !array.writeable()) {
        refuse(", not a read-only one");
    }
    // The codec reads its elements as uint16_t, which those of a view at an
    // odd offset are not: an input is read from an aligned copy.
    return writable || is_aligned(array) ? array : py::array(array.attr("copy")());
}

bool is_aligned(const py::array& array)
{
    return (array.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0;
}

void check_apart(const py::array& out, std::span<const std::uint8_t> input, const char* input_name)
{
    const auto out_start = reinterpret_cast<std::uintptr_t>(out.data());
    const auto input_start = reinterpret_cast<std::uintptr_t>(input.data());
    if (out_start < input_start + input.size() && input_start < out_start + static_cast<std::size_t>(out.nbytes())) {
        throw py::value_error(std::string("out shares memory with ") + input_name + ": give an array of its own");
    }
}

std::string file_system_path(const py::handle& path)
{
    std::string name = py::module_::import("os").attr("fsencode")(path).cast<std::string>();
    // The system would read the name only up to the first one, another file's name.
    if (name.find('\0') != std::string::npos) {
        throw py::value_error("embedded null byte");
    }
    return name;
}

}  // namespace rawformat_python
