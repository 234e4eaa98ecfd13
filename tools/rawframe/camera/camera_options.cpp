/*
 * Turns camera facts written as text into checked settings for a frame. Text from options and from
 * a profile lands in maps of the same shape, each value paired with where it came from, so one set
 * of parsers serves both and every message can name its source. Values are checked one by one
 * first, then against each other once merged, and last against the bit depth of a particular
 * frame, when the defaults are known. Failures travel as a false or empty result with the reason
 * in `error`, and whatever was half filled by then is dropped.
 */
#include "camera/camera_options.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "frameio/file_io.hpp"
#include "camera/option_checks.hpp"

namespace rawframe {

namespace {

struct cfa_entry {
    cfa_pattern pattern;
    std::string_view name;
    std::array<std::uint8_t, 4> colours;
};

// Each enumerator needs its row here, since entry_of() relies on finding one. Colours run row by
// row: GRBG is {1, 0, 2, 1}, green and red above blue and green. Names stay in capitals, because
// parse_cfa() raises only the user's letters.
constexpr std::array<cfa_entry, 4> cfa_table{{
    {cfa_pattern::rggb, "RGGB", {0, 1, 1, 2}},
    {cfa_pattern::bggr, "BGGR", {2, 1, 1, 0}},
    {cfa_pattern::grbg, "GRBG", {1, 0, 2, 1}},
    {cfa_pattern::gbrg, "GBRG", {1, 2, 0, 1}},
}};

// Dereferences the search result without a test, so a pattern added to the enum must be added to
// cfa_table too.
const cfa_entry& entry_of(cfa_pattern pattern)
{
    return *std::find_if(cfa_table.begin(), cfa_table.end(),
                         [&](const cfa_entry& entry) { return entry.pattern == pattern; });
}

// Twelve bits is the deepest frame there is.
constexpr std::uint32_t deepest_white = (1u << 12) - 1;

struct option_key {
    const char* key;
    const char* value_name;
    const char* help;
};

// One table feeds both the command line flags and the keys a profile may hold. A new key also
// needs its own branch in parse_value(), which would otherwise take it for the model.
constexpr std::array<option_key, 7> option_keys{{
    {"cfa", "PATTERN", "Colour filter pattern of the top-left 2x2 sites: RGGB, BGGR, GRBG or GBRG (default RGGB)"},
    {"black", "N|A,B,C,D", "Black level: one value, or four (comma-separated), one per site of the 2x2 pattern (default 0)"},
    {"white", "N", "White level (default: the largest sample, 4095 or 1023)"},
    {"color-matrix", "M1,...,M9", "Nine comma-separated numbers, XYZ to camera, row by row (default: camera RGB is linear sRGB, D65)"},
    {"neutral", "R,G,B", "Camera R,G,B of a neutral gray, the white balance as shot (default 1,1,1)"},
    {"make", "TEXT", "Camera maker (default: rawframe)"},
    {"model", "TEXT", "Camera model (default: the frame's geometry and depth, e.g. \"4480x3348 12-bit\")"},
}};

// Returns a view into the same characters, so the result is good only as long as the text behind
// it.
std::string_view trim(std::string_view text)
{
    // The cast matters: std::isspace is undefined for negative values, which a plain char above
    // 0x7F may be.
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
    // With commas turned into spaces, empty items vanish: "1,,2" gives two words, not three.
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::istringstream words(spaced);
    std::vector<std::string> items;
    for (std::string word; words >> word;) {
        items.push_back(word);
    }
    return items;
}

// Gives "--white '5000'" for an option, or "cam.profile:4: white '5000'" for a profile line.
std::string quoted(const given_value& value) { return value.origin + " '" + value.text + "'"; }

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
bool parse_numbers(const given_value& value, const number_range& range, std::array<double, N>& numbers,
                   std::string& error)
{
    // A failure part way leaves the earlier numbers already stored in `numbers`; callers must then
    // discard the whole result.
    const std::vector<std::string> items = list_items(value.text);
    if (items.size() != N) {
        error = quoted(value) + ": expected " + std::to_string(N) + " numbers";
        return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
        const std::optional<double> number = parse_finite(items[i]);
        if (!number) {
            error = quoted(value) + ": '" + items[i] + "' is not a finite number";
            return false;
        }
        // Both ends of the range are allowed.
        if (*number < range.low || *number > range.high) {
            error = quoted(value) + ": '" + items[i] + "' is not " + range.text;
            return false;
        }
        numbers[i] = *number;
    }
    return true;
}

// Expands along the first row; `m` holds the matrix row by row.
double determinant(const std::array<double, 9>& m)
{
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Singular, or so near it that inverting it would amplify rounding beyond use.
bool is_singular(const std::array<double, 9>& m)
{
    // The product of the row lengths is the largest magnitude a determinant can have for rows that
    // long, so comparing against it ignores the matrix's overall size. A diagonal of 0.001 has
    // determinant 1e-9 and scale 1e-9, far above the 1e-18 limit, and passes; two proportional
    // rows give about 0 and do not.
    double scale = 1;
    for (int row = 0; row < 3; ++row) {
        scale *= std::hypot(m[3 * row], m[3 * row + 1], m[3 * row + 2]);
    }
    return scale == 0 || std::abs(determinant(m)) <= 1e-9 * scale;
}

bool printable(const std::string& text)
{
    // Bytes from 0x80 up pass, so UTF-8 names are accepted. Without the cast they could be
    // negative and fail the comparison; control characters, tabs included, are refused.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    });
}

// Checks only the count and form of the levels. Their upper bound depends on the white level, so
// parse_camera_values() and settings_for() test it.
bool parse_black(const given_value& value, std::vector<std::uint32_t>& black, std::string& error)
{
    const std::vector<std::string> items = list_items(value.text);
    if (items.size() != 1 && items.size() != 4) {
        error = quoted(value) + ": expected one level or four";
        return false;
    }
    black.clear();
    for (const std::string& item : items) {
        const std::optional<std::uint32_t> level = parse_level(item);
        if (!level) {
            error = quoted(value) + ": '" + item + "' is not a whole non-negative number";
            return false;
        }
        black.push_back(*level);
    }
    return true;
}

// Any key not matched above the end is treated as make or model, so `key` must come from
// option_keys: parse_profile() refuses others, and the flags are built from that table.
bool parse_value(const std::string& key, const given_value& value, camera_choices& choices, std::string& error)
{
    if (key == "cfa") {
        const std::optional<cfa_pattern> pattern = parse_cfa(trim(value.text));
        if (!pattern) {
            error = quoted(value) + ": not RGGB, BGGR, GRBG or GBRG";
            return false;
        }
        choices.cfa = *pattern;
        return true;
    }
    if (key == "black") {
        return parse_black(value, choices.black, error);
    }
    if (key == "white") {
        choices.white = parse_level(std::string(trim(value.text)));
        // Zero is refused because black must lie below white and no level is below 0. 4095 passes,
        // 4096 does not.
        if (!choices.white || *choices.white == 0 || *choices.white > deepest_white) {
            error = quoted(value) + ": not a whole number from 1 to " + std::to_string(deepest_white);
            return false;
        }
        return true;
    }
    if (key == "color-matrix") {
        if (!parse_numbers(value, matrix_range, choices.color_matrix, error)) {
            return false;
        }
        if (is_singular(choices.color_matrix)) {
            error = quoted(value) + ": the matrix is singular";
            return false;
        }
        return true;
    }
    if (key == "neutral") {
        return parse_numbers(value, neutral_range, choices.neutral, error);
    }
    // make or model
    std::string name(trim(value.text));
    if (!printable(name)) {
        error = quoted(value) + ": must be non-empty printable text";
        return false;
    }
    (key == "make" ? choices.make : choices.model) = std::move(name);
    return true;
}

// True for an empty list, which stands for the default black of 0.
bool black_below_white(const std::vector<std::uint32_t>& black, std::uint32_t white)
{
    return std::all_of(black.begin(), black.end(), [&](std::uint32_t level) { return level < white; });
}

std::string levels_text(const std::vector<std::uint32_t>& black)
{
    std::string text;
    for (const std::uint32_t level : black) {
        text += (text.empty() ? "" : ",") + std::to_string(level);
    }
    return text;
}

// A profile is a few lines; anything much longer is not one.
constexpr std::size_t longest_profile = 64 * 1024;

// Appends to `text`, so the caller passes it empty.
bool read_profile(const std::string& path, std::string& text, std::string& error)
{
    // Opened without waiting, so that a FIFO is refused rather than waited on.
    const frameio::unique_fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    // fstat runs only on an open descriptor, so errno comes from whichever of the two calls
    // failed.
    if (!fd || ::fstat(fd.get(), &status) != 0) {
        error = "cannot read the profile " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "cannot read the profile " + path + ": not a regular file";
        return false;
    }
    char buffer[4096];
    // `got` starts at 1 just to enter the loop; 0 marks the end of the file. Reading stops once
    // the limit is passed, so a huge file costs at most one buffer beyond 64 KiB.
    for (ssize_t got = 1; got != 0 && text.size() <= longest_profile;) {
        got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            // `got` is -1 here, so the loop condition still holds and the read is tried again.
            continue;
        }
        if (got < 0) {
            error = "cannot read the profile " + path + ": " + std::strerror(errno);
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (text.size() > longest_profile) {
        error = "the profile " + path + " is longer than " + std::to_string(longest_profile / 1024) + " KiB";
        return false;
    }
    return true;
}

bool is_key(std::string_view key)
{
    return std::any_of(option_keys.begin(), option_keys.end(),
                       [&](const option_key& option) { return key == option.key; });
}

}  // namespace

std::array<std::uint8_t, 4> cfa_colours(cfa_pattern pattern) { return entry_of(pattern).colours; }

// The view points into the constant table, so it stays good for the whole run.
std::string_view cfa_name(cfa_pattern pattern) { return entry_of(pattern).name; }

std::optional<cfa_pattern> parse_cfa(std::string_view name)
{
    for (const cfa_entry& entry : cfa_table) {
        // The sizes are compared first because std::equal reads as many characters from the entry
        // as `name` has.
        if (name.size() == entry.name.size() &&
            std::equal(name.begin(), name.end(), entry.name.begin(),
                       [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; })) {
            return entry.pattern;
        }
    }
    return std::nullopt;
}

void add_camera_options(CLI::App& command, camera_arguments& arguments)
{
    for (const option_key& option : option_keys) {
        const std::string flag = std::string("--") + option.key;
        // The callback holds `arguments` by reference, so that object must outlive the parsing;
        // key and flag are copied because they end with this loop. Text is only stored here, and
        // load_camera_choices() judges it later.
        command.add_option_function<std::string>(
            flag, [&arguments, key = std::string(option.key), flag](const std::string& text) {
                arguments.given[key] = {text, flag};
            },
            option.help)
            ->type_name(option.value_name);
    }
    // Only the path is kept here; load_camera_choices() reads the file, and takes an empty path
    // for no profile at all.
    command.add_option("--profile", arguments.profile,
                       "File of `key = value` lines with the keys above; options given override it")
        ->type_name("FILE")
        ->check(not_empty());
}

std::optional<camera_values> parse_profile(std::string_view text, const std::string& name, std::string& error)
{
    camera_values values;
    // Some editors begin a text file with a byte order mark.
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    // Left in place, the mark would stick to the first key and make it unknown.
    if (text.starts_with(byte_order_mark)) {
        text.remove_prefix(byte_order_mark.size());
    }
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The npos case needs its own branch: npos + 1 wraps to 0, and a last line without a
        // newline would be parsed again forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The comment goes before anything else is looked at, so no value can contain '#': "make =
        // A#1" gives "A". Trimming also drops the '\r' of files with CRLF line ends.
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) {
            continue;
        }
        const std::string where = name + ":" + std::to_string(number) + ": ";
        // The first '=' splits the line, so a value may contain more of them.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            error = where + "expected `key = value`, got '" + std::string(line) + "'";
            return std::nullopt;
        }
        const std::string key(trim(line.substr(0, equals)));
        if (!is_key(key)) {
            error = where + "unknown key '" + key + "'";
            return std::nullopt;
        }
        // Assigning to the map would silently keep the last of two values.
        if (values.count(key) != 0) {
            error = where + key + " is given twice";
            return std::nullopt;
        }
        // An empty value is stored as it is and left to parse_value(): "black =" fails there for
        // having no levels.
        values[key] = {std::string(trim(line.substr(equals + 1))), where + key};
    }
    return values;
}

