#include <optional>

#include "bindings.hpp"
#include "camera_settings.hpp"
#include "dng_output.hpp"
#include "failures.hpp"
#include "frame_arguments.hpp"
#include "frameio/printable.hpp"
#include "output_directory.hpp"
#include "rawframe/camera/frame_camera.hpp"
#include "rawframe/dng/dng_writer.hpp"
#include "rawframe/frames/frame_file.hpp"
#include "stream_frames.hpp"
#include "without_gil.hpp"

namespace rawformat_python {

namespace {

// The DNG of the frame file `frame`, known by its size or described, with
// the settings rawframe dng gives it: its sidecar's over the defaults,
// `camera`'s (write_dng's keywords, those given) over both, dated by the
// file unless told. Streamed from the file as rawframe dng streams it, its
// samples never held whole; the file opened once, so that the status of the
// very file read bounds the output and dates it. Through rawframe's own
// code, so that the sidecar is trusted as it trusts one: only the running
// user's, root's or the frame's owner's.
void write_frame_dng(const py::object& path, const py::object& frame, const py::dict& camera,
                     const py::object& layout, const py::object& bits, const py::object& width,
                     const py::object& height, const py::object& stride, const py::object& offset)
{
    const std::string name = file_system_path(path);
    const output_directory directory(name, path);
    const std::optional<rawformat::frame_layout> description =
        description_if_given(layout, bits, width, height, stride, offset);
    const std::string frame_name = file_system_path(frame);
    std::optional<rawframe::outcome<rawframe::frame_file>> opened;
    without_gil([&] { opened.emplace(rawframe::open_frame(frame_name, description)); });
    if (!*opened) {
        throw_failure(opened->error(), frame);
    }
    const rawframe::frame_file& file = **opened;
    if (!file.layout) {
        throw py::value_error("unknown size (" + std::to_string(file.size()) +
                              " bytes): describe the frame with layout, bits, width and height");
    }
    if (const auto rows = rawframe::dng_rows(*file.layout); !rows) {
        throw_failure(rows.error(), py::none());
    }
    const rawframe::camera_choices choices = camera_choices_for(file.layout->format.bits, camera);
    std::optional<rawframe::outcome<rawframe::frame_camera>> found;
    without_gil([&] { found.emplace(rawframe::camera_for_frame(choices, frame_name, *file.layout, file.status)); });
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
    settings.sources.insert(settings.sources.begin(), file.status);
    dng_output_failure failed;
    without_gil([&] {
        failed = write_dng_file(directory, name, rawframe::dng_source::file(*file.layout, file.fd.get()),
                                settings.settings, {.sources = settings.sources, .never = &file.status});
    });
    raise_dng_failure(failed, name, path, frame);
}

// Frame `number` of the stream in the file `source`, written as write_dng
// writes its samples, streamed from the file rather than held: no sidecar,
// no date but the one given. No more readable than the file.
void write_stream_frame_dng(const py::object& path, const py::object& source, const py::object& number,
                            const py::dict& camera, const std::string& white_balance, const py::object& layout,
                            const py::object& bits, const py::object& width, const py::object& height,
                            const py::object& stride, const py::object& offset, const py::object& frames)
{
    const std::string name = file_system_path(path);
    const output_directory directory(name, path);
    rawframe::frame_file file = open_stream_file(source, layout, bits, width, height, stride, offset, frames, false);
    const std::optional<std::uint64_t> counted = counting_number(number, "number");
    if (!counted || *counted > frame_count(file)) {
        throw py::index_error("frame " + integer_text(number, "number") + " of a stream of " +
                              rawframe::frames_of(frame_count(file)));
    }
    if (const auto taken = file.stream ? rawframe::take_frame(file, *counted) : rawframe::outcome<void>{}; !taken) {
        throw_failure(taken.error(), source);
    }
    const rawformat::frame_layout frame = dng_frame(file.layout->height, file.layout->width, py::int_(file.layout->format.bits));
    const rawframe::camera_settings settings = dng_settings_for(frame, camera, white_balance, number);
    dng_output_failure failed;
    const std::vector<struct stat> made_from{file.status};
    without_gil([&] {
        failed = write_dng_file(directory, name, rawframe::dng_source::file(*file.layout, file.fd.get()), settings,
                                {.sources = made_from, .never = &file.status});
    });
    raise_dng_failure(failed, name, path, source);
}

}  // namespace

void define_write_frame_dng(py::module_& module)
{
    module.def("write_stream_frame_dng", &write_stream_frame_dng, py::arg("path"), py::arg("source"),
               py::arg("number"), py::arg("camera"), py::arg("white_balance") = "neutral",
               py::arg("layout") = py::none(), py::arg("bits") = py::none(), py::arg("width") = py::none(),
               py::arg("height") = py::none(), py::arg("stride") = py::none(), py::arg("offset") = 0,
               py::arg("frames") = py::none(),
               R"(write_stream_frame_dng(path, source, number, camera, white_balance="neutral", layout=None, bits=None, width=None, height=None, stride=None, offset=0, frames=None) -> None

For rawformat.dask.to_dng: the DNG of frame `number` (from 1) of the
frame file `source`, described as for read(), byte for byte the one
write_dng(path, samples, frame=number, **camera) writes of its samples,
streamed from the file rather than held; no more readable than the file.
The errors of read() and write_dng(); IndexError for a frame the file
lacks.)");
    module.def("write_frame_dng", &write_frame_dng, py::arg("path"), py::arg("frame"), py::arg("camera"),
               py::arg("layout") = py::none(), py::arg("bits") = py::none(), py::arg("width") = py::none(),
               py::arg("height") = py::none(), py::arg("stride") = py::none(), py::arg("offset") = 0,
               R"(write_frame_dng(path, frame, camera, layout=None, bits=None, width=None, height=None, stride=None, offset=0) -> None

For rawformat.dask: the DNG of the frame file `frame`, known by its size or
described as for read(), written to `path` as `rawframe dng` writes it,
streamed from the file, with the settings `rawframe dng` gives that frame:
its sidecar (FRAME.profile) over the defaults, `camera` (write_dng's
keywords, only those given) over both, dated by the file's modification
time unless told. A sidecar that is not the running user's, root's or the
frame's owner's is ignored, with a UserWarning; a bad one is a ValueError
naming it. The DNG is no more readable than the frame and its sidecar. The
errors of read() and write_dng().)");
}

}  // namespace rawformat_python
