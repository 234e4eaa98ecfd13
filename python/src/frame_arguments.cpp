/*
 * Checks Python arguments and turns them into C++ values before any frame is touched. Numbers pass
 * through integer_of, which settles the type, and are then narrowed to the library's types,
 * keeping their text so that a refusal can quote a number too large to hold. A wrong type raises
 * TypeError and an unusable value ValueError. Array checks end with a view that can be read as one
 * contiguous block, which the overlap test relies on when it takes an array's byte count as its
 * extent.
 */
#include "frame_arguments.hpp"

#include <limits>
#include <optional>

#include "failures.hpp"
#include "frameio/printable.hpp"
#include "rawframe/frames/frame_description.hpp"
#include "printable_text.hpp"

namespace rawformat_python {

py::object integer_of(const py::handle& value, const char* name)
{
    // Objects with __index__, numpy's integers among them, pass; a float or a str does not, even
    // when it spells a whole number.
    if (!PyIndex_Check(value.ptr())) {
        throw py::type_error(std::string(name) + " must be an integer, not " + type_name(value));
    }
    // PyNumber_Index returns a new reference, so it is stolen; borrowing it would leak one on
    // every call.
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) {
        // __index__'s own exception, a KeyboardInterrupt as well as a TypeError.
        throw py::error_already_set();
    }
    return index;
}

std::string integer_text(const py::handle& value, const char* name) { return py::str(integer_of(value, name)); }

std::optional<std::uint64_t> counting_number(const py::handle& value, const char* name)
{
    const py::object number = integer_of(value, name);
    // Negative or beyond 64 bits: an OverflowError, which counts nothing either.
    const unsigned long long counted = PyLong_AsUnsignedLongLong(number.ptr());
    // The error is read before it is cleared, and cleared because one left set would surface in
    // some later Python call. Zero needs its own test, as it converts without an error.
    const bool overflow = PyErr_Occurred() != nullptr;
    PyErr_Clear();
    if (overflow || counted == 0) {
        return std::nullopt;
    }
    return counted;
}

namespace {

// A whole-number argument as the library's type, or none for one that type
// cannot hold (negative, or too large), with the text it shows in messages.
template <typename T>
struct whole_argument {
    std::optional<T> value;
    std::string text;
};

template <typename T>
whole_argument<T> whole_number(const py::handle& value, const char* name)
{
    const py::object number = integer_of(value, name);
    const std::string text = py::str(number);
    int overflow = 0;
    const long long signed_value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    // Overflow is -1 below the range of long long and 1 above it. A number above may still fit 64
    // unsigned bits, so 2^63 goes on to the next conversion, while 2^64 fails there and gives
    // none.
    if (overflow < 0 || (overflow == 0 && signed_value < 0)) {
        return {std::nullopt, text};
    }
    const unsigned long long magnitude = PyLong_AsUnsignedLongLong(number.ptr());
    if (PyErr_Occurred() != nullptr) {
        PyErr_Clear();
        return {std::nullopt, text};
    }
    // For uint32_t, 4294967296 passes the 64-bit conversion and is stopped here; the cast below
    // would make it 0.
    if (magnitude > std::numeric_limits<T>::max()) {
        return {std::nullopt, text};
    }
    return {static_cast<T>(magnitude), text};
}

}  // namespace

