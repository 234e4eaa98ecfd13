// Writes a synthetic 12-bit packed frame of a known geometry: a smooth scene
// under an RGGB colour mosaic, with a clipped highlight and a near-black
// corner, so that a converted frame or its preview shows something familiar.
//
//   make_sample_frame PATH [small|large]

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "rawformat/packed_rows.hpp"

namespace {

using rawformat::sample;

sample scene_sample(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height)
{
    const double u = (x + 0.5) / width;
    const double v = (y + 0.5) / height;
    double light = 0.15 + 0.65 * u;                                 // left-to-right ramp
    light *= 0.75 + 0.25 * std::cos(v * 12.0);                      // soft horizontal bands
    const double dx = u - 0.7;
    const double dy = v - 0.35;
    light += 1.2 * std::exp(-(dx * dx + dy * dy) / 0.004);          // a highlight that clips
    if (u < 0.12 && v > 0.85) {
        light = 0.0;                                                // a near-black corner
    }
    static constexpr std::array<double, 4> mosaic_gain{0.55, 1.0, 1.0, 0.42};  // R G / G B
    const double gain = mosaic_gain[(y % 2) * 2 + (x % 2)];
    const std::uint32_t noise = (x * 2654435761u ^ y * 2246822519u) >> 28;     // 0..15
    const double value = 64.0 + light * gain * 4000.0 + noise;
    return static_cast<sample>(std::clamp(value, 0.0, 4095.0));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || (argc > 2 && std::strcmp(argv[2], "small") != 0 &&
                     std::strcmp(argv[2], "large") != 0)) {
        std::fprintf(stderr, "usage: make_sample_frame PATH [small|large]\n");
        return 2;
    }
    const bool large = argc > 2 && std::strcmp(argv[2], "large") == 0;
    const rawformat::frame_geometry geometry = rawformat::known_geometries[large ? 1 : 0];

    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<std::uint8_t> row(geometry.input_row_length());
    bool written = true;
    for (std::uint32_t y = 0; y < geometry.height && written; ++y) {
        for (std::uint32_t x = 0; x < geometry.width; x += 4) {
            const std::array<sample, 4> group{
                scene_sample(x, y, geometry.width, geometry.height),
                scene_sample(x + 1, y, geometry.width, geometry.height),
                scene_sample(x + 2, y, geometry.width, geometry.height),
                scene_sample(x + 3, y, geometry.width, geometry.height),
            };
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
