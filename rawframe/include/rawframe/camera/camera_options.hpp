#pragma once

// The camera facts a frame does not carry: its colour filter pattern, black
// and white levels, colour matrix, white balance and names. The user gives
// them as options, or as `key = value` lines in a profile file:
//
//   # lines like these; blank lines and text after # are ignored
//   cfa = GRBG                 # RGGB, BGGR, GRBG or GBRG: the top-left 2 x 2 sites, row by row
//   black = 64                 # one level, or four: one per site of the 2 x 2 pattern, row by row
//   white = 4000               # at most the frame's largest sample
//   color-matrix = 1.2,-0.3,0, -0.1,1.1,0, 0,-0.2,0.9   # XYZ -> camera, row by row
//   neutral = 0.5, 1, 0.7      # the camera's R, G, B for a neutral gray
//   bits = 12                  # the depth the levels are for: 10, 12, 14 or 16
//   make = Example
//   model = Model 1
//   time = 2026-12-24T17:30:00+01:00   # when taken, the offset from UTC optional
//   iso = 400                  # 1 to 65535
//   exposure = 1/125           # seconds: 1/125 or 0.008, from 1/1000000 to 86400
//   f-number = 2.8             # 0.5 to 1000
//   focal-length = 35          # millimetres, 0.1 to 100000
//   lens = Example 35mm F2.8
//
// Lists take commas, spaces or both between their numbers. Options given on
// the command line override the profile's. Levels stated for another depth
// than the frame's are scaled to the frame's: doubled for each bit more,
// halved and rounded down for each bit fewer, as dropping bits does. Without
// `bits` they are at the frame's own depth.
//
// A frame's sidecar, its file's name with ".profile" (shot1.raw.profile),
// holds the facts of that frame alone in the same form; its values go over
// the profile's, the command line's over both.
//
// The steps: the command line's options (camera_keys, bound by the commands)
// collect the text; load_camera_choices() reads the profile, merges and
// validates everything that does not depend on the frame (a failure is a
// usage error); then settings_for() fills in the defaults for one frame, and
// camera_for_frame() (frame_camera.hpp) the frame's sidecar and time.
//
// A message about a profile names the file, the line and the key, never
// other text of the file: the profile may be any file the user can name.

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frameio/expected.hpp"
#include "frameio/process/trusted_names.hpp"
#include "rawformat/frame_layout.hpp"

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

// One value as the user gave it, and where, for messages: "--white" or
// "cam.profile:4: white".
struct given_value {
    std::string text;
    std::string origin;
    // For a profile's value its file and line, "cam.profile:4", and messages
    // leave out its text; empty for an option, whose text the user typed.
    std::string profile_line{};
};

// The profile keys, each also an option of the same name with two dashes,
// with what the option's help shows.
struct camera_key {
    std::string_view key;
    std::string_view value_name;
    std::string_view help;
    std::string_view option = {};  // the option's name when not the key's
};

inline constexpr std::array<camera_key, 14> camera_keys{{
    {"cfa", "PATTERN", "Colour filter pattern of the top-left 2x2 sites: RGGB, BGGR, GRBG or GBRG (default RGGB)"},
    {"black", "N|A,B,C,D", "Black level: one value, or four (comma-separated), one per site of the 2x2 pattern (default 0)"},
    {"white", "N", "White level (default: the frame's largest sample, 2^bits - 1: 4095 at 12 bits)"},
    {"bits", "N",
     "Depth the levels are given at, 10, 12, 14 or 16; they are scaled to the frame's (default: the frame's)",
     "levels-bits"},
    {"color-matrix", "M1,...,M9", "Nine comma-separated numbers, XYZ to camera, row by row (default: camera RGB is linear sRGB, D65)"},
    {"neutral", "R,G,B", "Camera R,G,B of a neutral gray, the white balance as shot (default 1,1,1)"},
    {"make", "TEXT", "Camera maker (default: rawframe)"},
    {"model", "TEXT", "Camera model (default: the frame's geometry and depth, e.g. \"4480x3348 12-bit\")"},
    {"time", "YYYY-MM-DDTHH:MM:SS[+HH:MM]",
     "When the frame was taken, local time (default: the file's modification time)"},
    {"iso", "N", "ISO speed, 1 to 65535"},
    {"exposure", "SECONDS", "Exposure time in seconds, 1/125 or 0.008, from 1/1000000 to 86400"},
    {"f-number", "F", "Aperture as an f-number, 0.5 to 1000"},
    {"focal-length", "MM", "Focal length in millimetres, 0.1 to 100000"},
    {"lens", "TEXT", "Lens name"},
}};

// Keyed by camera_keys' keys.
using camera_values = std::map<std::string, given_value>;

