/*
 * Turns camera facts as given, by a profile or typed, into checked choices, and those into the
 * settings for one frame. The facts of both sources are merged first, the command line's winning;
 * check_facts() then tests each alone, and check_camera() compares black with white where their
 * depths agree. Only settings_for() knows the frame's real depth, so it scales the levels and
 * compares them again. Each fact carries the name it was given by, which refusals quote, and
 * whether that name has a profile line decides the depth its level is read at.
 */
#include "rawframe/camera/camera_spec.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "camera/capture_facts.hpp"
#include "camera/spaces.hpp"
#include "rawframe/camera/fractions.hpp"
#include "frameio/printable.hpp"

namespace rawframe {

namespace {

// The largest sample of frames `bits` deep.
std::uint32_t largest_sample(unsigned bits) { return (std::uint32_t{1} << bits) - 1; }

// The depths levels may be given at.
constexpr std::array<std::int64_t, 4> level_depths{10, 12, 14, 16};

// The bounds of what DNG's rational numbers hold with room to spare, and of
// any sensible matrix entry or white balance factor.
struct number_range {
    // Both ends are allowed; `text` completes a refusal that reads "is not ...".
    double low;
    double high;
    const char* text;
};
constexpr number_range matrix_range{-1000, 1000, "from -1000 to 1000"};
constexpr number_range neutral_range{0.001, 1000, "from 0.001 to 1000"};

// `fact` refused, saying `why`.
frameio::unexpected<failure> refused(const auto& fact, const std::string& why)
{
    return fail(invalid(fact.name.whole + ": " + why));
}

// A list of exactly N finite numbers within `range`.
template <std::size_t N>
outcome<std::array<double, N>> checked_numbers(const given<std::vector<double>>& numbers, const number_range& range)
{
    // The count is settled first, since the loop indexes `value` up to N. `name.items` is indexed
    // alongside it and must hold a name for each value.
    if (numbers.value.size() != N) {
        return refused(numbers, "expected " + std::to_string(N) + " numbers");
    }
    std::array<double, N> checked{};
    for (std::size_t i = 0; i < N; ++i) {
        const double number = numbers.value[i];
        // NaN compares false with both bounds and would slip through the range test below, so it
        // has to be caught here.
        if (!std::isfinite(number)) {
            return refused(numbers, numbers.name.items[i] + " is not a finite number");
        }
        if (number < range.low || number > range.high) {
            return refused(numbers, numbers.name.items[i] + " is not " + range.text);
        }
        checked[i] = number;
    }
    return checked;
}

double determinant(const std::array<double, 9>& m)
{
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Singular, or so near it that inverting it would amplify rounding beyond use.
bool is_singular(const std::array<double, 9>& m)
{
    // The product of the row lengths is the largest determinant rows of those lengths can have, so
    // the test measures how far the rows are from lying in one plane, whatever their size. Rows
    // (0.001, 0, 0), (0, 1, 0), (0, 0, 1) have a determinant of 0.001 but a scale of 0.001 too,
    // and pass.
    double scale = 1;
    for (int row = 0; row < 3; ++row) {
        scale *= std::hypot(m[3 * row], m[3 * row + 1], m[3 * row + 2]);
    }
    return scale == 0 || std::abs(determinant(m)) <= 1e-9 * scale;
}

// The matrix as a DNG stores it, each entry rounded to its fraction; checked
// in that form, since a matrix of tiny entries rounds to zeros, and a nearly
// singular one to a singular one.
outcome<std::array<double, 9>> checked_matrix(const given<std::vector<double>>& matrix)
{
    outcome<std::array<double, 9>> entries = checked_numbers<9>(matrix, matrix_range);
    if (!entries) {
        return entries;
    }
    // Tested before rounding as well as after: rounding could hide that the matrix as given is
    // singular, and the two cases get different messages.
    if (is_singular(*entries)) {
        return refused(matrix, "the matrix is singular");
    }
    std::array<double, 9> stored{};
    std::transform(entries->begin(), entries->end(), stored.begin(),
                   [](double entry) { return as_fraction(entry, colour_denominator); });
    if (is_singular(stored)) {
        static_assert(colour_denominator == 1'000'000, "the message names six decimals");
        return refused(matrix,
                                              "the matrix is singular once rounded to six decimals, as a DNG stores it");
    }
    // The rounded entries are what the choices keep, so later calculations use the same matrix a
    // DNG stores.
    return stored;
}

outcome<std::vector<std::uint32_t>> checked_black(const given<std::vector<std::int64_t>>& black)
{
    using levels = std::vector<std::uint32_t>;
    if (black.value.size() != 1 && black.value.size() != 4) {
        return refused(black, "expected one level or four");
    }
    levels checked;
    for (std::size_t i = 0; i < black.value.size(); ++i) {
        const std::int64_t level = black.value[i];
        // Tested before the cast, which would turn -1 into 4294967295. The upper bound is only
        // what the type holds; check_camera() compares the levels with the largest sample, once
        // their depth is known.
        if (level < 0 || level > UINT32_MAX) {
            return refused(black, black.name.items[i] + " is not a whole non-negative number");
        }
        checked.push_back(static_cast<std::uint32_t>(level));
    }
    return checked;
}

// A whole number from `low` to `high`.
outcome<std::uint32_t> checked_whole(const given<std::int64_t>& number, std::uint32_t low, std::uint32_t high)
{
    // The bounds widen to the signed 64 bits of the value, so a negative number compares as
    // negative and is refused.
    if (number.value < low || number.value > high) {
        return refused(number, "not a whole number from " + std::to_string(low) + " to " +
                                                  std::to_string(high));
    }
    return static_cast<std::uint32_t>(number.value);
}

outcome<double> checked_fact(const given<double>& number, const fact_range& range)
{
    // Written as a negation so that NaN, for which both comparisons are false, is refused.
    if (!(number.value >= range.low && number.value <= range.high)) {
        return refused(number, std::string("not a number ") + range.text);
    }
    return number.value;
}

// A name without the space around it, of printable characters.
outcome<std::string> checked_name(const given<std::string>& name)
{
    const std::string kept(trim(name.value));
    // all_of() is true of an empty string, hence the separate test. The cast keeps bytes from 0x80
    // up, as in UTF-8 text, from counting as negative where char is signed; only control
    // characters and DEL are refused.
    if (kept.empty() || !std::all_of(kept.begin(), kept.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
        })) {
        return refused(name, "must be non-empty printable text");
    }
    return kept;
}

outcome<std::array<std::uint32_t, 2>> checked_exposure(const given<exposure_seconds>& seconds)
{
    const std::optional<std::array<std::uint32_t, 2>> fraction = exposure_time(seconds.value);
    if (!fraction) {
        return refused(seconds, "not seconds from 1/1000000 to 86400, as 1/125 or 0.008");
    }
    return *fraction;
}

outcome<frame_rate> checked_fps(const given<std::optional<seconds_fraction>>& rate)
{
    // A rate that is given but has no value skips checked_frame_rate() and is refused with the
    // same message as one that function turns down.
    const std::optional<frame_rate> checked = rate.value ? checked_frame_rate(*rate.value) : std::nullopt;
    if (!checked) {
        return refused(rate, "not a frame rate from 1 to 1000 frames a second, as 24 or 30000/1001");
    }
    return *checked;
}

// Checks `fact`, when given, with `check`, keeping what it makes in `kept`.
template <typename Fact, typename Check, typename Kept>
outcome<void> take(const std::optional<Fact>& fact, Check check, Kept& kept)
{
    // A fact not given is no error and leaves `kept` as it was. Later code relies on this to tell
    // a missing fact, such as an empty `black` or a `white` without a value, from a given one.
    if (!fact) {
        return {};
    }
    auto checked = check(*fact);
    if (!checked) {
        return fail(std::move(checked.error()));
    }
    kept = std::move(*checked);
    return {};
}

outcome<cfa_pattern> checked_pattern(const given<std::optional<cfa_pattern>>& pattern)
{
    // The outer optional, tested in take(), says whether the fact was given; this inner one is
    // empty when it was given but names no pattern. That must be refused, not treated as missing.
    if (!pattern.value) {
        return refused(pattern, "not RGGB, BGGR, GRBG or GBRG");
    }
    return *pattern.value;
}

outcome<capture_time> checked_time(const given<std::optional<capture_time>>& time)
{
    if (!time.value) {
        return refused(time, "not a date and time such as 2026-12-24T17:30:00 or 2026-12-24T17:30:00+01:00");
    }
    return *time.value;
}

// Checks each fact into `choices`, each level at the depth it is given at. A
// profile's levels are at its bits; a typed level is at the frame's depth
// unless the depth is typed too, so that a typed level keeps its meaning
// whatever depth a profile states. `deepest_bits` stands for the frame's
// depth.
outcome<void> check_facts(const camera_spec& spec, unsigned deepest_bits, camera_choices& choices)
{
    std::optional<unsigned> stated;
    bool stated_by_option = false;
    if (spec.levels_bits) {
        if (std::find(level_depths.begin(), level_depths.end(), spec.levels_bits->value) == level_depths.end()) {
            return refused(*spec.levels_bits, "not 10, 12, 14 or 16");
        }
        stated = static_cast<unsigned>(spec.levels_bits->value);
        // An empty profile line marks a fact as typed. With the depth typed, the profile's levels
        // are read at that depth too, since it has replaced the profile's own.
        stated_by_option = spec.levels_bits->name.profile_line.empty();
    }
    // No value means the frame's own depth. With a profile stating 12 bits and white 4095, and a
    // typed black of 256 with no typed depth, white is read at 12 bits and black at whatever depth
    // the frame has.
    const auto depth_of = [&](const auto& level) -> std::optional<unsigned> {
        const bool typed = level && level->name.profile_line.empty();
        return !level || (typed && !stated_by_option) ? std::nullopt : stated;
    };
    choices.black_bits = depth_of(spec.black);
    choices.white_bits = depth_of(spec.white);
    // With 12 bits stated, white may be at most 4095. With no depth for it, the bound is that of
    // `deepest_bits`, so a white that passes here may still be too high for a shallower frame;
    // settings_for() tests that.
    const std::uint32_t largest_white = largest_sample(choices.white_bits.value_or(deepest_bits));
    const auto range = [](const fact_range& facts) {
        return [facts](const given<double>& number) { return checked_fact(number, facts); };
    };
    // In the order of their keys; the first refused is told.
    const outcome<void> checks[] = {
        take(spec.black, checked_black, choices.black),
        take(spec.cfa, checked_pattern, choices.cfa),
        take(spec.color_matrix, checked_matrix, choices.color_matrix),
        take(spec.exposure, checked_exposure, choices.exposure.exposure_time),
        take(spec.f_number, range(f_number_range), choices.exposure.f_number),
        take(spec.focal_length, range(focal_length_range), choices.exposure.focal_length),
        take(spec.fps, checked_fps, choices.fps),
        take(spec.iso, [](const auto& iso) { return checked_whole(iso, lowest_iso, highest_iso); },
             choices.exposure.iso),
        take(spec.lens, checked_name, choices.exposure.lens),
        take(spec.make, checked_name, choices.make),
        take(spec.model, checked_name, choices.model),
        take(spec.neutral, [](const auto& neutral) { return checked_numbers<3>(neutral, neutral_range); },
             choices.neutral),
        take(spec.time, checked_time, choices.time),
        take(spec.white, [&](const auto& white) { return checked_whole(white, 1, largest_white); }, choices.white),
    };
    // All the checks have run by now, a refusal not stopping those after it, so on failure
    // `choices` may be partly filled. Both callers then drop it.
    for (const outcome<void>& check : checks) {
        if (!check) {
            return check;
        }
    }
    // Kept for the messages of the later comparisons; empty for a typed level as for one not
    // given.
    choices.black_line = spec.black ? spec.black->name.profile_line : "";
    choices.white_line = spec.white ? spec.white->name.profile_line : "";
    return {};
}

bool black_below_white(const std::vector<std::uint32_t>& black, std::uint32_t white)
{
    // Strictly below, at every site. With no black levels this is true, so callers need no test
    // for a missing black.
    return std::all_of(black.begin(), black.end(), [&](std::uint32_t level) { return level < white; });
}

// The `which` level, `levels`, as a message names it: by its profile line
// if it has one, else by its value.
std::string levels_named(const char* which, const std::vector<std::uint32_t>& levels, const std::string& line)
{
    if (!line.empty()) {
        return std::string("the ") + which + " level of " + line;
    }
    // Four levels are listed with commas, as in "black level 256,256,260,256".
    std::string text = std::string(which) + " level ";
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (i != 0) {
            text += ',';
        }
        text += std::to_string(levels[i]);
    }
    return text;
}

// `level`, given at `from_bits`, at a depth of `to_bits`: what dropping or
// adding low bits makes of it.
std::uint32_t level_at_depth(std::uint32_t level, unsigned from_bits, unsigned to_bits)
{
    // From 12 to 16 bits 4095 becomes 65520, not 65535; from 12 to 10 bits 1003 becomes 250, its
    // remainder dropped. The checks keep a level within its own depth, so shifting it up loses no
    // high bits.
    return to_bits >= from_bits ? level << (to_bits - from_bits) : level >> (from_bits - to_bits);
}

}  // namespace