std::optional<camera_choices> parse_camera_values(const camera_values& values, std::string& error)
{
    camera_choices choices;
    // The map is walked in key order, so with several bad values the one reported is the first by
    // key, not the first given.
    for (const auto& [key, value] : values) {
        if (!parse_value(key, value, choices, error)) {
            return std::nullopt;
        }
    }
    // Compared after the loop, since both levels must be known. Without a given white the
    // comparison waits for settings_for(), which knows the frame's default.
    if (choices.white && !black_below_white(choices.black, *choices.white)) {
        error = "black level " + levels_text(choices.black) + " is not below white level " +
                std::to_string(*choices.white);
        return std::nullopt;
    }
    // Catches what no frame could satisfy when white is absent: black 4095 fails here, while 2000
    // passes and is refused only for a 10-bit frame, whose white is 1023.
    if (!black_below_white(choices.black, deepest_white)) {
        error = "black level " + levels_text(choices.black) + " is not below " + std::to_string(deepest_white) +
                ", the largest 12-bit sample";
        return std::nullopt;
    }
    return choices;
}

std::optional<camera_choices> load_camera_choices(const camera_arguments& arguments, std::string& error)
{
    camera_values values;
    if (!arguments.profile.empty()) {
        std::string text;
        if (!read_profile(arguments.profile, text, error)) {
            return std::nullopt;
        }
        std::optional<camera_values> profile = parse_profile(text, arguments.profile, error);
        if (!profile) {
            return std::nullopt;
        }
        // Each of its values must be good, also one an option overrides.
        camera_choices from_profile;
        // The parsed result is thrown away; only the errors count. Levels are not compared here,
        // so a profile with black 900 and white 800 is accepted when --white 4000 overrides it.
        for (const auto& [key, value] : *profile) {
            if (!parse_value(key, value, from_profile, error)) {
                return std::nullopt;
            }
        }
        values = std::move(*profile);
    }
    for (const auto& [key, value] : arguments.given) {
        // Replaces the origin along with the text, so later messages name the flag and not the
        // profile line.
        values[key] = value;
    }
    return parse_camera_values(values, error);
}