// What the command line gives: the profile's path and the options given.
struct camera_arguments {
    std::string profile;  // empty: no profile
    camera_values given;  // from the command line
};

// When a frame was taken, in the forms EXIF writes.
struct capture_time {
    std::string local;       // the local date and time, "2026:12:24 17:30:00"
    std::string utc_offset;  // "+01:00"; empty when the offset is not known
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

// The facts as given, checked; each absent one takes its default per frame.
struct camera_choices {
    cfa_pattern cfa = cfa_pattern::rggb;
    std::vector<std::uint32_t> black;  // none (0), one, or four, one per site, row by row
    std::optional<std::uint32_t> white;
    std::array<double, 9> color_matrix = srgb_color_matrix;
    std::array<double, 3> neutral{1, 1, 1};
    std::optional<std::string> make;
    std::optional<std::string> model;
    // The depth each level is given at; none: the frame's own.
    std::optional<unsigned> black_bits;
    std::optional<unsigned> white_bits;
    std::optional<capture_time> time;     // none: the frame file's modification time
    exposure_facts exposure;
    // The profile lines of the levels, for messages; empty when not from a profile.
    std::string black_line;
    std::string white_line;
    // The values as given, kept so that a frame's sidecar can go between
    // them; filled by load_camera_choices.
    camera_values from_profile;
    camera_values from_command_line;
    // The status of the profile read, if any: nothing made with its facts is
    // more readable than it.
    std::optional<struct stat> profile_status;
};

// Parses the text of a profile named `name`. Fails on a malformed line, or
// an unknown or repeated key, saying which line.
frameio::expected<camera_values, std::string> parse_profile(std::string_view text, const std::string& name);

// Parses and checks each value: a known pattern; whole levels with black
// below white and white within the depth `bits` gives, else `deepest_bits`
// (the deepest frame the run may see); the time and exposure facts within the
// ranges of capture_facts.hpp; nine numbers from -1000 to 1000
// forming an invertible matrix once rounded to what a DNG stores; three
// neutral values from 0.001 to 1000; names of printable characters. A
// failure names the value. The matrix chosen is the rounded one, so that
// previews and DNG files use the same.
frameio::expected<camera_choices, std::string> parse_camera_values(const camera_values& values,
                                                                   unsigned deepest_bits = 12);

// Checks each value alone, as parse_camera_values would, also one that
// another source overrides.
frameio::expected<void, std::string> check_each_value(const camera_values& values, unsigned deepest_bits);

// A profile's text, and the status of the file it came from.
struct profile_file {
    std::string text;
    struct stat status {};
};

// Why a profile was not read: the message, and whether the file, or a link
// on the way to it, is another user's.
struct profile_refusal {
    std::string why;
    frameio::foreign_object foreign = frameio::foreign_object::none;
};

// The text of the profile at `path`, `what` in messages ("profile"): looked
// at before it is opened, so that what is not a regular file is refused
// without waiting on it or taking it as a terminal; refused when longer than
// 64 KiB. With `trusted`, only their file, through their links.
frameio::expected<profile_file, profile_refusal> read_profile_file(const std::string& path, const char* what,
                                                                   const frameio::trusted_owners* trusted = nullptr);

// Reads the profile if there is one, lets the command line override it and
// parses the result. Every failure is the user's, so a usage error.
frameio::expected<camera_choices, std::string> load_camera_choices(const camera_arguments& arguments,
                                                                   unsigned deepest_bits = 12);

// Everything about the camera for one frame, defaults filled in.
struct camera_settings {
    cfa_pattern cfa;
    std::vector<std::uint32_t> black;  // one level, or four, one per site of the pattern, row by row
    std::uint32_t white;               // default: the frame's largest sample, 2^bits - 1
    std::array<double, 9> color_matrix;  // XYZ -> camera, row by row
    std::array<double, 3> neutral;       // camera R, G, B of a neutral gray
    std::string make;                    // default: "rawframe"
    std::string model;                   // default: "4480x3348 12-bit" for that frame
    std::optional<capture_time> time{};  // none: the DNG states no date
    exposure_facts exposure{};

    // The black level of the site at column x, row y of the frame.
    std::uint32_t black_at(std::uint32_t x, std::uint32_t y) const
    {
        return black.size() == 4 ? black[(y % 2) * 2 + x % 2] : black.front();
    }
};

// The settings for `frame`, whose size names the model by default, the
// levels scaled to its depth. Fails, saying why, when a level does not fit
// the frame's bit depth.
frameio::expected<camera_settings, std::string> settings_for(const camera_choices& choices,
                                                             const rawformat::frame_layout& frame);

}  // namespace rawframe
