// From cells of mosaic samples to display colours, checked against colour
// arithmetic done here from first principles.

#include "rawframe/render/colour_rendering.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using rawframe::cell_sums;
using rawframe::cfa_pattern;
using rawframe::rgb;

using matrix = std::array<double, 9>;

rgb times(const matrix& m, const rgb& v)
{
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

matrix times(const matrix& a, const matrix& b)
{
    matrix product{};
    for (int i = 0; i < 9; ++i) {
        for (int k = 0; k < 3; ++k) {
            product[i] += a[i / 3 * 3 + k] * b[k * 3 + i % 3];
        }
    }
    return product;
}

// The standard linear sRGB (D65) -> XYZ matrix and its inverse, from their
// published values (IEC 61966-2-1, as tabulated to 7 decimals), written out
// independently of the constant the tool starts from.
constexpr matrix srgb_to_xyz{0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522,
                             0.0721750, 0.0193339, 0.1191920, 0.9503041};
constexpr matrix xyz_to_srgb{3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                             0.0415560, 0.0556434,  -0.2040259, 1.0572252};

uint8_t srgb_8bit(double linear)
{
    const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(255 * encoded));
}

TEST(ColourRendering, CameraToSrgbUndoesTheCameraAndItsWhiteBalance)
{
    // For the default camera every step is the identity.
    const matrix identity = rawframe::camera_to_srgb(rawframe::srgb_color_matrix, {1, 1, 1});
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(identity[i], i % 4 == 0 ? 1 : 0, 1e-6) << i;
    }

    // Cameras given as sRGB -> camera, so that the colour matrix is that
    // times XYZ -> sRGB, with the results worked out by hand: each column of
    // inverse(camera) is scaled by the camera's response to white, then by
    // the gain that takes the neutral's channel to its largest channel.
    struct camera_case {
        matrix camera;
        rgb neutral;
        matrix to_srgb;
    };
    const std::vector<camera_case> cases{
        // Camera RGB is linear sRGB: the identity.
        {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 1, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        // Gains alone, undone by white balancing: 4, 1 and 2 for the neutral.
        {{0.5, 0, 0, 0, 1, 0, 0, 0, 0.25}, {0.25, 1, 0.5}, {4, 0, 0, 0, 1, 0, 0, 0, 2}},
        // Red sees half of green: inverse(camera) has -0.5 at row 1, column
        // 2; white gives camera 1.5, 1, 1, the neutral too, so gains 1, 1.5,
        // 1.5 after columns scaled by 1.5, 1, 1.
        {{1, 0.5, 0, 0, 1, 0, 0, 0, 1}, {1.5, 1, 1}, {1.5, -0.75, 0, 0, 1.5, 0, 0, 0, 1.5}},
    };
    for (const camera_case& c : cases) {
        const matrix to_srgb = rawframe::camera_to_srgb(times(c.camera, xyz_to_srgb), c.neutral);
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(to_srgb[i], c.to_srgb[i], 1e-6) << i;
        }
    }

    // A camera with crosstalk between its channels and unequal gains.
    const matrix camera{0.50, 0.12, 0.03, 0.10, 0.80, 0.10, 0.02, 0.15, 0.30};
    const rgb neutral = times(camera, rgb{1, 1, 1});
    const matrix to_srgb = rawframe::camera_to_srgb(times(camera, xyz_to_srgb), neutral);
    // The neutral's largest channel keeps gain 1, so a colour comes back
    // scaled by that channel's response to white.
    const double scale = std::max({neutral[0], neutral[1], neutral[2]});
    for (const rgb& colour : {rgb{1, 1, 1}, rgb{0.5, 0.03, 0.03}, rgb{0.1, 0.6, 0.2}, rgb{0.05, 0.1, 0.7}}) {
        const rgb back = times(to_srgb, times(camera, colour));
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(back[c], colour[c] * scale, 1e-4) << c;
        }
    }
    // The tool's XYZ -> sRGB constant undoes the published sRGB -> XYZ to 4 decimals.
    const matrix from_standard_xyz = times(times(camera, rawframe::srgb_color_matrix), srgb_to_xyz);
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(from_standard_xyz[i], camera[i], 1e-4) << i;
    }
}