value_name typed_name(const std::string& origin, const std::string& text, const std::vector<std::string>& items)
{
    // No profile line is set, which is how check_facts() recognises a typed value. Text and items
    // go through printable() before they are quoted in a message.
    value_name name{origin + " '" + frameio::printable(text) + "'"};
    for (const std::string& item : items) {
        std::string shown = frameio::printable(item);
        shown.insert(0, 1, '\'');
        shown.push_back('\'');
        name.items.push_back(std::move(shown));
    }
    return name;
}

// Replaces fact by fact, each together with its name, so that a message still tells where the
// surviving value came from. A fact added to camera_spec needs its line here, or the one in `over`
// is ignored.
camera_spec overridden(camera_spec under, const camera_spec& over)
{
    const auto replace = [](auto& fact, const auto& over_fact) {
        if (over_fact) {
            fact = over_fact;
        }
    };
    replace(under.cfa, over.cfa);
    replace(under.black, over.black);
    replace(under.white, over.white);
    replace(under.levels_bits, over.levels_bits);
    replace(under.color_matrix, over.color_matrix);
    replace(under.neutral, over.neutral);
    replace(under.make, over.make);
    replace(under.model, over.model);
    replace(under.time, over.time);
    replace(under.iso, over.iso);
    replace(under.exposure, over.exposure);
    replace(under.f_number, over.f_number);
    replace(under.focal_length, over.focal_length);
    replace(under.lens, over.lens);
    replace(under.fps, over.fps);
    return under;
}

