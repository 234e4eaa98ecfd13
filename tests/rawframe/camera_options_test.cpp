// Parsing and checking the camera facts users give, from options and profiles.

#include "rawframe/camera/camera_options.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "rawframe/camera/fractions.hpp"
#include "rawframe/camera/frame_camera.hpp"
#include "rawframe/camera/stream_times.hpp"
#include "commands/command_options.hpp"
#include "frameio/printable.hpp"
#include "test_files.hpp"

namespace {

using rawframe::camera_values;

// Rows are packed without padding: 4480 samples of 12 bits are 6720 bytes, and 3720 of 10 bits are
// 4650. The two depths differ so that tests can tell a level checked for the run from one checked
// for a frame.
constexpr rawformat::frame_layout large_12{{rawformat::layout::msb16le, 12}, 4480, 3348, 6720, 0};
constexpr rawformat::frame_layout small_10{{rawformat::layout::msb16le, 10}, 3720, 2772, 4650, 0};

// Gives each value the origin a command line would, so messages start with `--cfa` and the like. A
// key listed twice keeps its last text.
camera_values values_of(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    camera_values values;
    for (const auto& [key, text] : pairs) {
        values[key] = {text, "--" + key};
    }
    return values;
}

// The choices `values` make, read and checked as the command line's are,
// or the message of why not.
frameio::expected<rawframe::camera_choices, std::string> choices_of(const camera_values& values,
                                                                    unsigned deepest_bits = 12)
{
    // Text is first read into typed facts, then checked against the deepest frame of the run. At
    // the default of 12 bits, levels may go up to 4095. A failure comes back through
    // check_camera's result.
    auto choices = rawframe::check_camera(rawframe::read_camera_values(values), deepest_bits);
    if (!choices) {
        return frameio::unexpected{rawframe::message(choices.error())};
    }
    // The checked value moves into a result of another type, whose error is the message text
    // instead of the failure object.
    return std::move(*choices);
}

TEST(CameraOptions, DefaultsDependOnTheFrame)
{
    const auto choices = choices_of({});
    ASSERT_TRUE(choices) << choices.error();
    // The same choices serve frames of both depths: what was not given is filled in per frame, so
    // white is 2^12 - 1 = 4095 for one and 2^10 - 1 = 1023 for the other, and the model is made
    // from size and depth.
    const auto large = rawframe::settings_for(*choices, large_12);
    const auto small = rawframe::settings_for(*choices, small_10);
    ASSERT_TRUE(large) << large.error();
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(large->cfa, rawframe::cfa_pattern::rggb);
    EXPECT_EQ(large->black, std::vector<std::uint32_t>{0});
    EXPECT_EQ(large->white, 4095u);
    EXPECT_EQ(small->white, 1023u);
    EXPECT_EQ(large->color_matrix, rawframe::srgb_color_matrix);
    EXPECT_EQ(large->neutral, (std::array<double, 3>{1, 1, 1}));
    EXPECT_EQ(large->make, "rawframe");
    EXPECT_EQ(large->model, "4480x3348 12-bit");
    EXPECT_EQ(small->model, "3720x2772 10-bit");
}

TEST(CameraOptions, ParsesEveryKey)
{
    // Commas, spaces and both together separate numbers, exponents are accepted, and text loses
    // its outer blanks.
    const auto choices = choices_of(
        values_of({{"cfa", "gbrg"}, {"black", "60, 61 62,63"}, {"white", "1000"},
                   {"color-matrix", "1 0 0, 0 2 0, 0 0 -3.5e-1"}, {"neutral", "0.5,1,0.25"},
                   {"make", " Maker "}, {"model", "Model 7"}}));
    ASSERT_TRUE(choices) << choices.error();
    const auto settings = rawframe::settings_for(*choices, small_10);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->cfa, rawframe::cfa_pattern::gbrg);
    EXPECT_EQ(settings->black, (std::vector<std::uint32_t>{60, 61, 62, 63}));
    // The four levels cover a 2x2 block row by row, and black_at takes the column before the row:
    // (1, 0) is index 1, level 61, and (2, 3) wraps to column 0 of row 1, index 2, level 62.
    EXPECT_EQ(settings->black_at(1, 0), 61u);
    EXPECT_EQ(settings->black_at(2, 3), 62u);
    EXPECT_EQ(settings->white, 1000u);
    EXPECT_EQ(settings->color_matrix, (std::array<double, 9>{1, 0, 0, 0, 2, 0, 0, 0, -0.35}));
    EXPECT_EQ(settings->neutral, (std::array<double, 3>{0.5, 1, 0.25}));
    EXPECT_EQ(settings->make, "Maker");
    EXPECT_EQ(settings->model, "Model 7");
}

TEST(CameraOptions, PatternsNameTheirSites)
{
    using rawframe::cfa_pattern;
    // Colours are 0 for red, 1 for green and 2 for blue, listed row by row over the 2x2 block.
    const std::vector<std::pair<cfa_pattern, std::array<std::uint8_t, 4>>> cases{
        {cfa_pattern::rggb, {0, 1, 1, 2}},
        {cfa_pattern::bggr, {2, 1, 1, 0}},
        {cfa_pattern::grbg, {1, 0, 2, 1}},
        {cfa_pattern::gbrg, {1, 2, 0, 1}},
    };
    for (const auto& [pattern, colours] : cases) {
        EXPECT_EQ(rawframe::cfa_colours(pattern), colours);
        EXPECT_EQ(rawframe::parse_cfa(rawframe::cfa_name(pattern)), pattern);
    }
}

