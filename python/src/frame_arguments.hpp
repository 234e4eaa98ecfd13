#pragma once

// The arguments the functions share, checked as the tools check theirs: a
// frame's description through rawframe's own reading of --layout, --bits,
// --size, --stride and --offset; arrays of samples and bytes; paths.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "rawformat/frame_layout.hpp"

namespace rawformat_python {

namespace py = pybind11;

// The frame described, checked as the library checks a description, or
// ValueError with the message rawframe gives for its options. `stride` may
// be None: the packed row. The numbers are Python integers (or anything with
// __index__); another type is a TypeError.
rawformat::frame_layout describe_frame(const py::handle& layout, const py::handle& bits, const py::handle& width,
                                       const py::handle& height, const py::handle& stride, const py::handle& offset);

// An integer argument as Python's int, through its __index__, or TypeError
// naming `name`; what __index__ raises is raised.
py::object integer_of(const py::handle& value, const char* name);

// describe_frame of a frame file's description, none when none of its
// parts is given (a frame known by its size); ValueError for some parts
// without the others, as read() takes them.
std::optional<rawformat::frame_layout> description_if_given(const py::handle& layout, const py::handle& bits,
                                                            const py::handle& width, const py::handle& height,
                                                            const py::handle& stride, const py::handle& offset);

// The text of an integer argument as the user would have typed it, or
// TypeError naming `name`.
std::string integer_text(const py::handle& value, const char* name);

// An integer argument that counts from 1, a count of frames or a frame's
// number; none below 1 or beyond 64 bits. TypeError naming `name`.
std::optional<std::uint64_t> counting_number(const py::handle& value, const char* name);

// `value` as a C-contiguous array of `rows` x `columns` elements of `dtype`
// in this machine's byte order, writable when `writable`; any other is a
// TypeError naming `name`. `rows` or `columns` of -1 take the array's own.
// An input (not `writable`) whose elements are not aligned is copied to an
// aligned array; an output is returned as it is, see is_aligned.
py::array checked_array(const py::handle& value, const py::dtype& dtype, py::ssize_t rows, py::ssize_t columns,
                        bool writable, const char* name);

// Whether the array's elements are aligned to their size, as the codec's
// pointers to them must be.
bool is_aligned(const py::array& array);

// ValueError when `out` and `input`, named `input_name`, share memory: rows
// are written while later rows are still to be read, so an input under the
// output would be overwritten before it is read.
void check_apart(const py::array& out, std::span<const std::uint8_t> input, const char* input_name);

// A path (str, bytes or os.PathLike) as the bytes the system takes; a NUL
// byte in it is a ValueError, as for open().
std::string file_system_path(const py::handle& path);

}  // namespace rawformat_python