// Tests a profile before it is merged, while values that an option will replace are still there to
// be refused. Black is not compared with white here, because an option may yet change either of
// them.
outcome<void> check_each_fact(const camera_spec& spec, unsigned deepest_bits)
{
    camera_choices ignored;
    return check_facts(spec, deepest_bits, ignored);
}

// Checks what can be known before a frame is seen. Levels whose depths differ, such as a profile's
// black at 12 bits and a typed white at the frame's depth, are left for settings_for() to compare.
outcome<camera_choices> check_camera(const camera_spec& spec, unsigned deepest_bits)
{
    camera_choices choices;
    if (auto checked = check_facts(spec, deepest_bits, choices); !checked) {
        return fail(std::move(checked.error()));
    }
    const unsigned black_bits = choices.black_bits.value_or(deepest_bits);
    // Levels at different depths are compared once scaled to a frame's.
    if (choices.white && black_bits == choices.white_bits.value_or(deepest_bits) &&
        !black_below_white(choices.black, *choices.white)) {
        return fail(invalid(levels_named("black", choices.black, choices.black_line) + " is not below " +
                            levels_named("white", {*choices.white}, choices.white_line)));
    }
    // Needed even without a white level, because settings_for() then takes the largest sample as
    // white. At 12 bits a black of 4094 passes and 4095 is refused.
    if (!black_below_white(choices.black, largest_sample(black_bits))) {
        return fail(invalid(levels_named("black", choices.black, choices.black_line) + " is not below " +
                            std::to_string(largest_sample(black_bits)) + ", the largest " +
                            std::to_string(black_bits) + "-bit sample"));
    }
    return choices;
}

