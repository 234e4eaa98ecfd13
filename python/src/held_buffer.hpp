#pragma once

// The bytes of any object with the buffer protocol, held (the object cannot
// free or resize them) for as long as this lives, so that they may be read
// with the GIL released. Made and released with the GIL held.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>

namespace rawformat_python {

namespace py = pybind11;

class held_buffer {
public:
    // The bytes of `object`, which must be C-contiguous: TypeError otherwise;
    // the exporter's own error (a closed mmap's ValueError) as it is.
    explicit held_buffer(const py::handle& object);
    held_buffer(const held_buffer&) = delete;
    held_buffer& operator=(const held_buffer&) = delete;
    ~held_buffer() { PyBuffer_Release(&view_); }

    std::span<const std::uint8_t> bytes() const
    {
        return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

}  // namespace rawformat_python
