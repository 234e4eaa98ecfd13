/*
 * Turns a dict of Python values into option texts and runs them through rawframe's own loader.
 * Each value that is not None becomes a text stored with its Python name; the texts are then
 * loaded as choices against the frame's bit depth, and the choices resolved into settings for the
 * frame. A wrong type raises TypeError while the texts are made, before anything is loaded; a
 * refusal by either later step becomes a ValueError.
 */
#include "camera_settings.hpp"

#include <array>
#include <utility>

#include "frame_arguments.hpp"

namespace rawformat_python {

namespace {

// The text of a camera fact as its option would take it, for the camera
// options' own checks; numbers in the shortest form that reads back exactly.
std::string camera_text(const std::string& key, const py::handle& value, const char* name)
{
    // An exposure given as a str passes through untouched; one given as a number takes the float
    // path at the end.
    if (key == "cfa" || key == "make" || key == "model" || key == "time" || key == "lens" ||
        (key == "exposure" && py::isinstance<py::str>(value))) {
        if (!py::isinstance<py::str>(value)) {
            throw py::type_error(std::string(name) + " must be a str");
        }
        return value.cast<std::string>();
    }
    if (key == "white" || key == "iso") {
        return integer_text(value, name);
    }
    std::string text;
    if (key == "black") {
        // A single integer cannot be iterated, so it is tested for before the loop. A sequence
        // such as [64, 65] becomes "64,65".
        if (PyIndex_Check(value.ptr())) {
            return integer_text(value, name);
        }
        for (const py::handle level : value) {
            text += (text.empty() ? "" : ",") + integer_text(level, name);
        }
        return text;
    }
    // A scalar gives an array of no dimensions, which cannot be iterated; ravel makes it one
    // element, and flattens a nested matrix row by row.
    const py::object numbers = py::module_::import("numpy").attr("asarray")(value, py::arg("dtype") = "float64").attr("ravel")();
    for (const py::handle number : numbers) {
        text += (text.empty() ? "" : ",") + std::string(py::repr(py::float_(py::reinterpret_borrow<py::object>(number))));
    }
    return text;
}

}  // namespace

rawframe::camera_settings camera_settings_for(const rawformat::frame_layout& frame, const py::dict& given)
{
    constexpr std::array<std::pair<const char*, const char*>, 13> keys{{
        {"cfa", "cfa"}, {"black", "black_level"}, {"white", "white_level"}, {"color-matrix", "color_matrix"},
        {"neutral", "as_shot_neutral"}, {"make", "make"}, {"model", "model"}, {"time", "time"}, {"iso", "iso"},
        {"exposure", "exposure_time"}, {"f-number", "f_number"}, {"focal-length", "focal_length"}, {"lens", "lens"},
    }};
    rawframe::camera_arguments arguments;
    for (const auto& [key, name] : keys) {
        // Every name must be in the dict, None included: a missing key raises KeyError.
        const py::object value = given[name];
        if (!value.is_none()) {
            arguments.given[key] = {camera_text(key, value, name), name};
        }
    }
    const auto choices = rawframe::load_camera_choices(arguments, frame.format.bits);
    if (!choices) {
        throw py::value_error(choices.error());
    }
    auto settings = rawframe::settings_for(*choices, frame);
    if (!settings) {
        throw py::value_error(settings.error());
    }
    return std::move(*settings);
}

}  // namespace rawformat_python