TEST(CameraOptions, RefusesBadValuesNamingThem)
{
    // Key, text and a piece the message must contain. Limits are probed just outside: 1/1000001 s
    // is too short, 172801/2 is 86400.5 s, 1000001/1000 is 1000.001 frames a second, and a black
    // of 4095 leaves no room below the largest 12-bit white. The matrix 1 to 9 is singular because
    // its third row is twice the second less the first.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"cfa", "RGBG", "--cfa 'RGBG'"},
        {"black", "1,2,3", "--black '1,2,3'"},
        {"black", "-1", "'-1' is not a whole"},
        {"black", "4095", "black level 4095 is not below 4095"},
        {"white", "4096", "--white '4096'"},
        {"white", "0", "--white '0'"},
        {"white", "nan", "--white 'nan'"},
        {"white", "99999999999", "--white '99999999999'"},
        {"color-matrix", "1,0,0,0,1,0,0,0", "expected 9 numbers"},
        {"color-matrix", "1,0,0,0,nan,0,0,0,1", "'nan' is not a finite number"},
        {"color-matrix", "1,0,0,0,inf,0,0,0,1", "'inf' is not a finite number"},
        {"color-matrix", "1,2,3,4,5,6,7,8,9", "singular"},
        {"color-matrix", "0,0,0,0,0,0,0,0,0", "singular"},
        {"neutral", "1,0,1", "'0' is not from 0.001 to 1000"},
        {"color-matrix", "1,0,0,0,1e300,0,0,0,1", "'1e300' is not from -1000 to 1000"},
        {"neutral", "1,1e999,1", "'1e999' is not a finite number"},
        {"make", "", "--make ''"},
        {"model", "a\tb", "printable"},
        {"bits", "11", "--bits '11': not 10, 12, 14 or 16"},
        {"bits", "8", "not 10, 12, 14 or 16"},
        {"bits", "0x10", "not 10, 12, 14 or 16"},
        {"time", "2026-02-30T10:00:00", "--time '2026-02-30T10:00:00': not a date and time"},
        {"time", "2025-02-29T10:00:00", "not a date and time"},  // not a leap year
        {"time", "2026-13-01T10:00:00", "not a date and time"},
        {"time", "2026-04-31T10:00:00", "not a date and time"},
        {"time", "2026-12-24T24:00:00", "not a date and time"},
        {"time", "2026-12-24T17:60:00", "not a date and time"},
        {"time", "2026-12-24T17:30:60", "not a date and time"},
        {"time", "2026-12-24T17:30:00+14:01", "not a date and time"},
        {"time", "2026-12-24T17:30:00-15:00", "not a date and time"},
        {"time", "2026-12-24T17:30:00+01:60", "not a date and time"},
        {"time", "2026-12-24T17:30:00+0100", "not a date and time"},
        {"time", "2026-12-24T17:30:00Z", "not a date and time"},
        {"time", "2026-12-24 17:30:00", "not a date and time"},
        {"time", "2026-12-24T17:30", "not a date and time"},
        {"time", "26-12-24T17:30:00", "not a date and time"},
        {"time", "0000-01-01T00:00:00", "not a date and time"},
        {"time", "+026-12-24T17:30:00", "not a date and time"},
        {"time", "", "not a date and time"},
        {"iso", "0", "--iso '0': not a whole number from 1 to 65535"},
        {"iso", "65536", "not a whole number from 1 to 65535"},
        {"iso", "-100", "not a whole number from 1 to 65535"},
        {"iso", "100.5", "not a whole number from 1 to 65535"},
        {"iso", "nan", "not a whole number from 1 to 65535"},
        {"exposure", "0", "--exposure '0': not seconds from 1/1000000 to 86400"},
        {"exposure", "0/125", "not seconds"},
        {"exposure", "1/0", "not seconds"},
        {"exposure", "-1/125", "not seconds"},
        {"exposure", "1/-125", "not seconds"},
        {"exposure", "-0.008", "not seconds"},
        {"exposure", "nan", "not seconds"},
        {"exposure", "inf", "not seconds"},
        {"exposure", "1e-3", "not seconds"},
        {"exposure", "0.0000001", "not seconds"},     // shorter than 1/1000000 s
        {"exposure", "1/1000001", "not seconds"},
        {"exposure", "86401", "not seconds"},         // longer than a day
        {"exposure", "172801/2", "not seconds"},
        {"exposure", "1/4294967296", "not seconds"},  // beyond 32 bits
        {"exposure", "0.0000000001", "not seconds"},  // ten decimals
        {"exposure", "1/2/3", "not seconds"},
        {"exposure", ".5", "not seconds"},
        {"exposure", "5.", "not seconds"},
        {"exposure", "", "not seconds"},
        {"f-number", "0", "--f-number '0': not a number from 0.5 to 1000"},
        {"f-number", "-2.8", "not a number from 0.5 to 1000"},
        {"f-number", "0.4", "not a number from 0.5 to 1000"},
        {"f-number", "1000.1", "not a number from 0.5 to 1000"},
        {"f-number", "nan", "not a number from 0.5 to 1000"},
        {"f-number", "inf", "not a number from 0.5 to 1000"},
        {"f-number", "f/2.8", "not a number from 0.5 to 1000"},
        {"focal-length", "0", "--focal-length '0': not a number from 0.1 to 100000 (millimetres)"},
        {"focal-length", "-35", "not a number from 0.1 to 100000"},
        {"focal-length", "1e300", "not a number from 0.1 to 100000"},
        {"focal-length", "NaN", "not a number from 0.1 to 100000"},
        {"focal-length", "35mm", "not a number from 0.1 to 100000"},
        {"lens", "", "--lens '': must be non-empty printable text"},
        {"lens", "a\x1B[2Jb", "must be non-empty printable text"},
        {"fps", "0", "--fps '0': not a frame rate from 1 to 1000 frames a second, as 24 or 30000/1001"},
        {"fps", "-1", "not a frame rate"},
        {"fps", "nan", "not a frame rate"},
        {"fps", "1e30", "not a frame rate"},
        {"fps", "1/0", "not a frame rate"},
        {"fps", "", "not a frame rate"},
        {"fps", "fast", "not a frame rate"},
        {"fps", "0.5", "not a frame rate"},
        {"fps", "1001", "not a frame rate"},
        {"fps", "1000001/1000", "not a frame rate"},
        {"fps", "4294967295/2147483648", "not a frame rate"},  // above 31 bits, and does not reduce
    };
    for (const auto& [key, text, message] : cases) {
        const auto choices = choices_of(values_of({{key, text}}));
        ASSERT_FALSE(choices) << key << " " << text;
        // Searched for, not compared, since several cases give only the part of the message that
        // matters to them.
        EXPECT_NE(choices.error().find(message), std::string::npos) << choices.error();
    }
}

// A DNG holds each matrix entry to six decimals, so the matrix is checked,
// and kept, as rounded to them.
TEST(CameraOptions, ChecksTheMatrixAsADngStoresIt)
{
    // 1e-7 becomes 0 at six decimals and 1.0000004 becomes 1, so these matrices are invertible as
    // typed and singular as kept.
    const std::vector<std::string> singular_once_rounded{
        "1e-7,0,0,0,1e-7,0,0,0,1e-7",  // all zeros
        "1,1,0,1,1.0000004,0,0,0,1",   // two equal rows
    };
    for (const std::string& text : singular_once_rounded) {
        const auto choices = choices_of(values_of({{"color-matrix", text}}));
        ASSERT_FALSE(choices) << text;
        EXPECT_EQ(choices.error(), "--color-matrix '" + text +
                                       "': the matrix is singular once rounded to six decimals, as a DNG stores it");
    }

    // Rounding is to the nearest millionth: 0.1234567 goes up to 0.123457 and -0.0000006 away from
    // zero to -0.000001.
    const auto choices = choices_of(
        values_of({{"color-matrix", "1.0000004,0,0, 0,0.1234567,0, 0,-0.0000006,1"}}));
    ASSERT_TRUE(choices) << choices.error();
    const std::array<double, 9> rounded{1, 0, 0, 0, 0.123457, 0, 0, -0.000001, 1};
    for (std::size_t i = 0; i < rounded.size(); ++i) {
        EXPECT_DOUBLE_EQ(choices->color_matrix[i], rounded[i]) << i;
        // The DNG's fraction of the kept entry is that of the given one.
        EXPECT_EQ(rawframe::rounded_numerator(choices->color_matrix[i], rawframe::colour_denominator),
                  std::llround(rounded[i] * 1e6))
            << i;
    }
}

TEST(CameraOptions, RefusesLevelsTheFrameCannotHold)
{
    // Both levels are given, so check_camera can compare them without a frame. One level of four
    // at or above white is enough: 2000 against 1999.
    const std::vector<std::tuple<std::vector<std::pair<std::string, std::string>>, std::string>> refused{
        {{{"black", "10"}, {"white", "10"}}, "black level 10 is not below white level 10"},
        {{{"black", "0,0,2000,0"}, {"white", "1999"}}, "black level 0,0,2000,0 is not below white"},
    };
    for (const auto& [pairs, message] : refused) {
        const auto choices = choices_of(values_of(pairs));
        ASSERT_FALSE(choices);
        EXPECT_NE(choices.error().find(message), std::string::npos) << choices.error();
    }

    // Fine for a 12-bit frame, not for a 10-bit one.
    const std::vector<std::tuple<std::vector<std::pair<std::string, std::string>>, std::string>> too_deep{
        {{{"white", "4000"}}, "white level 4000 is above 1023, the largest 10-bit sample"},
        {{{"black", "1023"}}, "black level 1023 is not below white level 1023 of a 10-bit frame"},
    };
    // check_camera passes these, since 4000 and 1023 fit a 12-bit run. settings_for refuses them
    // for the 10-bit frame: 4000 exceeds 1023, and a black of 1023 meets the default white of
    // 1023.
    for (const auto& [pairs, message] : too_deep) {
        const auto choices = choices_of(values_of(pairs));
        ASSERT_TRUE(choices) << choices.error();
        const auto large = rawframe::settings_for(*choices, large_12);
        EXPECT_TRUE(large) << large.error();
        const auto small = rawframe::settings_for(*choices, small_10);
        ASSERT_FALSE(small);
        EXPECT_EQ(small.error(), message);
    }
}

