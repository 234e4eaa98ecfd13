#pragma once

// Turns cells of mosaic samples into display colours: camera RGB from the
// sites of the colour filter pattern, white balance, the colour matrix to
// linear sRGB, and the sRGB curve to 8 bits. Clipped cells come out white.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rawframe/camera/camera_options.hpp"
#include "rawframe/render/cell_sums.hpp"

namespace rawframe {

using rgb = std::array<double, 3>;

// Levels in sample units, per site of the mosaic period, row by row.
struct site_levels {
    std::array<double, 4> black;
    double white;

    double mean_black() const { return (black[0] + black[1] + black[2] + black[3]) / 4; }
};

// The camera's levels: per-site blacks, or its one black at every site.
site_levels camera_levels(const camera_settings& camera);

// An affine map from a cell's site sums to three channels.
class cell_map {
public:
    // Camera R, G, B of a cell of `cell` x `cell` samples: each site's mean
    // less its black, over white less black; green the mean of both greens.
    cell_map(cfa_pattern cfa, const site_levels& levels, unsigned cell);

    rgb operator()(const std::array<double, 4>& sums) const;
    // The same map followed by the 3 x 3 matrix `m`, row by row.
    cell_map then(const std::array<double, 9>& m) const;

private:
    cell_map() = default;
    std::array<std::array<double, 4>, 3> gain_{};
    rgb offset_{};
};

// Sums over the cells below a clipping level, for the gray-world white
// balance. The cells whose brightest sample is at the highest level seen are
// kept apart: that level may turn out to be where the frame clips
// (clipping_level.hpp), which is known only once every cell is in.
class unclipped_totals {
public:
    // Adds the cells whose brightest sample is below `clip`.
    void add(std::span<const cell_sums> cells, rawformat::sample clip);
    // The mean camera R, G, B of the cells added whose brightest sample is
    // below `white`, the largest 1: the scene's average colour as a neutral.
    // None when no cell is usable or a channel is not above black, or so
    // little that its share is below 0.001, the least neutral given may be.
    std::optional<rgb> neutral(const cell_map& camera_rgb, rawformat::sample white) const;

private:
    struct totals {
        std::array<double, 4> site{};
        std::uint64_t cells = 0;
    };
    totals below_top_;
    totals at_top_;
    rawformat::sample top_ = 0;
};

class colour_renderer {
public:
    // Cells whose brightest sample reaches `clip` are drawn white. `neutral`
    // is the camera's R, G, B of a neutral gray, `color_matrix` maps XYZ to
    // camera RGB, row by row.
    colour_renderer(const cell_map& camera_rgb, const rgb& neutral, const std::array<double, 9>& color_matrix,
                    rawformat::sample clip);

    // Writes 8-bit sRGB, three bytes per cell, to `pixels`.
    void render(std::span<const cell_sums> cells, std::span<std::uint8_t> pixels) const;

private:
    cell_map to_srgb_;
    rawformat::sample clip_;
    // Linear level -> 8-bit sRGB, in steps of 1 / (size - 1): one table for
    // every renderer of the process.
    std::span<const std::uint8_t> encoded_;
};

// Camera RGB -> linear sRGB for white-balanced camera RGB (a neutral gray is
// 1, 1, 1): the inverse of `color_matrix` after linear sRGB -> XYZ, its rows
// scaled so that sRGB white gives camera 1, 1, 1. Times the white balance
// that takes `neutral` to 1, 1, 1, its smallest gain 1.
std::array<double, 9> camera_to_srgb(const std::array<double, 9>& color_matrix, const rgb& neutral);

}  // namespace rawframe
