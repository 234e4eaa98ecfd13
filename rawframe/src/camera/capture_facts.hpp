#pragma once

// Reading the facts of how and when a frame was taken, in the ranges EXIF
// can state and a camera could give.

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "rawframe/camera/camera_facts.hpp"
#include "rawframe/camera/camera_spec.hpp"

namespace rawframe {

// "2026-12-24T17:30:00", or with its offset from UTC, "2026-12-24T17:30:00+01:00":
// a real calendar date of a four-digit year from 0001, hours 0 to 23, an
// offset within +-14:00. None when it is not one.
std::optional<capture_time> parse_capture_time(const std::string& text);

// The local time of the machine at `moment`, with its offset from UTC.
// None when it cannot be told or its year has not four digits.
std::optional<capture_time> local_capture_time(const std::timespec& moment);

// `time` moved on by `seconds`, its offset kept, across days, months and
// leap years. None when that passes the year 9999.
std::optional<capture_time> seconds_later(const capture_time& time, std::uint64_t seconds);

// A number, "0.008" or "1/125", as a fraction: a decimal one reduced (0.008
// is 1/125) from whole digits and at most nine decimals, a fraction as given
// of two whole numbers within 32 bits. None when it is neither. Seconds and
// frame rates are read so.
std::optional<seconds_fraction> read_fraction(const std::string& text);

// Seconds as an EXIF rational: from 1/1000000 s to 86400 s (a day), numerator
// and denominator within 32 bits, a number as its shortest decimal. None
// otherwise.
std::optional<std::array<std::uint32_t, 2>> exposure_time(const exposure_seconds& seconds);

// The ranges of the other facts, and how messages state them.
inline constexpr std::uint32_t lowest_iso = 1;
inline constexpr std::uint32_t highest_iso = 65535;  // EXIF stores it in 16 bits
struct fact_range {
    double low;
    double high;
    const char* text;
};
inline constexpr fact_range f_number_range{0.5, 1000, "from 0.5 to 1000"};
inline constexpr fact_range focal_length_range{0.1, 100000, "from 0.1 to 100000 (millimetres)"};

// Frames a second, 24 or 30000/1001, from 1 to 1000: beyond that frames
// would share a millisecond of their dates. Reduced, each part within 31
// bits, as a DNG's signed rational holds it. None otherwise.
std::optional<frame_rate> checked_frame_rate(const seconds_fraction& rate);

}  // namespace rawframe
