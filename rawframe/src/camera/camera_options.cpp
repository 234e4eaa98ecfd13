#include "rawframe/camera/camera_options.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "camera/capture_facts.hpp"
#include "rawframe/camera/fractions.hpp"
#include "rawframe/camera/option_checks.hpp"
#include "frameio/file_io.hpp"
#include "frameio/printable.hpp"

namespace rawframe {

namespace {

struct cfa_entry {
    cfa_pattern pattern;
    std::string_view name;
    std::array<std::uint8_t, 4> colours;
};

constexpr std::array<cfa_entry, 4> cfa_table{{
    {cfa_pattern::rggb, "RGGB", {0, 1, 1, 2}},
    {cfa_pattern::bggr, "BGGR", {2, 1, 1, 0}},
    {cfa_pattern::grbg, "GRBG", {1, 0, 2, 1}},
    {cfa_pattern::gbrg, "GBRG", {1, 2, 0, 1}},
}};

const cfa_entry& entry_of(cfa_pattern pattern)
{
    return *std::find_if(cfa_table.begin(), cfa_table.end(),
                         [&](const cfa_entry& entry) { return entry.pattern == pattern; });
}

// The largest sample of frames `bits` deep.
std::uint32_t largest_sample(unsigned bits) { return (std::uint32_t{1} << bits) - 1; }

std::string_view trim(std::string_view text)
{
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The words of a list separated by commas, spaces or both.
std::vector<std::string> list_items(const std::string& text)
{
    std::string spaced = text;
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::istringstream words(spaced);
    std::vector<std::string> items;
    for (std::string word; words >> word;) {
        items.push_back(word);
    }
    return items;
}

using failure = frameio::unexpected<std::string>;

// `value` as a message names it: with its text when the user typed it, not
// when a profile gave it.
std::string quoted(const given_value& value)
{
    return value.profile_line.empty() ? value.origin + " '" + frameio::printable(value.text) + "'" : value.origin;
}

// The item of a list at `index`, `word`, as a message names it: by its
// place in a profile's list, `noun` and number.
std::string item_named(const given_value& value, const char* noun, std::size_t index, const std::string& word)
{
    if (!value.profile_line.empty()) {
        return std::string(noun) + " " + std::to_string(index + 1);
    }
    std::string shown = frameio::printable(word);
    shown.insert(0, 1, '\'');
    shown.push_back('\'');
    return shown;
}

std::optional<std::uint32_t> parse_level(const std::string& word)
{
    std::uint32_t level = 0;
    return parse_whole(word, level) ? std::optional(level) : std::nullopt;
}

std::optional<double> parse_finite(const std::string& word)
{
    double number = 0;
    return parse_whole(word, number) && std::isfinite(number) ? std::optional(number) : std::nullopt;
}

// The bounds of what DNG's rational numbers hold with room to spare, and of
// any sensible matrix entry or white balance factor.
struct number_range {
    double low;
    double high;
    const char* text;
};
constexpr number_range matrix_range{-1000, 1000, "from -1000 to 1000"};
constexpr number_range neutral_range{0.001, 1000, "from 0.001 to 1000"};

// Parses a list of exactly N finite numbers within `range`.
template <std::size_t N>
frameio::expected<std::array<double, N>, std::string> parse_numbers(const given_value& value,
                                                                    const number_range& range)
{
    const std::vector<std::string> items = list_items(value.text);
    if (items.size() != N) {
        return failure{quoted(value) + ": expected " + std::to_string(N) + " numbers"};
    }
    std::array<double, N> numbers{};
    for (std::size_t i = 0; i < N; ++i) {
        const std::optional<double> number = parse_finite(items[i]);
        if (!number) {
            return failure{quoted(value) + ": " + item_named(value, "number", i, items[i]) +
                           " is not a finite number"};
        }
        if (*number < range.low || *number > range.high) {
            return failure{quoted(value) + ": " + item_named(value, "number", i, items[i]) + " is not " +
                           range.text};
        }
        numbers[i] = *number;
    }
    return numbers;
}

double determinant(const std::array<double, 9>& m)
{
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Singular, or so near it that inverting it would amplify rounding beyond use.
bool is_singular(const std::array<double, 9>& m)
{
    double scale = 1;
    for (int row = 0; row < 3; ++row) {
        scale *= std::hypot(m[3 * row], m[3 * row + 1], m[3 * row + 2]);
    }
    return scale == 0 || std::abs(determinant(m)) <= 1e-9 * scale;
}

bool all_printable(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    });
}

frameio::expected<std::vector<std::uint32_t>, std::string> parse_black(const given_value& value)
{
    const std::vector<std::string> items = list_items(value.text);
    if (items.size() != 1 && items.size() != 4) {
        return failure{quoted(value) + ": expected one level or four"};
    }
    std::vector<std::uint32_t> black;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::optional<std::uint32_t> level = parse_level(items[i]);
        if (!level) {
            return failure{quoted(value) + ": " + item_named(value, "level", i, items[i]) +
                           " is not a whole non-negative number"};
        }
        black.push_back(*level);
    }
    return black;
}

// The matrix as a DNG stores it, each entry rounded to its fraction; checked
// in that form, since a matrix of tiny entries rounds to zeros, and a nearly
// singular one to a singular one.
frameio::expected<std::array<double, 9>, std::string> parse_matrix(const given_value& value)
{
    frameio::expected<std::array<double, 9>, std::string> given = parse_numbers<9>(value, matrix_range);
    if (!given) {
        return given;
    }
    if (is_singular(*given)) {
        return failure{quoted(value) + ": the matrix is singular"};
    }
    std::array<double, 9> stored{};
    std::transform(given->begin(), given->end(), stored.begin(),
                   [](double entry) { return as_fraction(entry, colour_denominator); });
    if (is_singular(stored)) {
        static_assert(colour_denominator == 1'000'000, "the message names six decimals");
        return failure{quoted(value) + ": the matrix is singular once rounded to six decimals, as a DNG stores it"};
    }
    return stored;
}

// The depths levels may be given at.
constexpr std::array<unsigned, 4> level_depths{10, 12, 14, 16};

// Parses the exposure facts among `value` of `key` into `exposure`; false
// for another key.
frameio::expected<bool, std::string> parse_exposure_value(const std::string& key, const given_value& value,
                                                          exposure_facts& exposure)
{
    const std::string text(trim(value.text));
    if (key == "iso") {
        std::uint32_t iso = 0;
        if (!parse_whole(text, iso) || iso < lowest_iso || iso > highest_iso) {
            return failure{quoted(value) + ": not a whole number from " + std::to_string(lowest_iso) + " to " +
                           std::to_string(highest_iso)};
        }
        exposure.iso = iso;
        return true;
    }
    if (key == "exposure") {
        exposure.exposure_time = parse_exposure_time(text);
        if (!exposure.exposure_time) {
            return failure{quoted(value) + ": not seconds from 1/1000000 to 86400, as 1/125 or 0.008"};
        }
        return true;
    }
    if (key == "f-number" || key == "focal-length") {
        const fact_range& range = key == "f-number" ? f_number_range : focal_length_range;
        const std::optional<double> number = parse_finite(text);
        if (!number || *number < range.low || *number > range.high) {
            return failure{quoted(value) + ": not a number " + range.text};
        }
        (key == "f-number" ? exposure.f_number : exposure.focal_length) = *number;
        return true;
    }
    if (key == "lens") {
        if (!all_printable(text)) {
            return failure{quoted(value) + ": must be non-empty printable text"};
        }
        exposure.lens = text;
        return true;
    }
    return false;
}

frameio::expected<unsigned, std::string> parse_levels_bits(const given_value& value)
{
    unsigned bits = 0;
    if (!parse_whole(std::string(trim(value.text)), bits) ||
        std::find(level_depths.begin(), level_depths.end(), bits) == level_depths.end()) {
        return failure{quoted(value) + ": not 10, 12, 14 or 16"};
    }
    return bits;
}

// Parses `value` of `key` into `choices`; a white level must be within
// `levels_white`, the largest sample at the depth of the levels.
frameio::expected<void, std::string> parse_value(const std::string& key, const given_value& value,
                                                 camera_choices& choices, std::uint32_t levels_white)
{
    if (const auto exposure = parse_exposure_value(key, value, choices.exposure); !exposure || *exposure) {
        return exposure ? frameio::expected<void, std::string>() : failure{exposure.error()};
    }
    if (key == "time") {
        choices.time = parse_capture_time(std::string(trim(value.text)));
        if (!choices.time) {
            return failure{quoted(value) + ": not a date and time such as 2026-12-24T17:30:00 or "
                                           "2026-12-24T17:30:00+01:00"};
        }
        return {};
    }
    if (key == "cfa") {
        const std::optional<cfa_pattern> pattern = parse_cfa(trim(value.text));
        if (!pattern) {
            return failure{quoted(value) + ": not RGGB, BGGR, GRBG or GBRG"};
        }
        choices.cfa = *pattern;
        return {};
    }
    if (key == "black") {
        auto black = parse_black(value);
        if (!black) {
            return failure{black.error()};
        }
        choices.black = std::move(*black);
        choices.black_line = value.profile_line;
        return {};
    }
    if (key == "white") {
        choices.white = parse_level(std::string(trim(value.text)));
        if (!choices.white || *choices.white == 0 || *choices.white > levels_white) {
            return failure{quoted(value) + ": not a whole number from 1 to " + std::to_string(levels_white)};
        }
        choices.white_line = value.profile_line;
        return {};
    }
    if (key == "color-matrix") {
        const auto matrix = parse_matrix(value);
        if (!matrix) {
            return failure{matrix.error()};
        }
        choices.color_matrix = *matrix;
        return {};
    }
    if (key == "neutral") {
        const auto neutral = parse_numbers<3>(value, neutral_range);
        if (!neutral) {
            return failure{neutral.error()};
        }
        choices.neutral = *neutral;
        return {};
    }
    // make or model
    std::string name(trim(value.text));
    if (!all_printable(name)) {
        return failure{quoted(value) + ": must be non-empty printable text"};
    }
    (key == "make" ? choices.make : choices.model) = std::move(name);
    return {};
}

bool black_below_white(const std::vector<std::uint32_t>& black, std::uint32_t white)
{
    return std::all_of(black.begin(), black.end(), [&](std::uint32_t level) { return level < white; });
}

// The `which` level, `levels`, as a message names it: by its profile line
// if it has one, else by its value.
std::string levels_named(const char* which, const std::vector<std::uint32_t>& levels, const std::string& line)
{
    if (!line.empty()) {
        return std::string("the ") + which + " level of " + line;
    }
    std::string text = std::string(which) + " level ";
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (i != 0) {
            text += ',';
        }
        text += std::to_string(levels[i]);
    }
    return text;
}

