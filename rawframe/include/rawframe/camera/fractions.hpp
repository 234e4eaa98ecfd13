#pragma once

// Numbers as fractions over a fixed denominator, the way DNG's rationals hold
// them: one rounding for the file and for the checks of what it will hold.

#include <cmath>
#include <cstdint>

namespace rawframe {

// Fractions over a million keep six decimals of the colour matrix and
// neutral, whose ranges keep every numerator within 32 bits.
inline constexpr std::int32_t colour_denominator = 1'000'000;

// The numerator of `value` as a fraction over `denominator`: the nearest
// whole number, halves away from zero.
inline std::int64_t rounded_numerator(double value, std::int64_t denominator)
{
    return std::llround(value * static_cast<double>(denominator));
}

// `value` as that fraction holds it. Rounding the result again gives the
// same numerator, so a value rounded here is stored exactly.
inline double as_fraction(double value, std::int64_t denominator)
{
    return static_cast<double>(rounded_numerator(value, denominator)) / static_cast<double>(denominator);
}

}  // namespace rawframe