// Each fact in the form EXIF states it, the exposure time an exact fraction.
TEST(CameraOptions, ReadsTimesAndExposureFacts)
{
    // Text given, then the local time with EXIF's colons in the date, then the offset from UTC,
    // which is empty when none was given rather than assumed to be zero.
    const std::vector<std::tuple<std::string, std::string, std::string>> times{
        {"2026-12-24T17:30:00", "2026:12:24 17:30:00", ""},
        {"2026-12-24T17:30:00+01:00", "2026:12:24 17:30:00", "+01:00"},
        {"2024-02-29T23:59:59-05:30", "2024:02:29 23:59:59", "-05:30"},  // a leap year
        {"2000-02-29T00:00:00+14:00", "2000:02:29 00:00:00", "+14:00"},  // divisible by 400
        {"0001-01-01T00:00:00-14:00", "0001:01:01 00:00:00", "-14:00"},
        {"9999-12-31T23:59:59", "9999:12:31 23:59:59", ""},
    };
    for (const auto& [text, local, offset] : times) {
        const auto choices = choices_of(values_of({{"time", text}}));
        ASSERT_TRUE(choices) << choices.error();
        ASSERT_TRUE(choices->time) << text;
        EXPECT_EQ(choices->time->local, local);
        EXPECT_EQ(choices->time->utc_offset, offset);
    }

    // Decimals become reduced fractions, 0.008 being 8/1000 = 1/125 and 1.25 being 125/100 = 5/4,
    // while a typed fraction keeps its terms: 2/250 stays 2/250.
    const std::vector<std::pair<std::string, std::array<std::uint32_t, 2>>> exposures{
        {"0.008", {1, 125}}, {"1/125", {1, 125}},     {"2/250", {2, 250}},        {"30", {30, 1}},
        {"0.5", {1, 2}},     {"1.25", {5, 4}},        {"0.000001", {1, 1000000}}, {"1/1000000", {1, 1000000}},
        {"86400", {86400, 1}}, {"0.333", {333, 1000}}, {"2.000", {2, 1}},          {"172800/2", {172800, 2}},
    };
    for (const auto& [text, fraction] : exposures) {
        const auto choices = choices_of(values_of({{"exposure", text}}));
        ASSERT_TRUE(choices) << text << ": " << choices.error();
        EXPECT_EQ(choices->exposure.exposure_time, fraction) << text;
    }

    // 65535 and 0.1 are the limits themselves and must be accepted. The lens keeps its inner
    // spaces and loses the outer ones.
    const auto choices = choices_of(
        values_of({{"iso", "65535"}, {"f-number", "2.8"}, {"focal-length", "0.1"}, {"lens", " Lens 35mm F2.8 "}}));
    ASSERT_TRUE(choices) << choices.error();
    const auto settings = rawframe::settings_for(*choices, large_12);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->exposure.iso, 65535u);
    EXPECT_EQ(settings->exposure.f_number, 2.8);
    EXPECT_EQ(settings->exposure.focal_length, 0.1);
    EXPECT_EQ(settings->exposure.lens, "Lens 35mm F2.8");
    EXPECT_FALSE(settings->time);  // the file's time comes with the file
    // Facts that were not given stay absent, so they cannot be mistaken for a zero.
    const auto none = rawframe::settings_for(*choices_of({}), large_12);
    EXPECT_FALSE(none->exposure.iso || none->exposure.exposure_time || none->exposure.f_number ||
                 none->exposure.focal_length || none->exposure.lens);
}

// Frame K of a stream dated (K - 1) / R seconds after the first and time
// coded by counting whole frames at R rounded up, the values worked out by
// hand: 1001/30000 s a frame at 30000/1001.
TEST(CameraOptions, TimesEachFrameOfAStream)
{
    struct timed {
        const char* fps;
        const char* time;
        std::uint64_t frame;
        const char* local;
        const char* subsecond;
        std::optional<rawframe::time_code> code;  // none above 30 frames a second
    };
    // Subseconds are cut to milliseconds, not rounded: 1/24 s is 0.04166... and gives 041, 2/24 s
    // gives 083. The time code starts at zero with the first frame whatever the time of day, and
    // counts modulo a day: frame 86402 at 1 a second is 86401 s on, which leaves 1 second.
    const timed cases[] = {
        {"24", "2026-12-24T17:30:00", 1, "2026:12:24 17:30:00", "000", rawframe::time_code{0, 0, 0, 0}},
        {"24", "2026-12-24T17:30:00", 2, "2026:12:24 17:30:00", "041", rawframe::time_code{0, 0, 0, 1}},  // 1/24 s
        {"24", "2026-12-24T17:30:00", 25, "2026:12:24 17:30:01", "000", rawframe::time_code{0, 0, 1, 0}},
        {"48/2", "2026-12-24T17:30:00", 3, "2026:12:24 17:30:00", "083", rawframe::time_code{0, 0, 0, 2}},  // reduced, 2/24 s
        {"30000/1001", "2026-12-24T17:30:00", 2, "2026:12:24 17:30:00", "033", rawframe::time_code{0, 0, 0, 1}},
        {"30000/1001", "2026-12-24T17:30:00", 31, "2026:12:24 17:30:01", "001", rawframe::time_code{0, 0, 1, 0}},  // 30030/30000 s
        // Frame 100001: 100000 * 1001 / 30000 = 3336.666... s, the code
        // 100000 frames at 30 a second, 3333 s and 10 frames.
        {"30000/1001", "2026-12-24T17:30:00", 100001, "2026:12:24 18:25:36", "666", rawframe::time_code{0, 55, 33, 10}},
        {"29.97", "2026-12-24T17:30:00", 100001, "2026:12:24 18:25:36", "670", rawframe::time_code{0, 55, 33, 10}},  // 3336.670... s
        // Across midnight, a leap day and the year's end; the code round again after a day.
        {"1", "2024-02-28T23:59:59", 2, "2024:02:29 00:00:00", "000", rawframe::time_code{0, 0, 1, 0}},
        {"1", "2026-12-31T23:59:59+01:00", 86402, "2027:01:02 00:00:00", "000", rawframe::time_code{0, 0, 1, 0}},
        {"25", "2026-03-01T00:00:00", 25 * 86400 * 366 + 1, "2027:03:02 00:00:00", "000", rawframe::time_code{0, 0, 0, 0}},
        // The fastest rates that a time code counts, and those it does not.
        {"30", "2026-12-24T17:30:00", 31, "2026:12:24 17:30:01", "000", rawframe::time_code{0, 0, 1, 0}},
        {"60000/1001", "2026-12-24T17:30:00", 2, "2026:12:24 17:30:00", "016", std::nullopt},  // 1001/60000 s
        {"1000", "2026-12-24T17:30:59", 1000, "2026:12:24 17:30:59", "999", std::nullopt},
        {"1000", "2026-12-24T17:30:59", 1001, "2026:12:24 17:31:00", "000", std::nullopt},
    };
    for (const timed& c : cases) {
        SCOPED_TRACE(std::string(c.fps) + " frame " + std::to_string(c.frame));
        const auto choices = choices_of(values_of({{"fps", c.fps}, {"time", c.time}}));
        ASSERT_TRUE(choices) << choices.error();
        const auto settings = rawframe::settings_for(*choices, large_12);
        ASSERT_TRUE(settings) << settings.error();
        // Frames count from 1, so frame 1 carries the stream's own date. The settings are const
        // here, and the dated ones come back as a new result.
        const auto frame = rawframe::at_stream_frame(*settings, c.frame);
        ASSERT_TRUE(frame) << rawframe::message(frame.error());
        EXPECT_EQ(frame->time->local, c.local);
        EXPECT_EQ(frame->time->subsecond, c.subsecond);
        // A time without an offset is exactly 19 characters; a longer one here carries +01:00.
        EXPECT_EQ(frame->time->utc_offset, std::string(c.time).size() > 19 ? "+01:00" : "");
        // ASSERT, because the code is dereferenced below and an empty optional must not be.
        ASSERT_EQ(frame->code.has_value(), c.code.has_value());
        if (c.code) {
            EXPECT_EQ(frame->code->hours, c.code->hours);
            EXPECT_EQ(frame->code->minutes, c.code->minutes);
            EXPECT_EQ(frame->code->seconds, c.code->seconds);
            EXPECT_EQ(frame->code->frames, c.code->frames);
        }
    }

    // Without a rate every frame keeps the stream's date, and has no code.
    const auto plain = rawframe::settings_for(*choices_of(values_of({{"time", "2026-12-24T17:30:00"}})), large_12);
    // The frame number has no effect here: without fps there is no step between frames, so the
    // subsecond stays empty and code and rate stay unset.
    const auto third = rawframe::at_stream_frame(*plain, 3);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->time->local, "2026:12:24 17:30:00");
    EXPECT_EQ(third->time->subsecond, "");
    EXPECT_FALSE(third->code || third->fps);

    // A date past the year 9999 is refused, not written with five digits.
    const auto late = rawframe::settings_for(*choices_of(values_of({{"fps", "1"}, {"time", "9999-12-31T23:59:59"}})),
                                             large_12);
    // Frame 1 is 0 s after the start and still in 9999; frame 2 is one second later, in year
    // 10000.
    EXPECT_TRUE(rawframe::at_stream_frame(*late, 1));
    const auto past = rawframe::at_stream_frame(*late, 2);
    ASSERT_FALSE(past);
    EXPECT_EQ(rawframe::message(past.error()), "frame 2 of the stream, at the rate 1, is dated past the year 9999");
    // The largest frame number must be refused as well, so the arithmetic may not wrap round to a
    // date that looks valid.
    EXPECT_FALSE(rawframe::at_stream_frame(*late, UINT64_MAX));
}

