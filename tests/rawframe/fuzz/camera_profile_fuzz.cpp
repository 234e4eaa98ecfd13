// Fuzz target: the reader of profiles and sidecars. No text may crash or
// hang it, and whatever it accepts must be within the ranges it promises,
// checked here on their own terms, also once made the settings of frames of
// every depth. The first byte chooses the deepest frame the run may see; the
// rest is the profile's text.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rawframe/camera/camera_options.hpp"

namespace {

// The condition is the one that must not hold. Aborting is what makes the fuzzer record the input
// as a crash; a return value would not.
void fail_if(bool failed, const char* what)
{
    if (failed) {
        std::fprintf(stderr, "accepted %s\n", what);
        std::abort();
    }
}

// The cast lets bytes of 0x80 and above through, such as those of UTF-8, where a plain char may be
// signed and compare below 0x20. The test for empty text comes first because front and back need a
// character.
bool printable_text(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    }) && text.front() != ' ' && text.back() != ' ';
}

// Empty text passes, so callers settle the length first. Signs and spaces, which std::stoul would
// take, are refused here.
bool digits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// std::stoul throws when it finds no digits, so text must have passed the digits check before it
// comes here.
unsigned number(std::string_view text) { return static_cast<unsigned>(std::stoul(std::string(text))); }

// "YYYY:MM:DD HH:MM:SS" of a real date, and "", "+HH:MM" or "-HH:MM" within 14 hours.
void check_time(const rawframe::capture_time& time)
{
    const std::string_view local = time.local;
    // The length is tested first; the indexing after it and the fixed positions read below rely on
    // all 19 characters being there.
    fail_if(local.size() != 19 || local[4] != ':' || local[7] != ':' || local[10] != ' ' || local[13] != ':' ||
                local[16] != ':',
            "a time of another form");
    for (const auto& [position, length] : {std::pair{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}}) {
        fail_if(!digits(local.substr(position, length)), "a time with other than digits");
    }
    const unsigned year = number(local.substr(0, 4));
    const unsigned month = number(local.substr(5, 2));
    const unsigned day = number(local.substr(8, 2));
    // The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const unsigned month_days[] = {31, leap ? 29u : 28u, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes the table, as month 0 would wrap round to an index
    // far outside it.
    fail_if(year == 0 || month == 0 || month > 12 || day == 0 || day > month_days[month - 1],
            "a date not in the calendar");
    // A leap second, written as 60, counts as out of range.
    fail_if(number(local.substr(11, 2)) > 23 || number(local.substr(14, 2)) > 59 || number(local.substr(17, 2)) > 59,
            "a time of day out of range");
    const std::string_view offset = time.utc_offset;
    if (!offset.empty()) {
        fail_if(offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':' ||
                    !digits(offset.substr(1, 2)) || !digits(offset.substr(4, 2)),
                "an offset of another form");
        const unsigned minutes = number(offset.substr(1, 2)) * 60 + number(offset.substr(4, 2));
        // The minutes need a check of their own: "+01:75" comes to 135 in all, well below the
        // limit of 840, yet is no valid offset. "+14:00" is exactly 840 and passes.
        fail_if(number(offset.substr(4, 2)) > 59 || minutes > 14 * 60, "an offset beyond 14 hours");
    }
}

// Each fact is optional and an absent one passes. The same check serves the choices and the
// settings made from them.
void check_exposure(const rawframe::exposure_facts& exposure)
{
    fail_if(exposure.iso && (*exposure.iso < 1 || *exposure.iso > 65535), "an ISO speed out of range");
    if (exposure.exposure_time) {
        const auto [numerator, denominator] = *exposure.exposure_time;
        fail_if(numerator == 0 || denominator == 0, "an exposure time of zero parts");
        // One side is made a double before dividing, or 1/4000 would come out as 0 instead of
        // 0.00025.
        const double seconds = static_cast<double>(numerator) / denominator;
        // The lower bound gives way by one part in 10^12, so that a time of a microsecond is not
        // refused for the rounding of its quotient. The upper one is a day.
        fail_if(seconds < 1e-6 * (1 - 1e-12) || seconds > 86400, "an exposure time out of range");
    }
    // Written as the negation of being in range so that a NaN, for which every comparison is
    // false, fails too. The checks of focal length, matrix and neutral do the same.
    fail_if(exposure.f_number && !(*exposure.f_number >= 0.5 && *exposure.f_number <= 1000),
            "an f-number out of range");
    fail_if(exposure.focal_length && !(*exposure.focal_length >= 0.1 && *exposure.focal_length <= 100000),
            "a focal length out of range");
    fail_if(exposure.lens && !printable_text(*exposure.lens), "a lens name not printable");
}