outcome<camera_choices> choose_camera(const camera_spec& profile, const camera_spec& command_line,
                                      unsigned deepest_bits)
{
    auto choices = check_camera(overridden(profile, command_line), deepest_bits);
    if (choices) {
        // Both sources are kept unmerged beside the result, so that a value the command line
        // replaced can still be seen.
        choices->from_profile = profile;
        choices->from_command_line = command_line;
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
    // No black given means a single level of 0. Levels without a stated depth are taken to be at
    // the frame's already, and the scaling leaves them unchanged.
    std::vector<std::uint32_t> black = choices.black.empty() ? std::vector<std::uint32_t>{0} : choices.black;
    std::transform(black.begin(), black.end(), black.begin(),
                   [&](std::uint32_t level) { return level_at_depth(level, black_bits, bits); });
    // White and neutral get usable defaults, the largest sample and 1, 1, 1, when not given; the
    // two `from_frame` flags record that these are defaults, which the frame's own samples may
    // replace.
    camera_settings settings{
        .cfa = choices.cfa,
        .black = std::move(black),
        .white = choices.white ? level_at_depth(*choices.white, white_bits, bits) : largest,
        .color_matrix = choices.color_matrix,
        .neutral = choices.neutral.value_or(std::array<double, 3>{1, 1, 1}),
        .make = choices.make.value_or("rawframe"),
        .model = choices.model.value_or(std::to_string(frame.width) + "x" + std::to_string(frame.height) + " " +
                                        depth),
        .time = choices.time,
        .exposure = choices.exposure,
        .fps = choices.fps,
        .white_from_frame = !choices.white,
        .neutral_from_frame = !choices.neutral,
    };
    const std::string white = levels_named("white", {settings.white}, choices.white ? choices.white_line : "");
    // Reached by a white with no stated depth: 5000 passes the check against 16 bits but is above
    // the 4095 of a 12-bit frame.
    if (settings.white > largest) {
        return frameio::unexpected{white + " is above " + std::to_string(largest) + ", the largest " + depth +
                                   " sample"};
    }
    // Compared again after scaling, which can make different levels equal: black 1000 and white
    // 1003 at 12 bits both become 250 in a 10-bit frame.
    if (!black_below_white(settings.black, settings.white)) {
        // If both levels were scaled, they came from the same stated depth, so naming one is
        // enough. If neither was, this equals `bits` and the message leaves the scaling out.
        const unsigned scaled_from = black_bits != bits ? black_bits : white_bits;
        return frameio::unexpected{levels_named("black", settings.black, choices.black_line) + " is not below " +
                                   white + " of a " + depth + " frame" +
                                   (scaled_from != bits ? ", the levels scaled from " + std::to_string(scaled_from) +
                                                              " bits"
                                                        : "")};
    }
    return settings;
}

std::optional<white_balance> parse_white_balance(std::string_view name)
{
    // The names must match exactly, in lower case; anything else gives no value.
    if (name == "neutral") {
        return white_balance::neutral;
    }
    if (name == "gray-world") {
        return white_balance::gray_world;
    }
    if (name == "none") {
        return white_balance::none;
    }
    return std::nullopt;
}

camera_settings balanced(camera_settings camera, white_balance balance)
{
    // `neutral` keeps the flag from settings_for(), so the frame is asked only when no neutral was
    // given. `gray_world` asks it even over a given neutral, and `none` does not ask; neither
    // changes `camera.neutral` itself.
    if (balance != white_balance::neutral) {
        camera.neutral_from_frame = balance == white_balance::gray_world;
    }
    return camera;
}

}  // namespace rawframe