// Levels given at one depth, scaled to the frame's: times 2 for each bit
// more, halved and rounded down for each bit fewer, as raw12to10 drops bits.
TEST(CameraOptions, ScalesLevelsToTheFramesDepth)
{
    constexpr rawformat::frame_layout u16_16{{rawformat::layout::u16le, 16}, 100, 10, 200, 0};
    struct scaling {
        std::string bits;  // empty: not given
        std::string black;
        std::string white;
        rawformat::frame_layout frame;
        std::vector<std::uint32_t> black_there;
        std::uint32_t white_there;
    };
    // From 12 to 10 bits divides by 4 and drops the rest: 65 gives 16 and 4095 gives 1023. From 10
    // to 12 multiplies by 4, so 1023 becomes 4092, not 4095: a given white is scaled, not
    // stretched to the frame's maximum. From 10 to 16 multiplies by 64, 3 becoming 192.
    const std::vector<scaling> cases{
        {"12", "64", "4000", small_10, {16}, 1000},
        {"12", "65", "4095", small_10, {16}, 1023},
        {"12", "64,65,66,67", "4094", small_10, {16, 16, 16, 16}, 1023},
        {"12", "64", "4000", large_12, {64}, 4000},
        {"10", "16", "1023", large_12, {64}, 4092},
        {"16", "1024", "65535", large_12, {64}, 4095},
        {"14", "256,257,258,259", "16383", u16_16, {1024, 1028, 1032, 1036}, 65532},
        {"10", "3", "", u16_16, {192}, 65535},  // the default white is the frame's own
        {"", "16", "1000", small_10, {16}, 1000},  // at the frame's depth, as without bits
        {"", "16", "", large_12, {16}, 4095},
    };
    for (const scaling& c : cases) {
        SCOPED_TRACE("bits " + c.bits + ", black " + c.black + ", white " + c.white);
        std::vector<std::pair<std::string, std::string>> pairs{{"black", c.black}};
        // An empty entry leaves its key out altogether, which is what makes the defaults apply.
        if (!c.bits.empty()) {
            pairs.emplace_back("bits", c.bits);
        }
        if (!c.white.empty()) {
            pairs.emplace_back("white", c.white);
        }
        // The frame's own depth is the run's deepest here, so levels given without bits are
        // checked at the depth they will be used at.
        const auto choices = choices_of(values_of(pairs), c.frame.format.bits);
        ASSERT_TRUE(choices) << choices.error();
        const auto settings = rawframe::settings_for(*choices, c.frame);
        ASSERT_TRUE(settings) << settings.error();
        EXPECT_EQ(settings->black, c.black_there);
        EXPECT_EQ(settings->white, c.white_there);
    }

    // Levels are checked at the depth they are given at, whatever the frames.
    const std::vector<std::tuple<std::vector<std::pair<std::string, std::string>>, std::string>> refused{
        {{{"bits", "10"}, {"white", "1024"}}, "--white '1024': not a whole number from 1 to 1023"},
        {{{"bits", "10"}, {"black", "1023"}}, "black level 1023 is not below 1023, the largest 10-bit sample"},
        {{{"bits", "14"}, {"white", "16384"}}, "--white '16384': not a whole number from 1 to 16383"},
    };
    // The limit follows the given bits, not the run's 12: 10 bits allow 1023 and 14 allow 16383,
    // each one less than the refused white.
    for (const auto& [pairs, message] : refused) {
        const auto choices = choices_of(values_of(pairs));
        ASSERT_FALSE(choices);
        EXPECT_EQ(choices.error(), message);
    }
    // 65535 exceeds a 12-bit sample, yet it passes, as 16 bits were stated for it.
    EXPECT_TRUE(choices_of(values_of({{"bits", "16"}, {"white", "65535"}})));

    // A profile's depth is its own levels'; a level typed beside it is at the
    // frame's depth, as typed levels were before profiles stated one, unless
    // the depth is typed too.
    const auto from_profile = [](const std::string& key, const std::string& text) {
        // The third member names the profile line and is left out by values_of, so these values
        // differ from typed ones in more than their wording.
        return rawframe::given_value{text, "cam.profile:1: " + key, "cam.profile:1"};
    };
    // Black is typed, white and bits come from the profile. For the 10-bit frame the typed 16
    // therefore stays 16, while the profile's 4000 at 12 bits becomes 1000.
    rawframe::camera_values mixed = values_of({{"black", "16"}});
    mixed["bits"] = from_profile("bits", "12");
    mixed["white"] = from_profile("white", "4000");
    const auto mixed_choices = choices_of(mixed, 12);
    ASSERT_TRUE(mixed_choices) << mixed_choices.error();
    const auto mixed_10 = rawframe::settings_for(*mixed_choices, small_10);
    ASSERT_TRUE(mixed_10) << mixed_10.error();
    EXPECT_EQ(mixed_10->black, std::vector<std::uint32_t>{16});
    EXPECT_EQ(mixed_10->white, 1000U);
    // Now the depth is typed, so it covers the typed black as well: 16 / 4 = 4. White is 1000 as
    // before.
    mixed["bits"] = rawframe::given_value{"12", "--levels-bits"};
    const auto typed_depth = choices_of(mixed, 12);
    ASSERT_TRUE(typed_depth) << typed_depth.error();
    const auto typed_10 = rawframe::settings_for(*typed_depth, small_10);
    ASSERT_TRUE(typed_10) << typed_10.error();
    EXPECT_EQ(typed_10->black, std::vector<std::uint32_t>{4});
    EXPECT_EQ(typed_10->white, 1000U);

    // Two levels apart at 12 bits may meet at 10.
    const auto meeting =
        choices_of(values_of({{"bits", "12"}, {"black", "4093"}, {"white", "4095"}}));
    // 4093 is below 4095, so the run's check passes. Scaled to 10 bits both are 1023, since the
    // remainders are dropped, and the frame's check has to compare the scaled levels.
    ASSERT_TRUE(meeting) << meeting.error();
    const auto small = rawframe::settings_for(*meeting, small_10);
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error(), "black level 1023 is not below white level 1023 of a 10-bit frame, the levels scaled "
                             "from 12 bits");
}

