// Writes a synthetic 12-bit packed frame of a known geometry: the colour
// chart and light of sample_scene.hpp, recorded by its camera through a Bayer
// colour mosaic of the given phase (default RGGB), with a little noise, or
// with `noise`, a sensor's: photon shot noise and read noise, from a fixed
// seed, so that every run makes the same frame.
//
//   make_sample_frame PATH [small|large [RGGB|BGGR|GRBG|GBRG [noise]]]

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "rawformat/packed_rows.hpp"
#include "sample_scene.hpp"

namespace {

using rawformat::sample;

// Linear sRGB of the scene at (u, v), fractions of the frame's width and height.
sample_scene::rgb scene_colour(double u, double v, double aspect)
{
    using namespace sample_scene;
    const double dx = (u - light_x) * aspect;
    const double dy = v - light_y;
    const double r2 = (dx * dx + dy * dy) / (light_radius * light_radius);
    const double light = r2 < 1 ? light_peak * (1 - r2) * (1 - r2) : 0.0;
    for (std::size_t i = 0; i < chart.size(); ++i) {
        const area a = patch_area(i);
        if (u >= a.left && u < a.right && v >= a.top && v < a.bottom) {
            return chart[i].colour;
        }
    }
    const double gray = backdrop(u) + light;
    return {gray, gray, gray};
}

// Which channel (0 red, 1 green, 2 blue) each site of the 2 x 2 mosaic
// period records, sites in reading order.
std::optional<std::array<int, 4>> mosaic_of(std::string_view phase)
{
    for (const std::string_view bayer : {"RGGB", "BGGR", "GRBG", "GBRG"}) {
        if (phase == bayer) {
            std::array<int, 4> channels{};
            for (std::size_t site = 0; site < 4; ++site) {
                channels[site] = static_cast<int>(std::string_view("RGB").find(phase[site]));
            }
            return channels;
        }
    }
    return std::nullopt;
}

// A sensor whose full scale holds this many electrons, read with this much
// noise (in output levels): shot noise of sqrt(electrons) on each site.
constexpr double full_well_electrons = 15000;
constexpr double read_noise_levels = 2.5;

// Standard normal values from a generator the standard defines bit for bit
// (std::normal_distribution is not): Box and Muller's transform.
class gaussian_noise {
public:
    double next()
    {
        if (spare_) {
            return *std::exchange(spare_, std::nullopt);
        }
        const double u = (static_cast<double>(engine_() >> 11) + 1) / 9007199254740993.0;
        const double v = static_cast<double>(engine_() >> 11) / 9007199254740992.0;
        const double radius = std::sqrt(-2 * std::log(u));
        spare_ = radius * std::sin(2 * 3.14159265358979323846 * v);
        return radius * std::cos(2 * 3.14159265358979323846 * v);
    }

private:
    std::mt19937_64 engine_{20240607};
    std::optional<double> spare_;
};

// What the camera records at a site of `channel` for scene colour `linear`;
// with `sensor`, through its shot and read noise.
sample recorded(const sample_scene::rgb& linear, int channel, std::uint32_t x, std::uint32_t y,
                gaussian_noise* sensor)
{
    using namespace sample_scene;
    double response = 0;
    for (int k = 0; k < 3; ++k) {
        double xyz = 0;
        for (int j = 0; j < 3; ++j) {
            xyz += srgb_to_xyz[3 * k + j] * linear[j];
        }
        response += color_matrix[3 * channel + k] * xyz;
    }
    const double signal = std::max(0.0, response) * (white_level - black_level);
    double noise = static_cast<int>((x * 2654435761u ^ y * 2246822519u) >> 28) - 8;  // -8..7
    if (sensor != nullptr) {
        const double levels_per_electron = (white_level - black_level) / full_well_electrons;
        const double shot = std::sqrt(signal * levels_per_electron);
        noise = std::hypot(shot, read_noise_levels) * sensor->next();
    }
    const double value = black_level + response * (white_level - black_level) + noise;
    return static_cast<sample>(std::clamp(std::lround(value), 0L, long{white_level}));
}

}  // namespace

int main(int argc, char** argv)
{
    const bool size_ok = argc < 3 || std::strcmp(argv[2], "small") == 0 || std::strcmp(argv[2], "large") == 0;
    const std::optional<std::array<int, 4>> mosaic = mosaic_of(argc > 3 ? argv[3] : "RGGB");
    const bool noisy = argc > 4 && std::strcmp(argv[4], "noise") == 0;
    if (argc < 2 || argc > 5 || !size_ok || !mosaic || (argc > 4 && !noisy)) {
        std::fprintf(stderr, "usage: make_sample_frame PATH [small|large [RGGB|BGGR|GRBG|GBRG [noise]]]\n");
        return 2;
    }
    gaussian_noise sensor;
    const bool large = argc > 2 && std::strcmp(argv[2], "large") == 0;
    const rawformat::frame_geometry geometry = rawformat::known_geometries[large ? 1 : 0];
    const double aspect = static_cast<double>(geometry.width) / geometry.height;

    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<std::uint8_t> row(geometry.input_row_length());
    bool written = true;
    for (std::uint32_t y = 0; y < geometry.height && written; ++y) {
        const double v = (y + 0.5) / geometry.height;
        for (std::uint32_t x = 0; x < geometry.width; x += 4) {
            std::array<sample, 4> group{};
            for (std::uint32_t k = 0; k < 4; ++k) {
                const std::uint32_t column = x + k;
                const int channel = (*mosaic)[(y % 2) * 2 + column % 2];
                const double u = (column + 0.5) / geometry.width;
                group[k] = recorded(scene_colour(u, v, aspect), channel, column, y, noisy ? &sensor : nullptr);
            }
            const auto packed = rawformat::pack12_group(group);
            std::copy(packed.begin(), packed.end(), row.begin() + x / 4 * 6);
        }
        written = std::fwrite(row.data(), 1, row.size(), file) == row.size();
    }
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
