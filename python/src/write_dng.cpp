/*
 * Gives Python write_dng(), which writes an array of samples as a DNG, and check_dng_settings(),
 * which tries settings without writing. Both pass a dict of camera keywords to dng_settings_for,
 * so that a setting refused by one is refused by the other. write_dng builds that dict from its
 * separate arguments, derives the frame from the samples, then the settings from both, and hands
 * all of it to write_dng_output. The helper check needs only a size and depth in place of samples.
 */
#include <array>
#include <optional>
#include <string>

#include "bindings.hpp"
#include "camera_settings.hpp"
#include "dng_output.hpp"
#include "frame_arguments.hpp"
#include "output_directory.hpp"
#include "output_sources.hpp"

namespace rawformat_python {

namespace {

// The camera arguments are taken as plain objects, None included, and judged later by
// dng_settings_for. white_balance is a std::string instead, so pybind11 itself raises TypeError
// for None or a number before this code runs.
void write_dng(const py::object& path, const py::object& samples, const py::object& bits, const py::object& cfa,
               const py::object& black_level, const py::object& white_level, const py::object& color_matrix,
               const py::object& as_shot_neutral, const py::object& make, const py::object& model,
               const py::object& time, const py::object& iso, const py::object& exposure_time,
               const py::object& f_number, const py::object& focal_length, const py::object& lens,
               const py::object& fps, const py::object& sources, const std::string& white_balance,
               const py::object& frame)
{
    const std::string name = file_system_path(path);
    const output_directory directory(name, path);
    // In the order of camera_keywords(), as the signature takes them.
    const std::array<const py::object*, 14> values{
        &cfa, &black_level, &white_level, &color_matrix, &as_shot_neutral, &make, &model,
        &time, &iso, &exposure_time, &f_number, &focal_length, &lens, &fps,
    };
    // Names and values are paired by position alone: keywords[0] has to be the name of cfa and
    // keywords[13] that of fps. A keyword added or moved in camera_keywords() must be added or
    // moved in the array above too, or values end up under the wrong names.
    const py::tuple keywords = camera_keywords();
    py::dict camera;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Values left at their defaults are stored as well, so the dict holds an entry for each of
        // the 14: a call that names no black level stores 0 for it, and one without a lens stores
        // None.
        camera[keywords[i]] = *values[i];
    }
    // Comes before the settings because they depend on its frame, the size and depth of the
    // samples.
    const dng_samples dng = dng_samples_of(samples, bits);
    const rawframe::camera_settings settings = dng_settings_for(dng.frame, camera, white_balance, frame);
    // The sources are stat'ed while the arguments of this call are evaluated, so one that cannot
    // be stat'ed raises before the output is begun.
    write_dng_output(path, directory, name, dng, settings, stat_sources(sources));
}

// The settings of the first and last of `frames` frames of `height` x
// `width` samples, checked before any is written.
void check_dng_settings(py::ssize_t height, py::ssize_t width, const py::object& bits, const py::object& frames,
                        const py::dict& camera, const std::string& white_balance)
{
    // Built from the bare size and depth, so that settings can be tried before any samples exist.
    const rawformat::frame_layout dng = dng_frame(height, width, bits);
    // The settings returned are dropped; only an exception matters here.
    dng_settings_for(dng, camera, white_balance, py::int_(1));
    // The frame number shifts the time a DNG states: at 25 fps, frame 101 is dated (101 - 1) / 25
    // = 4 seconds after the first. Settings accepted for frame 1 are therefore tried for the last
    // one as well, so that a long run does not fail at its end.
    dng_settings_for(dng, camera, white_balance, frames);
}

}  // namespace

