#include "rawframe/render/colour_rendering.hpp"

#include <algorithm>
#include <cmath>

namespace rawframe {

namespace {

using matrix = std::array<double, 9>;  // 3 x 3, row by row

matrix multiply(const matrix& a, const matrix& b)
{
    matrix product{};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            for (int k = 0; k < 3; ++k) {
                product[3 * row + column] += a[3 * row + k] * b[3 * k + column];
            }
        }
    }
    return product;
}

// By cofactors; the camera options have already refused singular matrices.
matrix inverse(const matrix& m)
{
    const matrix cofactors{
        m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
        m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
        m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3],
    };
    const double determinant = m[0] * cofactors[0] + m[1] * cofactors[3] + m[2] * cofactors[6];
    matrix result{};
    std::transform(cofactors.begin(), cofactors.end(), result.begin(),
                   [&](double c) { return c / determinant; });
    return result;
}

// Scales column `k` of `m` by `scale[k]`: m times a diagonal matrix.
matrix scale_columns(matrix m, const rgb& scale)
{
    for (int i = 0; i < 9; ++i) {
        m[i] *= scale[i % 3];
    }
    return m;
}

// The sRGB transfer curve, linear light in [0, 1] to the encoded level.
double srgb_encode(double linear)
{
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// Fine enough to stay within a tenth of an 8-bit level of the exact curve,
// even near black where it is steepest.
constexpr std::size_t encoding_steps = 1 << 14;

std::uint8_t encoded_step(std::size_t step)
{
    const double linear = static_cast<double>(step) / (encoding_steps - 1);
    return static_cast<std::uint8_t>(std::lround(255 * srgb_encode(linear)));
}

const std::vector<std::uint8_t>& srgb_table()
{
    // The curve never falls, so each level's run of steps is found by
    // bisection, the curve evaluated at a few steps a level rather than at
    // every step: the table is made while the stream runs, on its CPUs.
    static const std::vector<std::uint8_t> table = [] {
        std::vector<std::uint8_t> encoded(encoding_steps);
        for (std::size_t from = 0; from < encoded.size();) {
            const std::uint8_t level = encoded_step(from);
            // The first step above `level` lies in [past, last].
            std::size_t past = from + 1;
            std::size_t last = encoded.size();
            while (past < last) {
                const std::size_t middle = past + (last - past) / 2;
                if (encoded_step(middle) > level) {
                    last = middle;
                } else {
                    past = middle + 1;
                }
            }
            std::fill(encoded.begin() + static_cast<std::ptrdiff_t>(from),
                      encoded.begin() + static_cast<std::ptrdiff_t>(past), level);
            from = past;
        }
        return encoded;
    }();
    return table;
}

}  // namespace

site_levels camera_levels(const camera_settings& camera)
{
    site_levels levels{{}, static_cast<double>(camera.white)};
    for (std::uint32_t site = 0; site < 4; ++site) {
        levels.black[site] = camera.black_at(site % 2, site / 2);
    }
    return levels;
}

cell_map::cell_map(cfa_pattern cfa, const site_levels& levels, unsigned cell)
{
    const std::array<std::uint8_t, 4> colours = cfa_colours(cfa);
    const double samples_per_site = cell * cell / 4.0;
    for (std::size_t site = 0; site < 4; ++site) {
        const int channel = colours[site];
        const double share = 1.0 / static_cast<double>(std::count(colours.begin(), colours.end(), channel));
        const double range = levels.white - levels.black[site];
        gain_[channel][site] = share / (samples_per_site * range);
        offset_[channel] += share * levels.black[site] / range;
    }
}

rgb cell_map::operator()(const std::array<double, 4>& sums) const
{
    rgb out{};
    for (std::size_t channel = 0; channel < 3; ++channel) {
        const auto& gain = gain_[channel];
        out[channel] = gain[0] * sums[0] + gain[1] * sums[1] + gain[2] * sums[2] + gain[3] * sums[3] - offset_[channel];
    }
    return out;
}

cell_map cell_map::then(const std::array<double, 9>& m) const
{
    cell_map mapped;
    for (std::size_t row = 0; row < 3; ++row) {
        for (std::size_t k = 0; k < 3; ++k) {
            for (std::size_t site = 0; site < 4; ++site) {
                mapped.gain_[row][site] += m[3 * row + k] * gain_[k][site];
            }
            mapped.offset_[row] += m[3 * row + k] * offset_[k];
        }
    }
    return mapped;
}