// A profile is a few lines; anything much longer is not one.
constexpr std::size_t longest_profile = 64 * 1024;

bool is_key(std::string_view key)
{
    return std::any_of(camera_keys.begin(), camera_keys.end(),
                       [&](const camera_key& known) { return key == known.key; });
}

// "cfa, black, ... and model".
std::string key_list()
{
    std::string list;
    for (std::size_t i = 0; i < camera_keys.size(); ++i) {
        list += i == 0 ? "" : i + 1 == camera_keys.size() ? " and " : ", ";
        list += camera_keys[i].key;
    }
    return list;
}

// Parses every value into `choices`, each level checked at the depth it is
// given at. A profile's levels are at its `bits`; a typed level is at the
// frame's depth unless --levels-bits is typed too, so that a typed level
// keeps its meaning whatever depth a profile states. `deepest_bits` stands
// for the frame's depth.
frameio::expected<void, std::string> parse_each_value(const camera_values& values, unsigned deepest_bits,
                                                      camera_choices& choices)
{
    std::optional<unsigned> stated;
    bool stated_by_option = false;
    if (const auto bits = values.find("bits"); bits != values.end()) {
        const auto parsed = parse_levels_bits(bits->second);
        if (!parsed) {
            return failure{parsed.error()};
        }
        stated = *parsed;
        stated_by_option = bits->second.profile_line.empty();
    }
    const auto depth_of = [&](const char* key) -> std::optional<unsigned> {
        const auto level = values.find(key);
        const bool typed = level != values.end() && level->second.profile_line.empty();
        return level == values.end() || (typed && !stated_by_option) ? std::nullopt : stated;
    };
    choices.black_bits = depth_of("black");
    choices.white_bits = depth_of("white");
    const std::uint32_t largest_white = largest_sample(choices.white_bits.value_or(deepest_bits));
    for (const auto& [key, value] : values) {
        if (key == "bits") {
            continue;
        }
        const auto parsed = parse_value(key, value, choices, largest_white);
        if (!parsed) {
            return failure{parsed.error()};
        }
    }
    return {};
}