// Called for each kind of frame with the same choices, which it leaves unchanged, so one set of
// options can suit one depth and fail another. Black always ends up with at least one level, which
// black_at() needs for its front().
std::optional<camera_settings> settings_for(const camera_choices& choices, const rawformat::frame_kind& kind,
                                            std::string& error)
{
    const std::string depth = std::to_string(kind.bits) + "-bit";
    camera_settings settings{
        .cfa = choices.cfa,
        .black = choices.black.empty() ? std::vector<std::uint32_t>{0} : choices.black,
        .white = choices.white.value_or(kind.max_sample()),
        .color_matrix = choices.color_matrix,
        .neutral = choices.neutral,
        .make = choices.make.value_or("rawframe"),
        .model = choices.model.value_or(std::to_string(kind.geometry.width) + "x" +
                                        std::to_string(kind.geometry.height) + " " + depth),
    };
    // White 4000 is fine for 12 bits but refused for 10, where the largest sample is 1023.
    if (settings.white > kind.max_sample()) {
        error = "white level " + std::to_string(settings.white) + " is above " +
                std::to_string(kind.max_sample()) + ", the largest " + depth + " sample";
        return std::nullopt;
    }
    // Needed even after parse_camera_values(), because a white left to its default gets its value
    // only here.
    if (!black_below_white(settings.black, settings.white)) {
        error = "black level " + levels_text(settings.black) + " is not below white level " +
                std::to_string(settings.white) + " of a " + depth + " frame";
        return std::nullopt;
    }
    return settings;
}

}  // namespace rawframe