void define_write_dng(py::module_& module)
{
    // The default white balance is the same as that of write_dng below; were they to differ, a
    // check that leaves it out would try other settings than the write uses.
    module.def("check_dng_settings", &check_dng_settings, py::arg("height"), py::arg("width"), py::arg("bits"),
               py::arg("frames"), py::arg("camera"), py::arg("white_balance") = "neutral",
               R"(check_dng_settings(height, width, bits, frames, camera, white_balance="neutral") -> None

For rawformat.dask: raises what write_dng() would raise for the settings
`camera` (its keywords) of the first and the last of `frames` frames of
that size, before any is written.)");
    // For rawformat.dask, which passes them on to write_frame_dng.
    module.attr("CAMERA_KEYWORDS") = camera_keywords();
    // pybind11 ties these names to the parameters of write_dng by position, so both lists must
    // change together. The arguments up to fps may be given by position, and their order is part
    // of what callers rely on; sources, white_balance and frame are accepted by name only. The
    // default frame of 1 adds no time, as (1 - 1) / fps is 0.
    module.def("write_dng", &write_dng, py::arg("path"), py::arg("samples"), py::arg("bits"), py::arg("cfa") = "RGGB",
               py::arg("black_level") = 0, py::arg("white_level") = py::none(), py::arg("color_matrix") = py::none(),
               py::arg("as_shot_neutral") = py::none(), py::arg("make") = py::none(), py::arg("model") = py::none(),
               py::arg("time") = py::none(), py::arg("iso") = py::none(), py::arg("exposure_time") = py::none(),
               py::arg("f_number") = py::none(), py::arg("focal_length") = py::none(), py::arg("lens") = py::none(),
               py::arg("fps") = py::none(), py::kw_only(), py::arg("sources") = py::tuple(),
               py::arg("white_balance") = "neutral", py::arg("frame") = 1,
               R"(write_dng(path, samples, bits, cfa="RGGB", black_level=0, white_level=None, color_matrix=None, as_shot_neutral=None, make=None, model=None, time=None, iso=None, exposure_time=None, f_number=None, focal_length=None, lens=None, fps=None, *, sources=(), white_balance="neutral", frame=1) -> None

Write samples as a DNG file, byte for byte the one `rawframe dng` writes of
the same samples stored as a u16le frame of those bits.

samples: a C-contiguous uint16 array of shape (height, width), each at most
    2**bits - 1; any width.
bits: 10, 12, 14 or 16.
cfa: the colour filter of the top-left 2 x 2 sites: RGGB, BGGR, GRBG, GBRG.
black_level: one level, or four: one per site of the 2 x 2 pattern.
white_level: the saturated level; None: the level the samples pile up at
    below 2**bits - 1 (a frame shifted up from fewer bits), else 2**bits - 1.
color_matrix: nine numbers, XYZ to camera, row by row; None: camera RGB is
    linear sRGB (D65).
as_shot_neutral: the camera's R, G, B for a neutral gray; None: estimated
    from the samples (the average colour of the unclipped ones).
make, model: the camera's names; None: "rawframe" and the frame's size and
    depth, e.g. "4480x3348 12-bit".
time: when the frame was taken, "2026-12-24T17:30:00" with an optional UTC
    offset "+01:00"; None: the DNG states no date.
iso, exposure_time, f_number, focal_length, lens: how it was exposed, each
    stated only when given: exposure_time in seconds, a number or a fraction
    such as "1/125"; focal_length in millimetres.
fps: the frames a second of the stream the frame is of, 1 to 1000: a
    number, a fractions.Fraction or a str such as "30000/1001", as for
    `rawframe dng --fps`. The DNG states it (FrameRate) with the frame's
    time code (TimeCodes, up to 30 frames a second) and dates the frame
    (frame - 1) / fps seconds after time, the milliseconds in SubSecTime.
sources: the paths of the files the samples were made from, as for
    write(): the DNG is no more readable than they are.
white_balance: "neutral" (as_shot_neutral, else estimated), "gray-world"
    (estimated whatever is given) or "none" (as_shot_neutral, else 1, 1, 1).
frame: the frame's number in its stream, from 1, timing it with fps: the
    DNG is then byte for byte that of frame `frame` of `rawframe dng`.

The file is written as rawframe writes its outputs: it holds either its
earlier content or the whole new DNG, never a part. Another user's link,
FIFO or device at path is never used.

Raises ValueError with rawframe's message for settings it would refuse or a
sample above the bits, leaving the file as it was; TypeError for samples of
the wrong dtype, shape or memory order; PermissionError (EPERM) for another
user's link, FIFO or device at path; OSError (with errno and filename) when
the file cannot be written or a source cannot be stat'ed; OSError (ESTALE)
when another writer replaced the file meanwhile, as for write(). The GIL is
released while the file is written, and a signal's handler can end a write
that waits, as for write().)");
}

}  // namespace rawformat_python