// `level`, given at `from_bits`, at a depth of `to_bits`: what dropping or
// adding low bits makes of it.
std::uint32_t level_at_depth(std::uint32_t level, unsigned from_bits, unsigned to_bits)
{
    return to_bits >= from_bits ? level << (to_bits - from_bits) : level >> (from_bits - to_bits);
}

}  // namespace

std::array<std::uint8_t, 4> cfa_colours(cfa_pattern pattern) { return entry_of(pattern).colours; }

std::string_view cfa_name(cfa_pattern pattern) { return entry_of(pattern).name; }

std::optional<cfa_pattern> parse_cfa(std::string_view name)
{
    for (const cfa_entry& entry : cfa_table) {
        if (name.size() == entry.name.size() &&
            std::equal(name.begin(), name.end(), entry.name.begin(),
                       [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; })) {
            return entry.pattern;
        }
    }
    return std::nullopt;
}

frameio::expected<camera_values, std::string> parse_profile(std::string_view text, const std::string& name)
{
    const std::string shown_name = frameio::printable(name);
    camera_values values;
    // Some editors begin a text file with a byte order mark.
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (text.starts_with(byte_order_mark)) {
        text.remove_prefix(byte_order_mark.size());
    }
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) {
            continue;
        }
        const std::string where = shown_name + ":" + std::to_string(number);
        const std::size_t equals = line.find('=');
        const std::string key(trim(line.substr(0, equals)));
        if (equals == std::string_view::npos || key.empty()) {
            return failure{where + ": expected `key = value`"};
        }
        if (!is_key(key)) {
            return failure{where + ": unknown key; the keys are " + key_list()};
        }
        if (values.count(key) != 0) {
            return failure{where + ": " + key + " is given twice"};
        }
        values[key] = {std::string(trim(line.substr(equals + 1))), where + ": " + key, where};
    }
    return values;
}

