#include "camera_settings.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "frame_arguments.hpp"

namespace rawformat_python {

namespace {

// A number as the shortest text that reads back exactly, Python's repr, but
// without the exponent repr takes below 1e-4, which rawframe's numbers never
// have: 6.25e-05 as 0.0000625. From 1e16 up it keeps its exponent: no fact
// takes such a number, and the refusal shows it short.
std::string number_text(const py::handle& value)
{
    const py::float_ number(py::reinterpret_borrow<py::object>(value));
    std::string text = py::repr(number);
    if (std::abs(double(number)) < 1 && text.find('e') != std::string::npos) {
        char digits[400];  // the smallest double has some 330 places
        const auto written = std::to_chars(digits, digits + sizeof digits, double(number), std::chars_format::fixed);
        text.assign(digits, written.ptr);
    }
    return text;
}

// One black level, rather than four: an integer, or a numpy scalar or 0-d
// array of one; an array of levels has __index__ too, and refuses it.
bool is_one_level(const py::handle& value)
{
    if (py::isinstance<py::array>(value)) {
        return py::reinterpret_borrow<py::array>(value).ndim() == 0;
    }
    return PyIndex_Check(value.ptr()) != 0;
}

// The text of a camera fact as its option would take it, for the camera
// options' own checks; numbers in the shortest form that reads back exactly.
std::string camera_text(const std::string& key, const py::handle& value, const char* name)
{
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
        if (is_one_level(value)) {
            return integer_text(value, name);
        }
        for (const py::handle level : value) {
            text += (text.empty() ? "" : ",") + integer_text(level, name);
        }
        return text;
    }
    const py::object numbers = py::module_::import("numpy").attr("asarray")(value, py::arg("dtype") = "float64").attr("ravel")();
    for (const py::handle number : numbers) {
        text += (text.empty() ? "" : ",") + number_text(number);
    }
    return text;
}

}  // namespace

rawframe::camera_choices camera_choices_for(unsigned bits, const py::dict& given)
{
    constexpr std::array<std::pair<const char*, const char*>, 13> keys{{
        {"cfa", "cfa"}, {"black", "black_level"}, {"white", "white_level"}, {"color-matrix", "color_matrix"},
        {"neutral", "as_shot_neutral"}, {"make", "make"}, {"model", "model"}, {"time", "time"}, {"iso", "iso"},
        {"exposure", "exposure_time"}, {"f-number", "f_number"}, {"focal-length", "focal_length"}, {"lens", "lens"},
    }};
    rawframe::camera_arguments arguments;
    for (const auto& [key, name] : keys) {
        if (given.contains(name) && !given[name].is_none()) {
            arguments.given[key] = {camera_text(key, given[name], name), name};
        }
    }
    auto choices = rawframe::load_camera_choices(arguments, bits);
    if (!choices) {
        throw py::value_error(choices.error());
    }
    return std::move(*choices);
}

rawframe::camera_settings camera_settings_for(const rawformat::frame_layout& frame, const py::dict& given)
{
    auto settings = rawframe::settings_for(camera_choices_for(frame.format.bits, given), frame);
    if (!settings) {
        throw py::value_error(settings.error());
    }
    return std::move(*settings);
}

}  // namespace rawformat_python