// The facts as the Python module gives them, typed, never text: refused
// with the messages their text would have had, naming them as given.
TEST(CameraSpec, RefusesTypedValuesNamingThemAsGiven)
{
    using rawframe::camera_spec;
    const auto named = [](const std::string& origin, const std::string& text,
                          const std::vector<std::string>& items = {}) {
        // Carries the text to show beside the typed number. The items hold each element's own
        // text, for messages that single out one element, such as the -1 of a black level.
        return rawframe::typed_name(origin, text, items);
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The messages quote the given text, not the number beside it: INT64_MIN appears with
    // -99999999999999999999, a value no 64-bit integer holds, and NaN appears with a pair where
    // one number was expected. A missing cfa pattern stands for a name that was not recognised.
    const std::vector<std::pair<camera_spec, std::string>> cases{
        {{.white = {{70000, named("white_level", "70000")}}}, "white_level '70000': not a whole number from 1 to 4095"},
        {{.white = {{INT64_MIN, named("white_level", "-99999999999999999999")}}},
         "white_level '-99999999999999999999': not a whole number from 1 to 4095"},
        {{.black = {{{-1}, named("black_level", "-1", {"-1"})}}},
         "black_level '-1': '-1' is not a whole non-negative number"},
        {{.black = {{{0, 0, 4294967296, 0}, named("black_level", "0,0,4294967296,0", {"0", "0", "4294967296", "0"})}}},
         "black_level '0,0,4294967296,0': '4294967296' is not a whole non-negative number"},
        {{.black = {{{1, 2, 3}, named("black_level", "1,2,3", {"1", "2", "3"})}}},
         "black_level '1,2,3': expected one level or four"},
        {{.color_matrix = {{{1, 0, 0, 0, 1, 0, 0, 0}, named("color_matrix", "1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0")}}},
         "color_matrix '1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0': expected 9 numbers"},
        {{.neutral = {{{1, std::numeric_limits<double>::infinity(), 1}, named("as_shot_neutral", "1.0,inf,1.0",
                                                                           {"1.0", "inf", "1.0"})}}},
         "as_shot_neutral '1.0,inf,1.0': 'inf' is not a finite number"},
        {{.iso = {{INT64_MAX, named("iso", "18446744073709551616")}}},
         "iso '18446744073709551616': not a whole number from 1 to 65535"},
        {{.f_number = {{nan, named("f_number", "1.0,2.0")}}}, "f_number '1.0,2.0': not a number from 0.5 to 1000"},
        {{.exposure = {{1.0 / 3, named("exposure_time", "0.3333333333333333")}}},
         "exposure_time '0.3333333333333333': not seconds from 1/1000000 to 86400, as 1/125 or 0.008"},
        {{.make = {{"\n", named("make", "\n")}}}, "make '\\n': must be non-empty printable text"},
        {{.cfa = {{std::nullopt, named("cfa", "RGBG")}}}, "cfa 'RGBG': not RGGB, BGGR, GRBG or GBRG"},
        // The first refused in the order of the keys, black before cfa.
        {{.cfa = {{std::nullopt, named("cfa", "RGBG")}}, .black = {{{1, 2, 3}, named("black_level", "1,2,3")}}},
         "black_level '1,2,3': expected one level or four"},
    };
    for (const auto& [spec, message] : cases) {
        // The spec goes straight to check_camera, skipping read_camera_values, since there is no
        // text to read.
        const auto choices = rawframe::check_camera(spec, 12);
        ASSERT_FALSE(choices) << message;
        EXPECT_EQ(choices.error().kind, rawframe::failure_kind::invalid);
        EXPECT_EQ(rawframe::message(choices.error()), message);
    }
}

// A number of seconds is read as its shortest decimal, which must stay
// within nine places; a fraction stays as given.
TEST(CameraSpec, ReadsExposureSecondsAsTheirShortestDecimal)
{
    // 1/16000 s is 0.0000625, or 625/10000000, which reduces to 1/16000. 0.123456789 uses all nine
    // places and keeps 10^9 as its denominator. The last entry is a fraction already, so it is not
    // reduced.
    const std::vector<std::pair<rawframe::exposure_seconds, std::array<std::uint32_t, 2>>> read{
        {1.0 / 16000, {1, 16000}},       {0.008, {1, 125}},  {1e-6, {1, 1000000}}, {86400.0, {86400, 1}},
        {2.5, {5, 2}},                   {0.123456789, {123456789, 1000000000}},
        {rawframe::seconds_fraction{2, 250}, {2, 250}},
    };
    for (const auto& [seconds, fraction] : read) {
        const auto choices = rawframe::check_camera({.exposure = {{seconds, {"exposure_time"}}}});
        ASSERT_TRUE(choices) << rawframe::message(choices.error());
        EXPECT_EQ(choices->exposure.exposure_time, fraction);
    }
    // 1/3 as a double needs far more than nine places, and 0.1234567891 needs ten. 86400.5 is
    // above a day and 1e-7 below a microsecond. 0x1'0000'0000 is 2^32, one more than 32 bits hold,
    // and a zero numerator is no exposure.
    const std::vector<rawframe::exposure_seconds> refused{
        1.0 / 3, 0.1234567891, 86400.5, 1e-7, -0.008, 1e16, std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(), rawframe::seconds_fraction{1, 0x1'0000'0000},
        rawframe::seconds_fraction{0, 1},
    };
    for (const rawframe::exposure_seconds& seconds : refused) {
        EXPECT_FALSE(rawframe::check_camera({.exposure = {{seconds, {"exposure_time"}}}}));
    }
}

TEST(CameraProfile, ReadsKeysCommentsAndBlankLines)
{
    const auto values = rawframe::parse_profile(
        "# a camera\n\n  cfa = BGGR  # phase\nmodel= The Model\r\nwhite =4000", "cam.profile");
    ASSERT_TRUE(values) << rawframe::message(values.error());
    ASSERT_EQ(values->size(), 3u);
    EXPECT_EQ(values->at("cfa").text, "BGGR");
    EXPECT_EQ(values->at("cfa").origin, "cam.profile:3: cfa");
    EXPECT_EQ(values->at("model").text, "The Model");
    EXPECT_EQ(values->at("white").text, "4000");
}

TEST(CameraProfile, SkipsAByteOrderMark)
{
    // The literal is split because a hex escape takes all the hex digits that follow: joined, the
    // c, f and a of cfa would become part of \xBF.
    const auto values = rawframe::parse_profile("\xEF\xBB\xBF" "cfa = GRBG\n", "cam.profile");
    ASSERT_TRUE(values) << rawframe::message(values.error());
    EXPECT_EQ(values->at("cfa").text, "GRBG");
}

TEST(CameraProfile, RefusesMalformedLinesWithTheirNumber)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"cfa = RGGB\nblack 64\n", "cam.profile:2: expected `key = value`"},
        {"\n\ncolour = 1\n",
         "cam.profile:3: unknown key; the keys are cfa, black, white, bits, color-matrix, neutral, make, model, "
         "time, iso, exposure, f-number, focal-length, lens and fps"},
        {"white = 1\nwhite = 2\n", "cam.profile:2: white is given twice"},
        {"= 4\n", "cam.profile:1: expected `key = value`"},
    };
    for (const auto& [text, message] : cases) {
        const auto values = rawframe::parse_profile(text, "cam.profile");
        ASSERT_FALSE(values) << text;
        EXPECT_EQ(rawframe::message(values.error()), message);
    }
    // A bad value names its line too.
    const auto values = rawframe::parse_profile("\nwhite = lots\n", "cam.profile");
    // parse_profile checks the shape of lines and their keys, not the values, so this succeeds.
    // The refusal comes from the later steps in choices_of, which is why the origin with its line
    // has to travel with the text.
    ASSERT_TRUE(values);
    const auto choices = choices_of(*values);
    ASSERT_FALSE(choices);
    EXPECT_EQ(choices.error(), "cam.profile:2: white: not a whole number from 1 to 4095");
}

TEST(PrintableName, EscapesWhatATerminalWouldActOn)
{
    // The length 3 is needed for the string with a null byte, which would otherwise end at it. In
    // the C1 case the literal is split so that 31 is not read into the hex escape. A backslash is
    // doubled, so an escaped name cannot be confused with one that holds the same characters.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"cam.profile", "cam.profile"},
        {"caf\xC3\xA9 \xE2\x82\xAC.profile", "caf\xC3\xA9 \xE2\x82\xAC.profile"},  // UTF-8 stays
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {std::string("a\0b", 3), "a\\0b"},
        {"\x1B[2J\x7F", "\\x1B[2J\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {"\xC2\x9B" "31m", "\\xC2\\x9B31m"},  // a C1 control, CSI
        {"\xFF\xC3(", "\\xFF\\xC3("},         // a stray byte, a cut-off sequence
        {"\xC0\xAF", "\\xC0\\xAF"},           // an overlong /
    };
    for (const auto& [name, shown] : cases) {
        EXPECT_EQ(frameio::printable(name), shown);
    }
}

