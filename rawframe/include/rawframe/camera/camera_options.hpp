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
//   fps = 30000/1001           # frames a second of a stream, 1 to 1000: its DNGs are timed apart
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
// collect the text; load_camera_choices() reads the profile and both texts
// into typed facts (camera_text.hpp), merges them and checks everything that
// does not depend on the frame (camera_spec.hpp; a failure is a usage
// error); then settings_for() fills in the defaults for one frame, and
// camera_for_frame() (frame_camera.hpp) the frame's sidecar and time. The
// Python module gives its typed values straight to the same checks.
//
// A message about a profile names the file, the line and the key, never
// other text of the file: the profile may be any file the user can name.

#include <array>
#include <string>
#include <string_view>

#include "rawframe/camera/camera_facts.hpp"
#include "rawframe/camera/camera_spec.hpp"
#include "rawframe/camera/camera_text.hpp"
#include "rawframe/failure.hpp"

namespace rawframe {

// The profile keys, each also an option of the same name with two dashes,
// with what the option's help shows, and the keyword of write_dng (the
// Python module's) that takes the same fact.
struct camera_key {
    std::string_view key;
    std::string_view value_name;
    std::string_view help;
    std::string_view option = {};   // the option's name when not the key's
    std::string_view keyword = {};  // none for the levels' depth: write_dng's samples have their bits
};

inline constexpr std::array<camera_key, 15> camera_keys{{
    {"cfa", "PATTERN", "Colour filter pattern of the top-left 2x2 sites: RGGB, BGGR, GRBG or GBRG (default RGGB)", "",
     "cfa"},
    {"black", "N|A,B,C,D", "Black level: one value, or four (comma-separated), one per site of the 2x2 pattern (default 0)",
     "", "black_level"},
    {"white", "N",
     "White level (default: the level the samples pile up at below the largest, else the largest, 2^bits - 1: "
     "4095 at 12 bits)",
     "", "white_level"},
    {"bits", "N",
     "Depth the levels are given at, 10, 12, 14 or 16; they are scaled to the frame's (default: the frame's)",
     "levels-bits"},
    {"color-matrix", "M1,...,M9", "Nine comma-separated numbers, XYZ to camera, row by row (default: camera RGB is linear sRGB, D65)",
     "", "color_matrix"},
    {"neutral", "R,G,B",
     "Camera R,G,B of a neutral gray, the white balance as shot (default: the frame's own; 1,1,1 with --wb none)", "",
     "as_shot_neutral"},
    {"make", "TEXT", "Camera maker (default: rawframe)", "", "make"},
    {"model", "TEXT", "Camera model (default: the frame's geometry and depth, e.g. \"4480x3348 12-bit\")", "", "model"},
    {"time", "YYYY-MM-DDTHH:MM:SS[+HH:MM]",
     "When the frame was taken, local time (default: the file's modification time)", "", "time"},
    {"iso", "N", "ISO speed, 1 to 65535", "", "iso"},
    {"exposure", "SECONDS", "Exposure time in seconds, 1/125 or 0.008, from 1/1000000 to 86400", "", "exposure_time"},
    {"f-number", "F", "Aperture as an f-number, 0.5 to 1000", "", "f_number"},
    {"focal-length", "MM", "Focal length in millimetres, 0.1 to 100000", "", "focal_length"},
    {"lens", "TEXT", "Lens name", "", "lens"},
    {"fps", "R",
     "Frames a second of a stream, 1 to 1000, as 24 or 30000/1001: each DNG states the rate and, up to 30, its frame's "
     "time code, and frame K is dated (K-1)/R seconds after the first",
     "", "fps"},
}};

// What the command line gives: the profile's path and the options given.
struct camera_arguments {
    std::string profile;  // empty: no profile
    camera_values given;  // from the command line
};

// Reads the profile if there is one, lets the command line override it and
// checks the result (choose_camera). Every failure is the user's, so a usage
// error: a file the profile's reading refused is a system or file failure
// with its errno, a value an invalid one.
outcome<camera_choices> load_camera_choices(const camera_arguments& arguments, unsigned deepest_bits = 12);

}  // namespace rawframe
