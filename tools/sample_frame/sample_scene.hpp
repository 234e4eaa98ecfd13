#pragma once

// The sample frame's scene and the camera that records it, as plain facts:
// make_sample_frame draws from them, and the tests check previews against
// them.
//
// The scene is a chart of 18 patches of known linear sRGB colour (primaries,
// secondaries, six everyday colours and a neutral ramp) on a neutral backdrop,
// and a neutral light bright enough to clip every channel at its core.
// The camera's channels overlap and differ in gain, as real ones do:
// docs/sample-camera.profile states its black level, colour matrix and
// neutral. A preview with the wrong white balance shows a colour cast, one
// with the wrong mosaic phase or swapped channels shows the primaries in the
// wrong places.

#include <array>
#include <cstddef>

namespace sample_scene {

using rgb = std::array<double, 3>;  // linear sRGB, 1 is diffuse white

// Linear sRGB (D65) -> XYZ, row by row.
inline constexpr std::array<double, 9> srgb_to_xyz{
    0.4124564, 0.3575761, 0.1804375,  //
    0.2126729, 0.7151522, 0.0721750,  //
    0.0193339, 0.1191920, 0.9503041,
};

// The camera: XYZ -> camera RGB, row by row, as DNG's ColorMatrix1 states
// it. Its response to white is about 0.55, 1, 0.42.
inline constexpr std::array<double, 9> color_matrix{
    1.3818,  -0.5457, -0.1999,  //
    -0.3821, 1.3,     0.058,    //
    -0.0154, 0.0957,  0.3114,
};
inline constexpr unsigned black_level = 64;
inline constexpr unsigned white_level = 4095;

struct patch {
    const char* name;
    rgb colour;
};

inline constexpr std::size_t chart_columns = 6;
inline constexpr std::size_t chart_rows = 3;

// Row by row, left to right.
inline constexpr std::array<patch, chart_columns * chart_rows> chart{{
    {"red", {0.50, 0.03, 0.03}},
    {"green", {0.03, 0.50, 0.03}},
    {"blue", {0.03, 0.03, 0.50}},
    {"cyan", {0.03, 0.50, 0.50}},
    {"magenta", {0.50, 0.03, 0.50}},
    {"yellow", {0.50, 0.50, 0.03}},
    {"orange", {0.60, 0.22, 0.03}},
    {"skin", {0.42, 0.24, 0.16}},
    {"sky", {0.12, 0.20, 0.45}},
    {"foliage", {0.09, 0.18, 0.04}},
    {"violet", {0.20, 0.06, 0.32}},
    {"lime", {0.33, 0.45, 0.06}},
    {"white", {0.90, 0.90, 0.90}},
    {"light gray", {0.59, 0.59, 0.59}},
    {"gray", {0.36, 0.36, 0.36}},
    {"mid gray", {0.19, 0.19, 0.19}},
    {"dark gray", {0.09, 0.09, 0.09}},
    {"black", {0.03, 0.03, 0.03}},
}};

// A rectangle in fractions of the frame's width and height.
struct area {
    double left;
    double top;
    double right;
    double bottom;
};

// Where patch `index` of the chart lies.
constexpr area patch_area(std::size_t index)
{
    constexpr double chart_left = 0.04;
    constexpr double chart_top = 0.29;
    constexpr double pitch_x = 0.1;
    constexpr double pitch_y = 0.14;
    constexpr double margin = 0.1;  // of the pitch on each side: the backdrop between patches
    const double left = chart_left + pitch_x * static_cast<double>(index % chart_columns);
    const double top = chart_top + pitch_y * static_cast<double>(index / chart_columns);
    return {left + margin * pitch_x, top + margin * pitch_y, left + (1 - margin) * pitch_x,
            top + (1 - margin) * pitch_y};
}

// The backdrop: neutral, brightening from left to right.
constexpr double backdrop(double u) { return 0.05 + 0.15 * u; }

// The light: centred here, in fractions of width and height, with a radius
// in fractions of the height. Its brightness falls from `light_peak` at the
// centre to nothing at the rim, so that a ring around its clipped core clips
// the green sites only.
inline constexpr double light_x = 0.83;
inline constexpr double light_y = 0.5;
inline constexpr double light_radius = 0.16;
inline constexpr double light_peak = 6.0;

}  // namespace sample_scene