frameio::expected<camera_choices, std::string> parse_camera_values(const camera_values& values, unsigned deepest_bits)
{
    camera_choices choices;
    if (const auto parsed = parse_each_value(values, deepest_bits, choices); !parsed) {
        return failure{parsed.error()};
    }
    const unsigned black_bits = choices.black_bits.value_or(deepest_bits);
    // Levels at different depths are compared once scaled to a frame's.
    if (choices.white && black_bits == choices.white_bits.value_or(deepest_bits) &&
        !black_below_white(choices.black, *choices.white)) {
        return failure{levels_named("black", choices.black, choices.black_line) + " is not below " +
                       levels_named("white", {*choices.white}, choices.white_line)};
    }
    if (!black_below_white(choices.black, largest_sample(black_bits))) {
        return failure{levels_named("black", choices.black, choices.black_line) + " is not below " +
                       std::to_string(largest_sample(black_bits)) + ", the largest " + std::to_string(black_bits) +
                       "-bit sample"};
    }
    return choices;
}

frameio::expected<void, std::string> check_each_value(const camera_values& values, unsigned deepest_bits)
{
    camera_choices ignored;
    return parse_each_value(values, deepest_bits, ignored);
}

frameio::expected<profile_file, profile_refusal> read_profile_file(const std::string& path, const char* what,
                                                                   const frameio::trusted_owners* trusted)
{
    const std::string cannot_read = std::string("cannot read the ") + what + " " + frameio::printable(path) + ": ";
    profile_file file;
    const auto fd = frameio::open_to_read(path.c_str(), trusted, file.status);
    if (!fd) {
        const frameio::name_error& error = fd.error();
        return frameio::unexpected{profile_refusal{
            cannot_read + (error.number == EINVAL ? "not a regular file" : std::strerror(error.number)),
            error.foreign}};
    }
    char buffer[4096];
    for (ssize_t got = 1; got != 0 && file.text.size() <= longest_profile;) {
        got = ::read(fd->get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return frameio::unexpected{profile_refusal{cannot_read + std::strerror(errno)}};
        }
        file.text.append(buffer, static_cast<std::size_t>(got));
    }
    if (file.text.size() > longest_profile) {
        return frameio::unexpected{profile_refusal{std::string("the ") + what + " " + frameio::printable(path) +
                                                   " is longer than " + std::to_string(longest_profile / 1024) +
                                                   " KiB"}};
    }
    return file;
}

