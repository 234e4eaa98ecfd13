#include <cerrno>
#include <cstring>
#include <optional>

#include "bindings.hpp"
#include "rawframe/camera/frame_camera.hpp"
#include "camera_settings.hpp"
#include "dng_output.hpp"
#include "file_status.hpp"
#include "frame_arguments.hpp"
#include "frameio/printable.hpp"
#include "failures.hpp"
#include "output_directory.hpp"
#include "without_gil.hpp"

namespace rawformat_python {

namespace {

// The DNG of the frame file `frame`, whose samples are given, with the
// settings rawframe dng gives it: its sidecar's over the defaults, `camera`'s
// (write_dng's keywords, those given) over both, dated by the file unless
// told. Through rawframe's own code, so that the sidecar is trusted as it
// trusts one: only the running user's, root's or the frame's owner's.
void write_frame_dng(const py::object& path, const py::object& samples, const py::object& bits,
                     const py::object& frame, const py::object& frame_status, const py::dict& camera)
{
    const std::string name = file_system_path(path);
    const output_directory directory(name, path);
    const dng_samples dng = dng_samples_of(samples, bits);
    const rawframe::camera_choices choices = camera_choices_for(dng.frame.format.bits, camera);
    const std::string frame_name = file_system_path(frame);
    const struct stat status = status_of(frame_status);
    std::optional<rawframe::outcome<rawframe::frame_camera>> found;
    without_gil([&] { found.emplace(rawframe::camera_for_frame(choices, frame_name, dng.frame, status)); });
    if (!*found) {
        // A sidecar that cannot be read too: the frame's settings are what failed.
        throw py::value_error(rawframe::message(found->error()));
    }
    rawframe::frame_camera& settings = **found;
    if (!settings.ignored.empty()) {
        const std::string warning = frameio::printable(frame_name) + ": " + settings.ignored;
        if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) {
            throw py::error_already_set();
        }
    }
    settings.sources.insert(settings.sources.begin(), status);
    write_dng_output(path, directory, name, dng, settings.settings, settings.sources);
}

}  // namespace

void define_write_frame_dng(py::module_& module)
{
    module.def("write_frame_dng", &write_frame_dng, py::arg("path"), py::arg("samples"), py::arg("bits"),
               py::arg("frame"), py::arg("frame_status"), py::arg("camera"),
               R"(write_frame_dng(path, samples, bits, frame, frame_status, camera) -> None

For rawformat.dask: write_dng of the samples read from the frame file
`frame`, whose os.stat_result read_frame gave as `frame_status` (its owner
is trusted, its time dates the DNG, its bits bound the output's), with the
settings `rawframe dng` gives that frame: its sidecar
(FRAME.profile) over the defaults, `camera` (write_dng's keywords, only
those given) over both, dated by the file's modification time unless told.
A sidecar that is not the running user's, root's or the frame's owner's is
ignored, with a UserWarning; a bad one is a ValueError naming it. The DNG is
no more readable than the frame and its sidecar.)");
}

}  // namespace rawformat_python