// The deepest depth stands in wherever the choices state none, so the levels are judged against
// the same depth that check_camera was given.
void check_choices(const rawframe::camera_choices& choices, unsigned deepest_bits)
{
    const auto stated_depth = [](const std::optional<unsigned>& bits) {
        return !bits || *bits == 10 || *bits == 12 || *bits == 14 || *bits == 16;
    };
    fail_if(!stated_depth(choices.black_bits) || !stated_depth(choices.white_bits), "levels at another depth");
    // The highest value at white's depth, 4095 for 12 bits; a white level left out is taken to be
    // this.
    const std::uint32_t largest = (std::uint32_t{1} << choices.white_bits.value_or(deepest_bits)) - 1;
    const std::uint32_t white = choices.white.value_or(largest);
    fail_if(white == 0 || white > largest, "a white level beyond its depth");
    fail_if(choices.black.size() != 0 && choices.black.size() != 1 && choices.black.size() != 4,
            "a black level of another count");
    // Levels at two depths are compared once scaled to a frame's, in its settings.
    const unsigned black_depth = choices.black_bits.value_or(deepest_bits);
    const bool one_depth = black_depth == choices.white_bits.value_or(deepest_bits);
    // Black is held below the stated white only when both are at one depth. With black at 12 bits
    // and white 1023 at 10, a black of 2000 passes here, since the ceiling is 4095. With no white
    // stated, the top value of black's depth is itself too high.
    const std::uint32_t ceiling = choices.white && one_depth ? *choices.white : (std::uint32_t{1} << black_depth) - 1;
    fail_if(std::any_of(choices.black.begin(), choices.black.end(),
                        [&](std::uint32_t level) { return level >= ceiling; }),
            "a black level not below white");
    fail_if(std::any_of(choices.color_matrix.begin(), choices.color_matrix.end(),
                        [](double entry) { return !(entry >= -1000 && entry <= 1000); }),
            "a matrix entry out of range");
    fail_if(choices.neutral && std::any_of(choices.neutral->begin(), choices.neutral->end(),
                                           [](double value) { return !(value >= 0.001 && value <= 1000); }),
            "a neutral out of range");
    fail_if((choices.make && !printable_text(*choices.make)) || (choices.model && !printable_text(*choices.model)),
            "a name not printable");
    if (choices.time) {
        check_time(*choices.time);
    }
    check_exposure(choices.exposure);
}

// Settings for a frame are its levels within its depth, or a refusal.
void check_settings(const rawframe::camera_choices& choices, unsigned bits)
{
    // A small frame will do, as only levels and facts are looked at: 64 samples at two bytes make
    // the row of 128 bytes.
    const rawformat::frame_layout frame{{rawformat::layout::u16le, bits}, 64, 8, 128, 0};
    const auto settings = rawframe::settings_for(choices, frame);
    // A refusal is a proper answer, for instance where levels that passed at their own depths do
    // not suit this frame.
    if (!settings) {
        return;
    }
    const std::uint32_t largest = (std::uint32_t{1} << bits) - 1;
    fail_if(settings->white == 0 || settings->white > largest, "settings with a white level beyond the frame");
    fail_if(std::any_of(settings->black.begin(), settings->black.end(),
                        [&](std::uint32_t level) { return level >= settings->white; }),
            "settings with a black level not below white");
    // Checked again because the settings carry an exposure of their own, which is what later code
    // sees.
    check_exposure(settings->exposure);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    constexpr unsigned depths[] = {10, 12, 14, 16};
    // The remainder keeps any byte within the table: 6 gives index 2, a depth of 14 bits.
    const unsigned deepest_bits = depths[data[0] % 4];
    // The view may be empty and has no terminating null, so the parser has to keep to its length.
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto values = rawframe::parse_profile(text, "fuzz.profile");
    if (!values) {
        // The message must begin with the name given to the parser; one that lacks it, or has it
        // further on, is reported.
        fail_if(rawframe::message(values.error()).find("fuzz.profile:") != 0, "a failure that does not name the line");
        return 0;
    }
    // From here the facts go through two checkers. The result of the first is dropped, as it is
    // run only to see that it returns; the second gives the choices examined below.
    const rawframe::camera_spec facts = rawframe::read_camera_values(*values);
    (void)rawframe::check_each_fact(facts, deepest_bits);
    const auto choices = rawframe::check_camera(facts, deepest_bits);
    if (!choices) {
        return 0;
    }
    check_choices(*choices, deepest_bits);
    // All four depths are tried, those above the deepest chosen included, so the settings must
    // hold or be refused there too.
    for (const unsigned bits : depths) {
        check_settings(*choices, bits);
    }
    return 0;
}