TEST(ColourRendering, CellMapReadsEachPatternsSites)
{
    // A 4 x 4 cell: four samples per site. Site sums of mean 100, 200, 300,
    // 400 over blacks of 10, 20, 30, 40 and white 1010.
    const rawframe::site_levels levels{{10, 20, 30, 40}, 1010};
    const std::array<double, 4> sums{400, 800, 1200, 1600};
    const std::array<double, 4> linear{90.0 / 1000, 180.0 / 990, 270.0 / 980, 360.0 / 970};
    struct pattern_case {
        cfa_pattern cfa;
        int red_site;
        int blue_site;
    };
    for (const pattern_case& p : {pattern_case{cfa_pattern::rggb, 0, 3}, pattern_case{cfa_pattern::bggr, 3, 0},
                                  pattern_case{cfa_pattern::grbg, 1, 2}, pattern_case{cfa_pattern::gbrg, 2, 1}}) {
        const rgb camera = rawframe::cell_map(p.cfa, levels, 4)(sums);
        // The greens are the two other sites: 1 and 2 when red and blue are 0
        // and 3, else 0 and 3.
        const bool diagonal = p.red_site + p.blue_site == 3 && p.red_site % 3 == 0;
        const double green = diagonal ? (linear[1] + linear[2]) / 2 : (linear[0] + linear[3]) / 2;
        EXPECT_NEAR(camera[0], linear[p.red_site], 1e-12) << p.red_site;
        EXPECT_NEAR(camera[1], green, 1e-12) << p.red_site;
        EXPECT_NEAR(camera[2], linear[p.blue_site], 1e-12) << p.red_site;
    }
}

TEST(ColourRendering, CellsAddUpBySiteAndKeepTheBrightest)
{
    // Two rows of a 2-cell row, cells 4 samples wide.
    std::vector<cell_sums> cells(2);
    const std::vector<rawformat::sample> even_row{1, 2, 3, 4, 10, 20, 30, 40};
    const std::vector<rawformat::sample> odd_row{100, 200, 300, 999, 5, 6, 7, 8};
    rawframe::add_to_cells(even_row, 6, 4, cells);
    rawframe::add_to_cells(odd_row, 7, 4, cells);
    EXPECT_EQ(cells[0].site, (std::array<std::uint32_t, 4>{4, 6, 400, 1199}));
    EXPECT_EQ(cells[1].site, (std::array<std::uint32_t, 4>{40, 60, 12, 14}));
    EXPECT_EQ(cells[0].brightest, 999);
    EXPECT_EQ(cells[1].brightest, 40);
    EXPECT_EQ(cells[1].total(), 126u);
}

TEST(ColourRendering, RendersSrgbLevelsAndClippedCellsWhite)
{
    // 2 x 2 cells, black 0, white 1000, the default camera: camera RGB is sRGB.
    const rawframe::cell_map camera(cfa_pattern::rggb, {{0, 0, 0, 0}, 1000}, 2);
    const rawframe::colour_renderer renderer(camera, {1, 1, 1}, rawframe::srgb_color_matrix, 1000);
    const auto cell = [](std::uint32_t r, std::uint32_t g1, std::uint32_t g2, std::uint32_t b) {
        return cell_sums{{r, g1, g2, b}, static_cast<rawformat::sample>(std::max({r, g1, g2, b}))};
    };
    const std::vector<cell_sums> cells{
        cell(500, 180, 180, 3),  // linear 0.5, 0.18, 0.003
        cell(0, 90, 110, 999),   // green the mean of both sites: 0.1
        cell(999, 999, 999, 999),
        cell(1000, 100, 100, 100),  // one site clipped: white, not red
        {{0, 0, 0, 0}, 0},
    };
    std::vector<std::uint8_t> pixels(3 * cells.size());
    renderer.render(cells, pixels);
    const std::vector<std::uint8_t> expected{
        srgb_8bit(0.5), srgb_8bit(0.18), srgb_8bit(0.003),  //
        0, srgb_8bit(0.1), srgb_8bit(0.999),                //
        srgb_8bit(0.999), srgb_8bit(0.999), srgb_8bit(0.999),  //
        255, 255, 255,                                       //
        0, 0, 0,
    };
    EXPECT_EQ(pixels, expected);
    EXPECT_EQ(srgb_8bit(0.5), 188);
    EXPECT_EQ(srgb_8bit(0.18), 118);

    // A white balance that doubles red and blue: a camera gray of 0.25,
    // 0.5, 0.25 comes out neutral at 0.5.
    const rawframe::colour_renderer balanced(camera, {0.5, 1, 0.5}, rawframe::srgb_color_matrix, 1000);
    balanced.render(std::vector<cell_sums>{cell(250, 500, 500, 250)}, std::span(pixels).first(3));
    EXPECT_EQ(std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 3), std::vector<std::uint8_t>(3, 188));
}