// Runs argument lists through the real option definitions, then load_camera_choices, so profile
// reading, checking and merging are tested together. parse leaves the failure's message in error,
// which lets a test write EXPECT_FALSE(parse(...)) and look at the reason afterwards.
class CameraCommandLine : public ::testing::Test {
protected:
    rawframe::outcome<rawframe::camera_choices> parse(std::vector<std::string> args)
    {
        // A new parser and new arguments each time, so that options from one call do not carry
        // into the next within a test.
        CLI::App app;
        rawframe::camera_arguments arguments;
        rawframe::add_camera_options(app, arguments);
        std::vector<const char*> argv{"rawframe"};
        for (const std::string& arg : args) {
            // These pointers stay valid because args is not changed while argv is in use.
            argv.push_back(arg.c_str());
        }
        // CLI11 throws on a malformed command line, so the outcome below covers just the failures
        // found after it.
        app.parse(static_cast<int>(argv.size()), argv.data());
        auto choices = rawframe::load_camera_choices(arguments);
        // Cleared on success, so a message from an earlier call is not mistaken for this one's.
        error = choices ? std::string() : rawframe::message(choices.error());
        return choices;
    }

    test_support::scratch_directory dir;
    std::string error;
};

TEST_F(CameraCommandLine, OptionsOverrideTheProfile)
{
    const std::string profile = (dir.path() / "cam.profile").string();
    // The temporary stream closes at the end of the statement, so the text is written out before
    // parse opens the file.
    std::ofstream(profile) << "cfa = GRBG\nwhite = 3000\nmake = Profile Maker\n";
    // The = form keeps a value that starts with a minus sign from being taken for an option.
    const auto choices = parse({"--profile", profile, "--white", "2000", "--color-matrix=-1,0,0,0,1,0,0,0,1"});
    ASSERT_TRUE(choices) << error;
    EXPECT_EQ(choices->cfa, rawframe::cfa_pattern::grbg);
    EXPECT_EQ(choices->white, 2000u);
    EXPECT_EQ(choices->make, "Profile Maker");
    EXPECT_EQ(choices->color_matrix[0], -1);
}

TEST_F(CameraCommandLine, RefusesAMissingOrBadProfile)
{
    EXPECT_FALSE(parse({"--profile", (dir.path() / "none").string()}));
    EXPECT_NE(error.find("cannot read the profile"), std::string::npos) << error;
    EXPECT_FALSE(parse({"--profile", dir.path().string()}));
    EXPECT_NE(error.find("cannot read the profile"), std::string::npos) << error;
    // A device that never ends: reading it to the end would not return, so the type has to be
    // checked before the content.
    EXPECT_FALSE(parse({"--profile", "/dev/zero"}));
    EXPECT_NE(error.find("/dev/zero: not a regular file"), std::string::npos) << error;
    const std::string fifo = (dir.path() / "fifo").string();
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so an
    // ordinary open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(parse({"--profile", fifo}));  // refused, not waited on
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    const std::string long_profile = (dir.path() / "long.profile").string();
    // 70000 characters exceed 64 KiB, or 65536 bytes. They form one comment line, so the length
    // alone makes the profile bad.
    std::ofstream(long_profile) << std::string(70000, '#');
    EXPECT_FALSE(parse({"--profile", long_profile}));
    EXPECT_NE(error.find("longer than 64 KiB"), std::string::npos) << error;

    const std::string profile = (dir.path() / "cam.profile").string();
    std::ofstream(profile) << "white = 3000\nblack = 3000\n";
    EXPECT_FALSE(parse({"--profile", profile}));
    EXPECT_EQ(error, "the black level of " + profile + ":2 is not below the white level of " + profile + ":1");
    // The pair is judged after merging: the typed 64 replaces the profile's 3000 and is below its
    // white.
    EXPECT_TRUE(parse({"--profile", profile, "--black", "64"})) << error;

    // A bad line is refused even where an option overrides its key.
    std::ofstream(profile) << "black = bad\n";
    // Opening the stream again replaced the old text. Unlike the pair of levels above, a single
    // value of the profile is checked before merging, so the typed 7 does not hide the bad line.
    EXPECT_FALSE(parse({"--profile", profile, "--black", "7"}));
    EXPECT_NE(error.find("cam.profile:1: black"), std::string::npos) << error;
}

// The reading's failures carry the system's errno, or the one nearest a
// file that cannot be used as it stands.
TEST_F(CameraCommandLine, ProfileReadFailuresCarryTheirErrno)
{
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string long_profile = (dir.path() / "long.profile").string();
    std::ofstream(long_profile) << std::string(70000, '#');
    // ENOENT is the system's own; EINVAL goes with a file of the wrong type and EFBIG with one
    // over the size limit.
    const std::vector<std::tuple<std::string, rawframe::failure_kind, int>> cases{
        {(dir.path() / "none").string(), rawframe::failure_kind::system, ENOENT},
        {fifo, rawframe::failure_kind::file, EINVAL},
        {long_profile, rawframe::failure_kind::file, EFBIG},
    };
    for (const auto& [profile, kind, number] : cases) {
        const auto choices = rawframe::load_camera_choices({.profile = profile, .given = {}});
        ASSERT_FALSE(choices) << profile;
        EXPECT_EQ(choices.error().kind, kind) << profile;
        EXPECT_EQ(choices.error().number, number) << profile;
        EXPECT_EQ(choices.error().path, profile);
    }
}

// A profile may be any file the user can name, so a message about it names
// the file, the line and the key, never what the file holds.
TEST_F(CameraCommandLine, ProfileMessagesNeverShowItsText)
{
    struct refusal {
        std::string file;
        std::string text;
        std::string message;  // after the profile's path
        std::vector<std::string> hidden;
    };
    // Where a typed value would be quoted, a position is given: x9y is the third level, s3cret the
    // fifth matrix number. The text with a null byte is 18 characters long, 12 before it and 5
    // after, and must be refused whole, not cut to a valid 4000.
    const std::vector<refusal> refusals{
        {"cam.profile", "# users\nroot:$6$Xy$Q9kz:19000:0:99999:7:::\n", ":2: expected `key = value`",
         {"root", "$6$", "Q9kz"}},
        {"cam.profile", "white = 4000\npassword = hunter2\n", ":2: unknown key; the keys are cfa, black",
         {"password", "hunter2"}},
        {"cam.profile", "white = hunter2\n", ":1: white: not a whole number from 1 to 4095", {"hunter2"}},
        {"cam.profile", "cfa = s3cret\n", ":1: cfa: not RGGB, BGGR, GRBG or GBRG", {"s3cret"}},
        {"cam.profile", std::string("white = 4000\0tail\n", 18), ":1: white: not a whole number from 1 to 4095",
         {std::string(1, '\0'), "4000", "tail"}},
        {"cam.profile", "black = 1,2,x9y,4\n", ":1: black: level 3 is not a whole non-negative number", {"x9y"}},
        {"cam.profile", "color-matrix = 1,0,0,0,s3cret,0,0,0,1\n",
         ":1: color-matrix: number 5 is not a finite number", {"s3cret"}},
        {"cam.profile", "neutral = 1,1,4321\n", ":1: neutral: number 3 is not from 0.001 to 1000", {"4321"}},
        {"cam.profile", "color-matrix = 1111,0,0,0,1,0,0,0,1\n",
         ":1: color-matrix: number 1 is not from -1000 to 1000", {"1111"}},
        {"cam.profile", "white = 3001\nblack = 3002\n",
         ":2 is not below the white level of ", {"3001", "3002"}},
        {"cam\n.profile", "a secret\n", ":1: expected `key = value`", {"\n", "secret"}},
    };
    for (const refusal& r : refusals) {
        const std::string profile = (dir.path() / r.file).string();
        std::ofstream(profile) << r.text;
        EXPECT_FALSE(parse({"--profile", profile})) << r.text;
        // The path is compared in its escaped form. For the name with a newline the message holds
        // a backslash and an n, so the raw newline can be listed as hidden.
        EXPECT_NE(error.find(frameio::printable(profile) + r.message), std::string::npos) << error;
        for (const std::string& hidden : r.hidden) {
            EXPECT_EQ(error.find(hidden), std::string::npos) << error;
        }
    }

    // A name is escaped also when the file cannot be read; a value typed on
    // the command line is the user's own, so it is shown.
    EXPECT_FALSE(parse({"--profile", (dir.path() / "no\x1B[2Jsuch").string()}));
    EXPECT_NE(error.find("no\\x1B[2Jsuch: "), std::string::npos) << error;
    EXPECT_EQ(error.find('\x1B'), std::string::npos) << error;
    const std::string profile = (dir.path() / "cam.profile").string();
    std::ofstream(profile) << "make = Maker\n";
    EXPECT_FALSE(parse({"--profile", profile, "--white", "abc"}));
    EXPECT_EQ(error, "--white 'abc': not a whole number from 1 to 4095");
}

}  // namespace