frameio::expected<camera_choices, std::string> load_camera_choices(const camera_arguments& arguments,
                                                                   unsigned deepest_bits)
{
    camera_values profile;
    std::optional<struct stat> profile_status;
    if (!arguments.profile.empty()) {
        // The user named it: opened as the kernel finds it.
        const auto read = read_profile_file(arguments.profile, "profile");
        if (!read) {
            return failure{read.error().why};
        }
        profile_status = read->status;
        auto parsed = parse_profile(read->text, arguments.profile);
        if (!parsed) {
            return failure{parsed.error()};
        }
        // Each of its values must be good, also one an option overrides.
        if (const auto checked = check_each_value(*parsed, deepest_bits); !checked) {
            return failure{checked.error()};
        }
        profile = std::move(*parsed);
    }
    camera_values values = profile;
    for (const auto& [key, value] : arguments.given) {
        values[key] = value;
    }
    auto choices = parse_camera_values(values, deepest_bits);
    if (choices) {
        choices->from_profile = std::move(profile);
        choices->from_command_line = arguments.given;
        choices->profile_status = profile_status;
    }
    return choices;
}

frameio::expected<camera_settings, std::string> settings_for(const camera_choices& choices,
                                                             const rawformat::frame_layout& frame)
{
    const unsigned bits = frame.format.bits;
    const std::string depth = std::to_string(bits) + "-bit";
    const std::uint32_t largest = largest_sample(bits);
    const unsigned black_bits = choices.black_bits.value_or(bits);
    const unsigned white_bits = choices.white_bits.value_or(bits);
    std::vector<std::uint32_t> black = choices.black.empty() ? std::vector<std::uint32_t>{0} : choices.black;
    std::transform(black.begin(), black.end(), black.begin(),
                   [&](std::uint32_t level) { return level_at_depth(level, black_bits, bits); });
    camera_settings settings{
        .cfa = choices.cfa,
        .black = std::move(black),
        .white = choices.white ? level_at_depth(*choices.white, white_bits, bits) : largest,
        .color_matrix = choices.color_matrix,
        .neutral = choices.neutral,
        .make = choices.make.value_or("rawframe"),
        .model = choices.model.value_or(std::to_string(frame.width) + "x" + std::to_string(frame.height) + " " +
                                        depth),
        .time = choices.time,
        .exposure = choices.exposure,
    };
    const std::string white = levels_named("white", {settings.white}, choices.white ? choices.white_line : "");
    if (settings.white > largest) {
        return failure{white + " is above " + std::to_string(largest) + ", the largest " + depth +
                       " sample"};
    }
    if (!black_below_white(settings.black, settings.white)) {
        const unsigned scaled_from = black_bits != bits ? black_bits : white_bits;
        return failure{levels_named("black", settings.black, choices.black_line) + " is not below " + white +
                       " of a " + depth + " frame" +
                       (scaled_from != bits ? ", the levels scaled from " + std::to_string(scaled_from) + " bits"
                                            : "")};
    }
    return settings;
}

}  // namespace rawframe
