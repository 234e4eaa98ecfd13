/*
 * Turns the text of camera options and of profiles into the values of a camera_spec. parse_profile
 * splits a profile into lines and keeps each value as text under its key, with the place it came
 * from; read_camera_value then converts one such text by its key and pairs it with a name for
 * messages. Faults of layout, unknown keys and repeated keys fail in parse_profile. A value that
 * cannot be read does not fail here: it becomes -1, NaN or an empty optional, left for later
 * checks to refuse.
 */
#include "rawframe/camera/camera_text.hpp"

#include <algorithm>
#include <limits>
#include <sstream>
#include <vector>

#include "camera/capture_facts.hpp"
#include "camera/spaces.hpp"
#include "rawframe/camera/camera_options.hpp"
#include "rawframe/camera/option_checks.hpp"
#include "frameio/printable.hpp"

namespace rawframe {

namespace {

// The words of a list separated by commas, spaces or both.
std::vector<std::string> list_items(const std::string& text)
{
    std::string spaced = text;
    // With commas as spaces, >> skips runs of both: "1, 2,,3" gives 1, 2 and 3, and an empty text
    // gives no items.
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::istringstream words(spaced);
    std::vector<std::string> items;
    for (std::string word; words >> word;) {
        items.push_back(word);
    }
    return items;
}

// `value` as messages name it; the items of its list, `words`, by their text
// when typed, by `noun` and number in a profile ("level 3").
value_name name_of(const given_value& value, const char* noun = "", const std::vector<std::string>& words = {})
{
    // An empty profile_line marks a typed value; parse_profile fills it for each value it stores.
    if (value.profile_line.empty()) {
        return typed_name(value.origin, value.text, words);
    }
    value_name name{value.origin, {}, value.profile_line};
    for (std::size_t i = 0; i < words.size(); ++i) {
        name.items.push_back(std::string(noun) + " " + std::to_string(i + 1));
    }
    return name;
}

// A whole number without sign within 32 bits, else -1, which no check takes.
std::int64_t whole_number(const std::string& word)
{
    std::uint32_t number = 0;
    // Widened to 64 bits, the largest number read, 4294967295, stays distinct from -1.
    return parse_whole(word, number) ? std::int64_t{number} : -1;
}

// A number, else NaN, which no check takes.
double number(const std::string& word)
{
    double read = 0;
    return parse_whole(word, read) ? read : std::numeric_limits<double>::quiet_NaN();
}

// Keeps the order of `words`, so that the i-th number belongs to the i-th item name_of names.
template <typename Number, typename Read>
std::vector<Number> numbers(const std::vector<std::string>& words, Read read)
{
    std::vector<Number> read_numbers;
    std::transform(words.begin(), words.end(), std::back_inserter(read_numbers), read);
    return read_numbers;
}

bool is_key(std::string_view key)
{
    return std::any_of(camera_keys.begin(), camera_keys.end(),
                       [&](const camera_key& known) { return key == known.key; });
}

// "cfa, black, ... and lens".
std::string key_list()
{
    std::string list;
    for (std::size_t i = 0; i < camera_keys.size(); ++i) {
        // No separator before the first key, " and " before the last, ", " before the others.
        list += i == 0 ? "" : i + 1 == camera_keys.size() ? " and " : ", ";
        list += camera_keys[i].key;
    }
    return list;
}

}  // namespace

// Stops at the first fault. A text of blank lines and comments gives no values, which is no
// failure.
outcome<camera_values> parse_profile(std::string_view text, const std::string& name)
{
    const std::string shown_name = frameio::printable(name);
    camera_values values;
    // Some editors begin a text file with a byte order mark.
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    // Left in place, the mark would count as part of the first key.
    if (text.starts_with(byte_order_mark)) {
        text.remove_prefix(byte_order_mark.size());
    }
    std::size_t number = 0;
    while (!text.empty()) {
        // Blank and comment lines count too, so messages give the line an editor shows.
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The comment goes before the split at '=', so a value cannot hold a '#'. trim also takes
        // the '\r' of a CRLF line end.
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) {
            continue;
        }
        const std::string where = shown_name + ":" + std::to_string(number);
        // Only the first '=' divides the line; later ones belong to the value. Without one, `key`
        // is the whole line, refused just below.
        const std::size_t equals = line.find('=');
        const std::string key(trim(line.substr(0, equals)));
        if (equals == std::string_view::npos || key.empty()) {
            return fail(invalid(where + ": expected `key = value`"));
        }
        if (!is_key(key)) {
            return fail(invalid(where + ": unknown key; the keys are " + key_list()));
        }
        // Asked before the assignment below, which would silently replace the earlier value.
        if (values.count(key) != 0) {
            return fail(invalid(where + ": " + key + " is given twice"));
        }
        values[key] = {std::string(trim(line.substr(equals + 1))), where + ": " + key, where};
    }
    return values;
}

// `key` must be one of camera_keys, as parse_profile makes sure: the last branch takes whatever is
// left as the lens.
void read_camera_value(std::string_view key, const given_value& value, camera_spec& spec)
{
    const std::string text(trim(value.text));
    if (key == "cfa") {
        spec.cfa = {parse_cfa(text), name_of(value)};
    } else if (key == "time") {
        spec.time = {parse_capture_time(text), name_of(value)};
    } else if (key == "black") {
        const std::vector<std::string> words = list_items(value.text);
        spec.black = {numbers<std::int64_t>(words, whole_number), name_of(value, "level", words)};
    } else if (key == "white") {
        spec.white = {whole_number(text), name_of(value)};
    } else if (key == "bits") {
        spec.levels_bits = {whole_number(text), name_of(value)};
    } else if (key == "color-matrix" || key == "neutral") {
        // How many numbers were given is not looked at here.
        const std::vector<std::string> words = list_items(value.text);
        auto& numbers_given = key == "neutral" ? spec.neutral : spec.color_matrix;
        numbers_given = given<std::vector<double>>{numbers<double>(words, number), name_of(value, "number", words)};
    } else if (key == "iso") {
        spec.iso = {whole_number(text), name_of(value)};
    } else if (key == "exposure") {
        // A readable time stays a fraction, so 1/125 is not rounded to a double; NaN stands for an
        // unreadable one, which exposure_time refuses.
        const std::optional<seconds_fraction> seconds = read_fraction(text);
        spec.exposure = {seconds ? exposure_seconds(*seconds) : std::numeric_limits<double>::quiet_NaN(),
                         name_of(value)};
    } else if (key == "fps") {
        spec.fps = {read_fraction(text), name_of(value)};
    } else if (key == "f-number" || key == "focal-length") {
        auto& fact = key == "f-number" ? spec.f_number : spec.focal_length;
        fact = given<double>{number(text), name_of(value)};
    } else {
        // make, model or lens, kept as given: the checks trim them.
        auto& name = key == "make" ? spec.make : key == "model" ? spec.model : spec.lens;
        name = given<std::string>{value.text, name_of(value)};
    }
}

// Each key has a field of its own, so the order of the values does not matter; fields without a
// key keep their defaults.
camera_spec read_camera_values(const camera_values& values)
{
    camera_spec spec;
    for (const auto& [key, value] : values) {
        read_camera_value(key, value, spec);
    }
    return spec;
}

}  // namespace rawframe