// Every level of a white of 16383, each gray cell's linear level a step of
// the renderer's curve, against the curve worked out for each.
TEST(ColourRendering, RendersEveryStepOfTheCurve)
{
    constexpr std::uint32_t white = 16383;
    const rawframe::cell_map camera(cfa_pattern::rggb, {{0, 0, 0, 0}, white}, 2);
    const rawframe::colour_renderer renderer(camera, {1, 1, 1}, rawframe::srgb_color_matrix, white);
    std::vector<cell_sums> cells;
    for (std::uint32_t level = 0; level < white; ++level) {
        cells.push_back({{level, level, level, level}, static_cast<rawformat::sample>(level)});
    }
    std::vector<std::uint8_t> pixels(3 * cells.size());
    renderer.render(cells, pixels);
    for (std::uint32_t level = 0; level < white; ++level) {
        const std::uint8_t expected = srgb_8bit(static_cast<double>(level) / white);
        ASSERT_EQ(std::vector<std::uint8_t>(pixels.begin() + 3 * level, pixels.begin() + 3 * level + 3),
                  std::vector<std::uint8_t>(3, expected))
            << "level " << level;
    }
}

TEST(ColourRendering, GrayWorldAveragesUnclippedCellsOnly)
{
    const rawframe::cell_map camera(cfa_pattern::rggb, {{0, 0, 0, 0}, 1000}, 2);
    rawframe::unclipped_totals totals;
    EXPECT_FALSE(totals.neutral(camera, 1000));
    const std::vector<cell_sums> cells{
        {{100, 200, 200, 50}, 200},
        {{600, 600, 600, 600}, 600},       // the brightest below the clip
        {{1000, 1000, 1000, 1000}, 1000},  // clipped: left out
    };
    totals.add(cells, 1000);
    // Camera R, G, B as the means of the sites, largest 1.
    const struct {
        rawformat::sample white;
        rgb expected;
    } cases[] = {
        {1000, {350.0 / 400, 1.0, 325.0 / 400}},  // both cells below white
        {600, {0.5, 1.0, 0.25}},                  // white found at the brightest cell's level: that cell left out
    };
    for (const auto& c : cases) {
        const std::optional<rgb> neutral = totals.neutral(camera, c.white);
        ASSERT_TRUE(neutral) << c.white;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR((*neutral)[i], c.expected[i], 1e-12) << "white " << c.white << ", channel " << i;
        }
    }

    // Nothing above black in a channel: no balance to be had.
    rawframe::unclipped_totals dark;
    dark.add(std::vector<cell_sums>{{{100, 100, 100, 0}, 100}}, 1000);
    EXPECT_FALSE(dark.neutral(camera, 1000));

    // A channel above black by less than a thousandth of the brightest's
    // mean: blue 1 in 200000 of red, which a DNG's AsShotNeutral holds, in
    // millionths, as 0. Just over a thousandth, the least --neutral takes,
    // is still a balance.
    const struct {
        std::uint32_t blue;
        bool balanced;
    } faint[] = {{200000, true}, {201, true}, {199, false}, {1, false}};
    for (const auto& c : faint) {
        rawframe::unclipped_totals totals_of_faint;
        totals_of_faint.add(std::vector<cell_sums>{{{200000, 100000, 100000, c.blue}, 999}}, 1000);
        EXPECT_EQ(totals_of_faint.neutral(camera, 1000).has_value(), c.balanced) << c.blue;
    }
}

}  // namespace
