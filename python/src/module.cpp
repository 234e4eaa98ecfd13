// The native half of the rawformat package: the codec's rows as numpy
// arrays, and frame and DNG files written as the tools write them.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "rawformat/pixel_format.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_native, module)
{
    // Each docstring starts with its signature in Python's terms, as the stubs give it.
    py::options options;
    options.disable_function_signatures();
    // numpy's API is looked up once, on first use, under a static guard that
    // a call would wait on holding the GIL while the first looker-up imports
    // numpy and waits for the GIL: looked up here, while the import holds it.
    py::detail::npy_api::get();
    module.doc() = "The rawformat codec: packed raw rows to and from numpy arrays of uint16 samples.";
    py::dict layouts;
    for (const rawformat::layout packing : rawformat::all_layouts) {
        py::list bits;
        for (const unsigned depth : {10u, 12u, 14u, 16u}) {
            if (rawformat::layout_has_bits(packing, depth)) {
                bits.append(depth);
            }
        }
        layouts[py::str(std::string(rawformat::layout_name(packing)))] = py::tuple(bits);
    }
    // Read-only: the layouts are the codec's, not the caller's.
    module.attr("LAYOUTS") = py::module_::import("types").attr("MappingProxyType")(layouts);
    rawformat_python::define_unpack(module);
    rawformat_python::define_pack(module);
    rawformat_python::define_read(module);
    rawformat_python::define_open_frames(module);
    rawformat_python::define_write(module);
    rawformat_python::define_write_dng(module);
    rawformat_python::define_write_frame_dng(module);
    rawformat_python::define_printable(module);
    rawformat_python::define_batch_outputs(module);
}
