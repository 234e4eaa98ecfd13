#pragma once

// The camera facts a frame does not carry, in the forms the DNG writer and
// the renderers take them: its colour filter pattern, the colour matrix of
// linear sRGB, and when and how it was exposed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rawframe {

enum class cfa_pattern { rggb, bggr, grbg, gbrg };

// The colour of each site of the 2 x 2 pattern, row by row, as DNG's
// CFAPattern codes it: 0 red, 1 green, 2 blue.
std::array<std::uint8_t, 4> cfa_colours(cfa_pattern pattern);
// "RGGB" and so on.
std::string_view cfa_name(cfa_pattern pattern);
// Accepts the names above in either case.
std::optional<cfa_pattern> parse_cfa(std::string_view name);

// XYZ (D65) -> linear sRGB, row by row: the colour matrix of a camera whose
// RGB is linear sRGB.
inline constexpr std::array<double, 9> srgb_color_matrix{
    3.2404542, -1.5371385, -0.4985314,  //
    -0.9692660, 1.8760108,  0.0415560,  //
    0.0556434,  -0.2040259, 1.0572252,
};

// When a frame was taken, in the forms EXIF writes.
struct capture_time {
    std::string local;       // the local date and time, "2026:12:24 17:30:00"
    std::string utc_offset;  // "+01:00"; empty when the offset is not known
    std::string subsecond{};  // the decimals of the second after `local`, "041"; empty: none stated
};

// Frames a second as an exact fraction, 30000/1001, each part within what a
// DNG's signed rational holds.
struct frame_rate {
    std::uint32_t frames;
    std::uint32_t seconds;
};

// Where a frame lies in its stream as a time code counts it: hours, minutes,
// seconds and frames into the second.
struct time_code {
    unsigned hours;
    unsigned minutes;
    unsigned seconds;
    unsigned frames;
};

// How a frame was exposed; each fact is written only when given.
struct exposure_facts {
    std::optional<std::uint32_t> iso;
    // Seconds as a fraction, numerator and denominator, so that 1/125 stays exact.
    std::optional<std::array<std::uint32_t, 2>> exposure_time;
    std::optional<double> f_number;
    std::optional<double> focal_length;  // millimetres
    std::optional<std::string> lens;
};

}  // namespace rawframe