namespace {

// A frame's facts: its sidecar over the run's profile, the command line over
// both, the file's modification time when none gives a time.
class FrameCamera : public CameraCommandLine {
protected:
    // a.raw has a sidecar and b.raw has none, so b.raw shows what the profile alone gives. Their
    // contents are empty because the layout is passed in as small_10.
    void SetUp() override
    {
        write("cam.profile", "iso = 100\nlens = Profile Lens\nmake = Profile Maker\nexposure = 1/60\n"
                             "time = 2020-01-01T00:00:00\n");
        write("a.raw", "");
        write("b.raw", "");
        write("a.raw.profile", "# shot 1\niso = 200\nlens = Sidecar Lens\ntime = 2026-12-24T17:30:00+01:00\n");
    }

    void write(const std::string& name, const std::string& text) const
    {
        // Replaces what the file held. Binary mode writes the text byte for byte, and the stream
        // closes before the function returns.
        std::ofstream(dir.path() / name, std::ios::binary) << text;
    }

    // The frame `name`, the running user's, last modified at `modified`.
    rawframe::outcome<rawframe::frame_camera> frame(const std::string& name, const rawframe::camera_choices& choices,
                                                    std::timespec modified = {}) const
    {
        // Zeroed, then given the two facts these tests set: an owner, which decides whose sidecars
        // are read, and a modification time, used when no time was given. It need not match the
        // file on disk.
        struct stat status {};
        status.st_uid = ::geteuid();
        status.st_mtim = modified;
        return rawframe::camera_for_frame(choices, (dir.path() / name).string(), small_10, status);
    }
};

TEST_F(FrameCamera, SidecarGoesOverTheProfileAndUnderTheCommandLine)
{
    const std::string profile = (dir.path() / "cam.profile").string();
    const auto choices = parse({"--profile", profile, "--lens", "Option Lens"});
    ASSERT_TRUE(choices) << error;

    const auto a = frame("a.raw", *choices);
    ASSERT_TRUE(a) << rawframe::message(a.error());
    // The sidecar's name is the frame's whole name with .profile added, the extension kept.
    EXPECT_EQ(a->sidecar, (dir.path() / "a.raw.profile").string());
    EXPECT_EQ(a->settings.exposure.iso, 200u);                 // the sidecar's over the profile's
    EXPECT_EQ(a->settings.exposure.lens, "Option Lens");       // the command line's over both
    EXPECT_EQ(a->settings.make, "Profile Maker");              // the profile's where no other gives it
    // The sidecar is silent on exposure, so the profile's 1/60 fills the gap: merging goes key by
    // key.
    EXPECT_EQ(a->settings.exposure.exposure_time, (std::array<std::uint32_t, 2>{1, 60}));
    ASSERT_TRUE(a->settings.time);
    EXPECT_EQ(a->settings.time->local, "2026:12:24 17:30:00");
    EXPECT_EQ(a->settings.time->utc_offset, "+01:00");

    const auto b = frame("b.raw", *choices);  // no sidecar: the run's facts
    ASSERT_TRUE(b) << rawframe::message(b.error());
    EXPECT_EQ(b->sidecar, "");
    EXPECT_EQ(b->settings.exposure.iso, 100u);
    // The profile's time wins over the file's modification time, which is the last resort.
    EXPECT_EQ(b->settings.time->local, "2020:01:01 00:00:00");

    const auto typed = parse({"--profile", profile, "--iso", "800", "--time", "2027-01-02T03:04:05"});
    ASSERT_TRUE(typed) << error;
    const auto a_typed = frame("a.raw", *typed);
    ASSERT_TRUE(a_typed) << rawframe::message(a_typed.error());
    EXPECT_EQ(a_typed->settings.exposure.iso, 800u);
    EXPECT_EQ(a_typed->settings.exposure.lens, "Sidecar Lens");
    EXPECT_EQ(a_typed->settings.time->local, "2027:01:02 03:04:05");
    // The typed time replaces the sidecar's as a whole. The sidecar's +01:00 must not be left on a
    // time that was typed without an offset.
    EXPECT_EQ(a_typed->settings.time->utc_offset, "");

    // The sidecar's levels go over the profile's, at the sidecar's depth.
    write("a.raw.profile", "black = 64\nbits = 12\n");
    // The choices are the ones from the start of the test, so the sidecar is read anew for this
    // call. 64 at 12 bits is 64 / 4 = 16 for this 10-bit frame.
    const auto levels = frame("a.raw", *choices);
    ASSERT_TRUE(levels) << rawframe::message(levels.error());
    EXPECT_EQ(levels->settings.black, std::vector<std::uint32_t>{16});
}

// Without a time given, the file's modification time in the machine's local
// time, with its offset from UTC, as localtime_r tells it.
TEST_F(FrameCamera, TimeFromTheFilesModification)
{
    const auto choices = parse({});
    ASSERT_TRUE(choices) << error;
    const std::string path = (dir.path() / "b.raw").string();
    const char* const previous_zone = std::getenv("TZ");
    // Copied, since the pointer from getenv may be invalid once setenv changes the variable.
    const std::string kept = previous_zone != nullptr ? previous_zone : "";
    // In a POSIX TZ string the sign is reversed: CET-1 is one hour ahead of UTC and EST5 five
    // hours behind. 1798129800 is 16:30:00 UTC, so it reads 17:30 in the first and 11:30 in the
    // last.
    const std::vector<std::tuple<const char*, std::time_t, std::string, std::string>> cases{
        // 2026-12-24T17:30:00+01:00 and 2024-02-29T23:59:58+05:30, each in its own zone.
        {"CET-1", 1798129800, "2026:12:24 17:30:00", "+01:00"},
        {"IST-5:30", 1709231398, "2024:02:29 23:59:58", "+05:30"},
        {"UTC0", 1798129800, "2026:12:24 16:30:00", "+00:00"},
        {"EST5", 1798129800, "2026:12:24 11:30:00", "-05:00"},
    };
    // localtime_r is not required to look at TZ again, so tzset follows each change.
    for (const auto& [zone, seconds, local, offset] : cases) {
        SCOPED_TRACE(zone);
        ::setenv("TZ", zone, 1);
        ::tzset();
        // Access and modification time, in that order. The time goes through the file system and
        // comes back by stat before the frame is given it.
        const std::array<timespec, 2> times{timespec{seconds, 0}, timespec{seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), 0), 0);
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        const auto b = frame("b.raw", *choices, status.st_mtim);
        ASSERT_TRUE(b) << rawframe::message(b.error());
        ASSERT_TRUE(b->settings.time);
        EXPECT_EQ(b->settings.time->local, local);
        EXPECT_EQ(b->settings.time->utc_offset, offset);
    }
    // The zone belongs to the whole process, so later tests would see it. A variable that was
    // unset is unset again, as an empty TZ means something else than none.
    if (previous_zone != nullptr) {
        ::setenv("TZ", kept.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

// A bad sidecar fails its frame, naming the sidecar and its line; one that is
// not a regular file is refused without waiting on it.
TEST_F(FrameCamera, RefusesABadSidecarNamingIt)
{
    const auto choices = parse({});
    ASSERT_TRUE(choices) << error;
    const std::string sidecar = (dir.path() / "a.raw.profile").string();
    // The first five cases name one line, the one on levels names two, and the long file none.
    // White 2000 would pass for a 12-bit run, but a sidecar is checked against its one frame,
    // whose limit is 1023.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"iso = 100\nshutter = 1/8\n", sidecar + ":2: unknown key"},
        {"\n\nexposure = 1/0\n", sidecar + ":3: exposure: not seconds"},
        {"iso = 100\niso = 200\n", sidecar + ":2: iso is given twice"},
        {"time = 2026-02-30T00:00:00\n", sidecar + ":1: time: not a date and time"},
        {"white = 2000\n", sidecar + ":1: white: not a whole number from 1 to 1023"},  // its frame is 10-bit
        {"black = 1000\nwhite = 900\n", "the black level of " + sidecar + ":1 is not below the white level of " +
                                            sidecar + ":2"},
        {std::string(70000, '#'), "the sidecar " + sidecar + " is longer than 64 KiB"},
    };
    for (const auto& [text, message] : cases) {
        write("a.raw.profile", text);
        const auto a = frame("a.raw", *choices);
        ASSERT_FALSE(a) << text;
        // Position 0 means that the message begins with the expected text, which may leave out its
        // end.
        EXPECT_EQ(rawframe::message(a.error()).find(message), 0u) << rawframe::message(a.error());
    }
    // Checked alone too, where the command line overrides it.
    write("a.raw.profile", "iso = lots\n");
    const auto overridden = parse({"--iso", "100"});
    ASSERT_TRUE(overridden) << error;
    // The typed 100 would win, but the sidecar's own values are checked first, so the bad line
    // still fails the frame.
    EXPECT_FALSE(frame("a.raw", *overridden));

    std::filesystem::remove(sidecar);
    // The regular sidecar has to go first, as mkfifo fails on a name that exists.
    ASSERT_EQ(::mkfifo(sidecar.c_str(), 0600), 0);
    const auto fifo = frame("a.raw", *choices);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(rawframe::message(fifo.error()), "cannot read the sidecar " + sidecar + ": not a regular file");
    std::filesystem::remove(sidecar);
    std::filesystem::create_directory(sidecar);
    const auto directory = frame("a.raw", *choices);
    ASSERT_FALSE(directory);
    EXPECT_NE(rawframe::message(directory.error()).find("cannot read the sidecar " + sidecar), std::string::npos) << rawframe::message(directory.error());
    // Through a link to a device, refused the same way.
    std::filesystem::remove(sidecar);
    // The link is followed to judge the type: a regular file reached through a link can be read,
    // as the next test shows, but a device cannot.
    std::filesystem::create_symlink("/dev/zero", sidecar);
    const auto device = frame("a.raw", *choices);
    ASSERT_FALSE(device);
    EXPECT_EQ(rawframe::message(device.error()), "cannot read the sidecar " + sidecar + ": not a regular file");
    // A link to nothing is a sidecar that cannot be read, not a frame without one.
    std::filesystem::remove(sidecar);
    std::filesystem::create_symlink(dir.path() / "gone.profile", sidecar);
    const auto dangling = frame("a.raw", *choices);
    // If a missing target counted as a missing sidecar, the frame would go on without its facts
    // and nobody would be told.
    ASSERT_FALSE(dangling);
    EXPECT_EQ(rawframe::message(dangling.error()), "cannot read the sidecar " + sidecar + ": No such file or directory");
}

// Only the running user's, root's or the frame's owner's sidecar is read,
// through their links alone; another user's, which anyone who may write the
// frame's directory could plant, is ignored, saying whose it is.
TEST_F(FrameCamera, ReadsOnlyTheSidecarOfTheUserRootOrTheFramesOwner)
{
    // Changing a file's owner to another user takes root's rights. It also means that the running
    // user and root are the same in the cases below.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files to other users";
    }
    const auto choices = parse({});
    ASSERT_TRUE(choices) << error;
    const std::string sidecar = (dir.path() / "a.raw.profile").string();
    const std::string target = (dir.path() / "facts").string();
    // lchown takes numbers, so these users need not exist on the machine.
    constexpr uid_t root = 0;
    constexpr uid_t owner = 65534;  // the frame's, in most cases
    constexpr uid_t other = 65533;
    enum class planted { file, link, dangling_link, fifo };
    struct trust_case {
        const char* name;
        planted what;
        uid_t frame_owner;
        uid_t sidecar_owner;  // of the sidecar's name: the file, the link or the FIFO
        uid_t target_owner;   // of the file a link leads to
        const char* told;     // why it is ignored; empty: read, or for a FIFO refused
    };
    // Two owners matter for a link, its own and that of the file it leads to, and both have to
    // pass: another user's link to root's file is ignored for the link, and root's link to another
    // user's file for the file.
    const trust_case cases[] = {
        {"root's beside the owner's frame", planted::file, owner, root, root, ""},
        {"the frame owner's", planted::file, owner, owner, owner, ""},
        {"another user's beside root's frame", planted::file, root, owner, owner, "another user's file"},
        {"a third user's", planted::file, owner, other, other, "another user's file"},
        {"another user's link to root's file", planted::link, root, owner, root, "another user's link"},
        {"root's link to another user's file", planted::link, root, root, owner, "another user's file"},
        {"the frame owner's link to their file", planted::link, owner, owner, owner, ""},
        {"another user's link to nothing", planted::dangling_link, root, owner, root, "another user's link"},
        {"another user's FIFO", planted::fifo, root, owner, owner, "another user's FIFO"},
        {"the frame owner's FIFO", planted::fifo, owner, owner, owner, ""},
    };
    for (const trust_case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove takes away a link, not what it leads to, and does nothing when the name is
        // missing, so each case starts with neither name.
        std::filesystem::remove(sidecar);
        std::filesystem::remove(target);
        switch (c.what) {
        case planted::file:
            write("a.raw.profile", "iso = 200\n");
            break;
        case planted::link:
            write("facts", "iso = 200\n");
            ASSERT_EQ(::lchown(target.c_str(), c.target_owner, c.target_owner), 0);
            std::filesystem::create_symlink(target, sidecar);
            break;
        case planted::dangling_link:
            // target was removed above and is not written here, so the link leads nowhere.
            std::filesystem::create_symlink(target, sidecar);
            break;
        case planted::fifo:
            ASSERT_EQ(::mkfifo(sidecar.c_str(), 0600), 0);
            break;
        }
        // lchown changes a link itself. chown would follow it, giving away the target instead, or
        // failing where there is none.
        ASSERT_EQ(::lchown(sidecar.c_str(), c.sidecar_owner, c.sidecar_owner), 0);
        struct stat status {};
        status.st_uid = c.frame_owner;
        const auto a = rawframe::camera_for_frame(*choices, (dir.path() / "a.raw").string(), small_10, status);
        // Ownership comes before type: a FIFO from another user is ignored and the frame goes on,
        // while one from an accepted owner fails the frame.
        if (c.what == planted::fifo && std::string(c.told).empty()) {
            ASSERT_FALSE(a);
            EXPECT_EQ(rawframe::message(a.error()), "cannot read the sidecar " + sidecar + ": not a regular file");
            continue;
        }
        ASSERT_TRUE(a) << rawframe::message(a.error());
        if (std::string(c.told).empty()) {
            EXPECT_EQ(a->sidecar, sidecar);
            EXPECT_EQ(a->ignored, "");
            EXPECT_EQ(a->settings.exposure.iso, 200u);
        } else {
            // An ignored sidecar does not fail the frame. It leaves the facts as if there were
            // none, and ignored holds the reason for whoever reports it.
            EXPECT_EQ(a->sidecar, "");
            EXPECT_EQ(a->ignored, "ignoring the sidecar " + sidecar + ": " + c.told);
            EXPECT_FALSE(a->settings.exposure.iso);
            // Nothing was given on the command line either, so no source of facts may be listed.
            EXPECT_TRUE(a->sources.empty());
        }
    }
}

}  // namespace
