/*
 * Reads capture times, exposure times and frame rates into checked values, and moves a capture
 * time on by seconds. A time is kept as text, "2026:12:24 17:30:00", which local_text writes and
 * seconds_later takes apart again with the helper that also parses typed dates. Its arithmetic
 * counts days from 1 March of year 0, so that months and leap years carry over by themselves.
 * Numbers become exact fractions in read_fraction, and exposure_time and checked_frame_rate then
 * hold them to their ranges. Failure is an empty optional, without a message.
 */
#include "camera/capture_facts.hpp"

#include <charconv>
#include <cstdio>
#include <numeric>
#include <string_view>

#include "rawframe/camera/option_checks.hpp"

namespace rawframe {

namespace {

// The number that `count` decimal digits at `position` of `text` spell.
std::optional<unsigned> digits_at(std::string_view text, std::size_t position, std::size_t count)
{
    // A text too short for the digits gives none. Callers ask for four digits at most, so `value`
    // cannot overflow.
    if (position + count > text.size()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text.substr(position, count)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// Numbers as read, not yet a real date: a month may be 0 or 99 until the caller checks it.
struct date_and_time {
    unsigned year;
    unsigned month;
    unsigned day;
    unsigned hour;
    unsigned minute;
    unsigned second;
};

// The six numbers of "2026-12-24T17:30:00" and of "2026:12:24 17:30:00",
// which put them at the same places; none where one is not all digits.
std::optional<date_and_time> date_and_time_at(std::string_view text)
{
    // The separators between the numbers are skipped unseen; parse_capture_time checks them
    // itself.
    const auto year = digits_at(text, 0, 4);
    const auto month = digits_at(text, 5, 2);
    const auto day = digits_at(text, 8, 2);
    const auto hour = digits_at(text, 11, 2);
    const auto minute = digits_at(text, 14, 2);
    const auto second = digits_at(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) {
        return std::nullopt;
    }
    return date_and_time{*year, *month, *day, *hour, *minute, *second};
}

// `month` must be 1 to 12, since it indexes the table. February has 29 days in 2000 and 2024, 28
// in 1900 and 2026.
unsigned days_in_month(unsigned year, unsigned month)
{
    constexpr std::array<unsigned, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// "+01:00" for an offset of `minutes` east of UTC.
std::string offset_text(long minutes)
{
    char text[8];
    // The sign is taken off first, so that -90 divides into 1 and 30 and gives "-01:30".
    const long whole = minutes < 0 ? -minutes : minutes;
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", minutes < 0 ? '-' : '+', whole / 60 % 100, whole % 60);
    return text;
}

// The places of the digits must stay those date_and_time_at reads. The remainders hold each number
// to its width, so the text is 19 characters and fits.
std::string local_text(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second)
{
    char text[24];
    std::snprintf(text, sizeof text, "%04u:%02u:%02u %02u:%02u:%02u", year % 10000, month % 100, day % 100,
                  hour % 100, minute % 100, second % 100);
    return text;
}

// 840 minutes, the limit for typed offsets and for the machine's own.
constexpr long longest_offset_minutes = 14 * 60;

// Each day counts the same: leap seconds are not known here.
constexpr std::uint64_t seconds_a_day = 86400;

// Days from 0000-03-01 to the date, the year taken to begin in March so
// that a leap day ends it; `year` from 1.
std::uint64_t days_from_date(unsigned year, unsigned month, unsigned day)
{
    // January and February belong to the year before; with `year` from 1 the subtraction cannot
    // wrap.
    const unsigned march_year = month <= 2 ? year - 1 : year;
    const unsigned era = march_year / 400;
    const unsigned year_of_era = march_year % 400;
    // Months count from March as 0, and (153 * m + 2) / 5 is the days before month m. For 24
    // December m is 9: 275 days before it, so day 298 of the year, counted from 0.
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    // A leap day every fourth year but not every hundredth; the four-hundredth is covered by the
    // era's 146097 days. 2026-12-24 is year 26 of era 5: 9490 + 6 - 0 + 298 = 9794.
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return std::uint64_t{era} * 146097 + day_of_era;
}

// The year has 64 bits because it may lie past 9999 until seconds_later checks it.
struct calendar_date {
    std::uint64_t year;
    unsigned month;
    unsigned day;
};

// The date `days` after 0000-03-01, days_from_date undone.
calendar_date date_from_days(std::uint64_t days)
{
    const std::uint64_t era = days / 146097;
    const auto day_of_era = static_cast<unsigned>(days % 146097);
    // Leap days are taken out before dividing by 365: day 9794 gives 9788 / 365 = 26. The last
    // term is for the era's final day, 146096, which would otherwise give year 400 instead of 399.
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // The month formula undone: day 298 gives 1492 / 153 = 9, which is December, and the day 298 -
    // 275 + 1 = 24.
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    return {era * 400 + year_of_era + (month <= 2 ? 1 : 0), month, day_of_year - (153 * shifted_month + 2) / 5 + 1};
}

}  // namespace

std::optional<capture_time> parse_capture_time(const std::string& text)
{
    // YYYY-MM-DDTHH:MM:SS, then nothing or +HH:MM / -HH:MM.
    constexpr std::string_view shape = "0000-00-00T00:00:00";
    // The length comes first: the indexing below relies on 19 characters, or 25 with an offset.
    if (text.size() != shape.size() && text.size() != shape.size() + 6) {
        return std::nullopt;
    }
    for (const std::size_t separator : {4u, 7u, 10u, 13u, 16u}) {
        if (text[separator] != shape[separator]) {
            return std::nullopt;
        }
    }
    const auto at = date_and_time_at(text);
    // The month's range is tested before days_in_month indexes its table by it. A second of 60 is
    // refused, and so is 2026-02-29.
    if (!at || at->year == 0 || at->month == 0 || at->month > 12 || at->day == 0 ||
        at->day > days_in_month(at->year, at->month) || at->hour > 23 || at->minute > 59 || at->second > 59) {
        return std::nullopt;
    }
    // The time stays local as written; the offset is kept beside it, not applied.
    capture_time time{local_text(at->year, at->month, at->day, at->hour, at->minute, at->second), ""};
    if (text.size() == shape.size()) {
        return time;
    }
    const char sign = text[shape.size()];
    // In "+01:00" the sign is at 19, the hours at 20, the colon at 22 and the minutes at 23.
    const auto offset_hours = digits_at(text, shape.size() + 1, 2);
    const auto offset_minutes = digits_at(text, shape.size() + 4, 2);
    // "+14:00" makes 840 minutes and passes; "+14:01" makes 841 and is refused.
    if ((sign != '+' && sign != '-') || text[shape.size() + 3] != ':' || !offset_hours || !offset_minutes ||
        *offset_minutes > 59 || *offset_hours * 60 + *offset_minutes > longest_offset_minutes) {
        return std::nullopt;
    }
    time.utc_offset = text.substr(shape.size());
    return time;
}

std::optional<capture_time> seconds_later(const capture_time& time, std::uint64_t seconds)
{
    // "2026:12:24 17:30:00", as local_text writes it.
    const auto at = date_and_time_at(time.local);
    // Past ten thousand years of seconds, no date has four digits.
    constexpr std::uint64_t beyond_any_date = std::uint64_t{10000} * 366 * seconds_a_day;
    // The limit on `seconds` also keeps the sum below far from wrapping round 64 bits.
    if (!at || at->year == 0 || at->month == 0 || at->month > 12 || seconds > beyond_any_date) {
        return std::nullopt;
    }
    // One second after 2026:12:31 23:59:59 the seconds of the day reach 86400, which is one more
    // day and 0 left: 2027:01:01 00:00:00.
    const std::uint64_t moment = days_from_date(at->year, at->month, at->day) * seconds_a_day + at->hour * 3600u +
                                 at->minute * 60u + at->second + seconds;
    const calendar_date date = date_from_days(moment / seconds_a_day);
    // Tested before local_text, whose remainder would write the year 10000 as 0000.
    if (date.year > 9999) {
        return std::nullopt;
    }
    const auto of_day = static_cast<unsigned>(moment % seconds_a_day);
    return capture_time{local_text(static_cast<unsigned>(date.year), date.month, date.day, of_day / 3600,
                                   of_day / 60 % 60, of_day % 60),
                        time.utc_offset, time.subsecond};
}

std::optional<capture_time> local_capture_time(const std::timespec& moment)
{
    // Only whole seconds are used; the nanoseconds of `moment` are dropped. tm_year counts from
    // 1900 and tm_mon from 0, hence the additions.
    std::tm local{};
    if (::localtime_r(&moment.tv_sec, &local) == nullptr || local.tm_year + 1900 < 1 || local.tm_year + 1900 > 9999) {
        return std::nullopt;
    }
    const auto field = [](int value) { return static_cast<unsigned>(value); };
    capture_time time{local_text(field(local.tm_year + 1900), field(local.tm_mon + 1), field(local.tm_mday),
                                 field(local.tm_hour), field(local.tm_min), field(local.tm_sec)),
                      ""};
    // tm_gmtoff is in seconds east of UTC. An offset out of range is left empty, and the time is
    // still given.
    const long offset_minutes = local.tm_gmtoff / 60;
    if (offset_minutes >= -longest_offset_minutes && offset_minutes <= longest_offset_minutes) {
        time.utc_offset = offset_text(offset_minutes);
    }
    return time;
}

std::optional<seconds_fraction> read_fraction(const std::string& text)
{
    // A fraction is not reduced: "2/250" stays 2/250. A zero below the line is refused.
    if (const std::size_t slash = text.find('/'); slash != std::string::npos) {
        std::uint32_t top = 0;
        std::uint32_t bottom = 0;
        if (!parse_whole(text.substr(0, slash), top) || !parse_whole(text.substr(slash + 1), bottom) ||
            bottom == 0) {
            return std::nullopt;
        }
        return seconds_fraction{top, bottom};
    }
    // Whole digits, then at most nine decimals: 10^9 stays within 32 bits.
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string decimals = point == std::string::npos ? "" : text.substr(point + 1);
    std::uint32_t whole_part = 0;
    std::uint32_t decimal_part = 0;
    if (!parse_whole(whole, whole_part) || decimals.size() > 9 ||
        (point != std::string::npos && !parse_whole(decimals, decimal_part))) {
        return std::nullopt;
    }
    // For "0.008" the denominator becomes 1000 and the numerator 8; divided by their common 8 they
    // are 1/125.
    std::uint64_t denominator = 1;
    for (std::size_t i = 0; i < decimals.size(); ++i) {
        denominator *= 10;
    }
    // At most 4294967295 * 10^9 + 999999999, which 64 bits hold.
    std::uint64_t numerator = std::uint64_t{whole_part} * denominator + decimal_part;
    const std::uint64_t common = std::gcd(numerator, denominator);
    if (common != 0) {
        numerator /= common;
        denominator /= common;
    }
    return seconds_fraction{numerator, denominator};
}

std::optional<frame_rate> checked_frame_rate(const seconds_fraction& rate)
{
    if (rate.denominator == 0) {
        return std::nullopt;
    }
    // Not zero: the denominator is not.
    const std::uint64_t common = std::gcd(rate.numerator, rate.denominator);
    const std::uint64_t frames = rate.numerator / common;
    const std::uint64_t seconds = rate.denominator / common;
    constexpr std::uint64_t most_frames_a_second = 1000;
    // Below 1 frame a second, above 1000, or too large. As `seconds` is no more than `frames`, the
    // last limit bounds both, and both casts fit. "23.976" arrives here as 2997/125.
    if (frames < seconds || frames > most_frames_a_second * seconds || frames > INT32_MAX) {
        return std::nullopt;
    }
    return frame_rate{static_cast<std::uint32_t>(frames), static_cast<std::uint32_t>(seconds)};
}

std::optional<std::array<std::uint32_t, 2>> exposure_time(const exposure_seconds& seconds)
{
    std::optional<seconds_fraction> fraction;
    if (const double* number = std::get_if<double>(&seconds)) {
        // Shortest digits of the number, without exponent; NaN and the
        // infinities have none and are refused.
        char digits[400];  // the largest double has some 310 places
        // 0.008 is written as "0.008" and read back as 1/125. A number that needs more than nine
        // decimals, such as the double nearest 1/3, is refused by read_fraction.
        const auto written = std::to_chars(digits, digits + sizeof digits, *number, std::chars_format::fixed);
        if (written.ec == std::errc()) {
            fraction = read_fraction(std::string(digits, written.ptr));
        }
    } else {
        fraction = std::get<seconds_fraction>(seconds);
    }
    if (!fraction) {
        return std::nullopt;
    }
    const auto [numerator, denominator] = *fraction;
    constexpr std::uint64_t longest_seconds = 86400;
    constexpr std::uint64_t shortest_parts = 1'000'000;  // 1/1000000 s
    // The 32-bit limits come before the products, which then fit in 64 bits. 1/1000000 just passes
    // and 1/1000001 does not. A zero denominator fails the last test, as the numerator is above 0.
    if (numerator == 0 || numerator > UINT32_MAX || denominator > UINT32_MAX ||
        numerator * shortest_parts < denominator || numerator > longest_seconds * denominator) {
        return std::nullopt;
    }
    return std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(numerator), static_cast<std::uint32_t>(denominator)};
}

}  // namespace rawframe