void unclipped_totals::add(std::span<const cell_sums> row, rawformat::sample clip)
{
    for (const cell_sums& sums : row) {
        if (sums.brightest >= clip) {
            continue;
        }
        if (sums.brightest > top_) {
            for (std::size_t s = 0; s < 4; ++s) {
                below_top_.site[s] += at_top_.site[s];
            }
            below_top_.cells += at_top_.cells;
            at_top_ = {};
            top_ = sums.brightest;
        }
        totals& into = sums.brightest == top_ ? at_top_ : below_top_;
        for (std::size_t s = 0; s < 4; ++s) {
            into.site[s] += sums.site[s];
        }
        ++into.cells;
    }
}

std::optional<rgb> unclipped_totals::neutral(const cell_map& camera_rgb, rawformat::sample white) const
{
    totals usable = below_top_;
    if (top_ < white) {
        for (std::size_t s = 0; s < 4; ++s) {
            usable.site[s] += at_top_.site[s];
        }
        usable.cells += at_top_.cells;
    }
    if (usable.cells == 0) {
        return std::nullopt;
    }
    std::array<double, 4> mean{};
    std::transform(usable.site.begin(), usable.site.end(), mean.begin(),
                   [&](double sum) { return sum / static_cast<double>(usable.cells); });
    const rgb average = camera_rgb(mean);
    if (!std::all_of(average.begin(), average.end(), [](double v) { return v > 0; })) {
        return std::nullopt;
    }
    // Only the ratios matter; the largest at 1 reads like a camera's neutral.
    const double largest = std::max({average[0], average[1], average[2]});
    const rgb neutral{average[0] / largest, average[1] / largest, average[2] / largest};
    // A channel barely above black has no colour to balance on: a neutral
    // below the least one given may be (--neutral) rounds to 0 in a DNG,
    // whose readers then divide by it.
    constexpr double least_neutral = 0.001;
    if (!std::all_of(neutral.begin(), neutral.end(), [](double v) { return v >= least_neutral; })) {
        return std::nullopt;
    }
    return neutral;
}

std::array<double, 9> camera_to_srgb(const std::array<double, 9>& color_matrix, const rgb& neutral)
{
    const matrix srgb_to_camera = multiply(color_matrix, inverse(srgb_color_matrix));
    rgb white_response{};
    for (int row = 0; row < 3; ++row) {
        white_response[row] = srgb_to_camera[3 * row] + srgb_to_camera[3 * row + 1] + srgb_to_camera[3 * row + 2];
    }
    // inverse(diag(1 / white) * srgb_to_camera) = inverse(srgb_to_camera) * diag(white)
    const matrix balanced_to_srgb = scale_columns(inverse(srgb_to_camera), white_response);
    const double brightest = std::max({neutral[0], neutral[1], neutral[2]});
    return scale_columns(balanced_to_srgb, {brightest / neutral[0], brightest / neutral[1], brightest / neutral[2]});
}

colour_renderer::colour_renderer(const cell_map& camera_rgb, const rgb& neutral,
                                 const std::array<double, 9>& color_matrix, rawformat::sample clip)
    : to_srgb_(camera_rgb.then(camera_to_srgb(color_matrix, neutral))), clip_(clip), encoded_(srgb_table())
{
}

void colour_renderer::render(std::span<const cell_sums> cells, std::span<std::uint8_t> pixels) const
{
    std::uint8_t* out = pixels.data();
    for (const cell_sums& sums : cells) {
        if (sums.brightest >= clip_) {
            // A clipped site's true level is unknown, so its colour is too:
            // white, rather than the hue the unclipped sites alone would give.
            out[0] = out[1] = out[2] = 255;
        } else {
            const rgb linear = to_srgb_({static_cast<double>(sums.site[0]), static_cast<double>(sums.site[1]),
                                         static_cast<double>(sums.site[2]), static_cast<double>(sums.site[3])});
            for (std::size_t channel = 0; channel < 3; ++channel) {
                // Written so that a NaN, like anything below 0, gives 0.
                const double level = linear[channel] > 0 ? std::min(linear[channel], 1.0) : 0.0;
                out[channel] = encoded_[static_cast<std::size_t>(level * (encoding_steps - 1) + 0.5)];
            }
        }
        out += 3;
    }
}

}  // namespace rawframe