rawformat::frame_layout describe_frame(const py::handle& layout, const py::handle& bits, const py::handle& width,
                                       const py::handle& height, const py::handle& stride, const py::handle& offset)
{
    if (!py::isinstance<py::str>(layout)) {
        throw py::type_error("layout must be a str such as 'mipi', not " + type_name(layout));
    }
    // The parts are checked, and named in messages, as the tools' options are.
    const std::string name = layout.cast<std::string>();
    const std::optional<rawformat::layout> packing = rawformat::parse_layout(name);
    if (!packing) {
        throw_failure(rawframe::not_a_layout("--layout '" + frameio::printable(name) + "'"), py::none());
    }
    // All the numbers are converted before any is judged, so a wrong type is told ahead of a bad
    // value, and the names used in messages have every text they need.
    const auto depth = whole_number<unsigned>(bits, "bits");
    const auto columns = whole_number<std::uint32_t>(width, "width");
    const auto rows = whole_number<std::uint32_t>(height, "height");
    // A stride of None leaves an empty value, just as one that does not fit does. The later check
    // therefore asks about None again to tell the two apart.
    const auto row_stride =
        stride.is_none() ? whole_argument<std::uint64_t>{} : whole_number<std::uint64_t>(stride, "stride");
    const auto header = whole_number<std::uint64_t>(offset, "offset");
    const rawframe::description_names names{"--bits '" + depth.text + "'",
                                            "--size '" + columns.text + "x" + rows.text + "'",
                                            "--stride '" + row_stride.text + "'"};
    if (!depth.value || !rawformat::layout_has_bits(*packing, *depth.value)) {
        throw_failure(rawframe::bits_not_of(*packing, names.bits), py::none());
    }
    if (!columns.value || !rows.value) {
        throw_failure(rawframe::not_a_size(names.size), py::none());
    }
    // Stride and offset start at their defaults so that the row is checked by itself first: a row
    // that is refused is told before a bad stride or offset.
    rawframe::frame_description description{{*packing, *depth.value}, *columns.value, *rows.value, std::nullopt, 0};
    if (const auto row = rawframe::described_row(description, names); !row) {
        throw_failure(row.error(), py::none());
    }
    if (!stride.is_none() && !row_stride.value) {
        throw_failure(rawframe::not_bytes(names.stride), py::none());
    }
    if (!header.value) {
        throw_failure(rawframe::not_bytes("--offset '" + header.text + "'"), py::none());
    }
    // Still empty when the stride was None, which asks for the packed row.
    description.stride = row_stride.value;
    description.offset = *header.value;
    const auto frame = rawframe::describe_frame(description, names);
    if (!frame) {
        throw_failure(frame.error(), py::none());
    }
    return *frame;
}

std::optional<rawformat::frame_layout> description_if_given(const py::handle& layout, const py::handle& bits,
                                                            const py::handle& width, const py::handle& height,
                                                            const py::handle& stride, const py::handle& offset)
{
    // Stride and offset are left out of this test, since they cannot describe a frame by
    // themselves.
    const bool any_given = !layout.is_none() || !bits.is_none() || !width.is_none() || !height.is_none();
    if (!any_given) {
        // Compared as text, so an offset of any size can be refused without converting it. An
        // offset of None is a TypeError, unlike a stride of None.
        if (!stride.is_none() || integer_text(offset, "offset") != "0") {
            throw py::value_error("stride and offset describe a frame only with layout, bits, width and height");
        }
        return std::nullopt;
    }
    if (layout.is_none() || bits.is_none() || width.is_none() || height.is_none()) {
        throw py::value_error("layout, bits, width and height describe a frame together: give all four or none");
    }
    return describe_frame(layout, bits, width, height, stride, offset);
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
    // Only a reference is taken and nothing is converted: a list was refused above, and an output
    // must stay the caller's own array.
    const auto array = py::reinterpret_borrow<py::array>(value);
    // Equivalent types are the same type in the same byte order.
    if (!py::detail::npy_api::get().PyArray_EquivTypes_(array.dtype().ptr(), dtype.ptr())) {
        refuse(", not of " + std::string(py::str(py::handle(array.dtype()))));
    }
    // This comes before the shape check, which reads shape(1) and needs a second dimension.
    if (array.ndim() != 2) {
        refuse(", not of " + std::to_string(array.ndim()) + " dimensions");
    }
    if ((rows != -1 && array.shape(0) != rows) || (columns != -1 && array.shape(1) != columns)) {
        refuse(" of shape (" + std::to_string(rows) + ", " + std::to_string(columns) + "), not (" +
               std::to_string(array.shape(0)) + ", " + std::to_string(array.shape(1)) + ")");
    }
    // Callers walk the samples through one pointer, so a view with gaps, such as every other
    // column of a wider array, is refused.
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
    // Each range excludes its end: an output at 100 to 200 and an input at 200 to 250 only touch,
    // and pass. With the input at 199 they share a byte and are refused. The addresses are
    // compared as integers because ordering pointers into separate objects is not defined by the
    // language.
    if (out_start < input_start + input.size() && input_start < out_start + static_cast<std::size_t>(out.nbytes())) {
        throw py::value_error(std::string("out shares memory with ") + input_name + ": give an array of its own");
    }
}

std::string file_system_path(const py::handle& path)
{
    // fsencode encodes a str in the file system's encoding and passes bytes through. The
    // std::string keeps its length, so a NUL inside survives to be found below.
    std::string name = py::module_::import("os").attr("fsencode")(path).cast<std::string>();
    // The system would read the name only up to the first one, another file's name.
    if (name.find('\0') != std::string::npos) {
        throw py::value_error("embedded null byte");
    }
    return name;
}

}  // namespace rawformat_python
