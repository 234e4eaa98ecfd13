#include "camera_settings.hpp"

#include <pybind11/numpy.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "frame_arguments.hpp"
#include "printable_text.hpp"
#include "rawframe/camera/camera_options.hpp"
#include "rawframe/camera/stream_times.hpp"

namespace rawformat_python {

namespace {

// A number as messages show it: the shortest text that reads back exactly,
// Python's repr, but without the exponent repr takes below 1e-4, which the
// options' numbers never have: 6.25e-05 as 0.0000625.
std::string number_text(double number)
{
    std::string text = py::repr(py::float_(number));
    if (std::abs(number) < 1 && text.find('e') != std::string::npos) {
        char digits[400];  // the smallest double has some 330 places
        const auto written = std::to_chars(digits, digits + sizeof digits, number, std::chars_format::fixed);
        text.assign(digits, written.ptr);
    }
    return text;
}

// "64,60,62,66".
std::string joined(const std::vector<std::string>& texts)
{
    std::string text;
    for (const std::string& item : texts) {
        text += (text.empty() ? "" : ",") + item;
    }
    return text;
}

struct whole_number {
    std::int64_t value;
    std::string text;
};

// `value` through __index__, and its text; TypeError naming `name` for
// another type. One beyond 64 bits is held at the nearer end, which no fact
// takes either.
whole_number whole_number_of(const py::handle& value, const std::string& name)
{
    if (!PyIndex_Check(value.ptr())) {
        throw py::type_error(name + " must be an integer, not " + type_name(value));
    }
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) {
        // __index__'s own exception, a KeyboardInterrupt as well as a TypeError.
        throw py::error_already_set();
    }
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    return {overflow > 0   ? std::numeric_limits<std::int64_t>::max()
            : overflow < 0 ? std::numeric_limits<std::int64_t>::min()
                           : std::int64_t{number},
            py::str(index)};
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

rawframe::given<std::vector<std::int64_t>> black_levels(const py::handle& value, const std::string& name)
{
    std::vector<std::int64_t> levels;
    std::vector<std::string> texts;
    const auto add = [&](const py::handle& level) {
        whole_number number = whole_number_of(level, name);
        levels.push_back(number.value);
        texts.push_back(std::move(number.text));
    };
    if (is_one_level(value)) {
        add(value);
    } else {
        for (const py::handle level : value) {
            add(level);
        }
    }
    return {std::move(levels), rawframe::typed_name(name, joined(texts), texts)};
}

// `value` as numpy reads it, float64s flattened into one list.
rawframe::given<std::vector<double>> numbers_of(const py::handle& value, const std::string& name)
{
    const auto numbers = py::array_t<double>::ensure(
        py::module_::import("numpy").attr("asarray")(value, py::arg("dtype") = "float64").attr("ravel")());
    const std::vector<double> values(numbers.data(), numbers.data() + numbers.size());
    std::vector<std::string> texts;
    for (const double number : values) {
        texts.push_back(number_text(number));
    }
    return {values, rawframe::typed_name(name, joined(texts), texts)};
}

// One number, as numbers_of reads it; a list of another count is NaN, which
// no fact takes.
rawframe::given<double> number_of(const py::handle& value, const std::string& name)
{
    rawframe::given<std::vector<double>> numbers = numbers_of(value, name);
    return {numbers.value.size() == 1 ? numbers.value.front() : std::numeric_limits<double>::quiet_NaN(),
            {std::move(numbers.name.whole)}};
}

std::string text_of(const py::handle& value, const std::string& name)
{
    if (!py::isinstance<py::str>(value)) {
        throw py::type_error(name + " must be a str");
    }
    return value.cast<std::string>();
}

// Puts `value`, given as write_dng's `name`, into the fact of `key`; a text
// whose form the key's reading checks (a pattern, a time, "1/125") read as
// an option's.
void add_fact(std::string_view key, const py::handle& value, const std::string& name, rawframe::camera_spec& spec)
{
    if (key == "cfa" || key == "time" || (key == "exposure" && py::isinstance<py::str>(value)) ||
        (key == "fps" && py::isinstance<py::str>(value))) {
        rawframe::read_camera_value(key, {text_of(value, name), name}, spec);
    } else if (key == "make" || key == "model" || key == "lens") {
        const std::string text = text_of(value, name);
        auto& fact = key == "make" ? spec.make : key == "model" ? spec.model : spec.lens;
        fact = rawframe::given<std::string>{text, rawframe::typed_name(name, text)};
    } else if (key == "white" || key == "iso") {
        const whole_number number = whole_number_of(value, name);
        auto& fact = key == "white" ? spec.white : spec.iso;
        fact = rawframe::given<std::int64_t>{number.value, rawframe::typed_name(name, number.text)};
    } else if (key == "black") {
        spec.black = black_levels(value, name);
    } else if (key == "color-matrix" || key == "neutral") {
        auto& fact = key == "neutral" ? spec.neutral : spec.color_matrix;
        fact = numbers_of(value, name);
    } else if (key == "fps") {
        // 24, 29.97 or fractions.Fraction(30000, 1001), read as their text
        // is: another real number, numpy's float32 say, as its own text,
        // "29.97", which its value as a float would not be.
        if (!PyIndex_Check(value.ptr()) && !PyFloat_Check(value.ptr()) &&
            !py::isinstance(value, py::module_::import("numbers").attr("Real"))) {
            throw py::type_error(name + " must be a number or a str, not " + type_name(value));
        }
        rawframe::read_camera_value(key, {PyFloat_Check(value.ptr()) ? number_text(value.cast<double>())
                                                                      : py::str(value).cast<std::string>(),
                                          name},
                                    spec);
    } else if (key == "exposure") {
        const rawframe::given<double> seconds = number_of(value, name);
        spec.exposure = rawframe::given<rawframe::exposure_seconds>{seconds.value, seconds.name};
    } else {
        auto& fact = key == "f-number" ? spec.f_number : spec.focal_length;
        fact = number_of(value, name);
    }
}

}  // namespace

py::tuple camera_keywords()
{
    py::list keywords;
    for (const rawframe::camera_key& key : rawframe::camera_keys) {
        if (!key.keyword.empty()) {
            keywords.append(py::str(std::string(key.keyword)));
        }
    }
    return py::tuple(keywords);
}

rawframe::camera_choices camera_choices_for(unsigned bits, const py::dict& given)
{
    rawframe::camera_spec spec;
    for (const rawframe::camera_key& key : rawframe::camera_keys) {
        const py::str keyword(std::string(key.keyword));
        if (!key.keyword.empty() && given.contains(keyword) && !given[keyword].is_none()) {
            add_fact(key.key, given[keyword], std::string(key.keyword), spec);
        }
    }
    auto choices = rawframe::choose_camera({}, spec, bits);
    if (!choices) {
        throw py::value_error(rawframe::message(choices.error()));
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

rawframe::camera_settings dng_settings_for(const rawformat::frame_layout& frame, const py::dict& given,
                                           const std::string& white_balance, const py::handle& number)
{
    const std::optional<rawframe::white_balance> balance = rawframe::parse_white_balance(white_balance);
    if (!balance) {
        throw py::value_error("white_balance '" + white_balance + "': not neutral, gray-world or none");
    }
    const std::optional<std::uint64_t> counted = counting_number(number, "frame");
    if (!counted) {
        throw py::value_error("frame=" + integer_text(number, "frame") + ": frames are numbered from 1");
    }
    auto timed = rawframe::at_stream_frame(camera_settings_for(frame, given), *counted);
    if (!timed) {
        throw py::value_error(rawframe::message(timed.error()));
    }
    return rawframe::balanced(std::move(*timed), *balance);
}

}  // namespace rawformat_python
