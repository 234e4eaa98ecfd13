// Lossless JPEG coding of one cache-resident DNG tile (224 x 240, the large
// frame's) with each sample-code variant this CPU runs, reported in samples
// per second: 12-bit samples with noise like a sensor's around a slowly
// varying level, and random 12-bit samples.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rawframe/dng/lossless_jpeg.hpp"

namespace {

namespace lj = rawframe::lossless_jpeg;

constexpr std::uint32_t width = 224;
constexpr std::uint32_t height = 240;

std::vector<std::uint16_t> tile_samples(bool random_samples)
{
    std::vector<std::uint16_t> samples(std::size_t{width} * height);
    std::mt19937 random(1);
    std::normal_distribution<double> noise;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double x = static_cast<double>(i % width);
        const double y = static_cast<double>(i / width);
        // Two colours a row, each with noise growing with its level.
        const double level = 600 + 300 * std::sin(x * 0.01 + y * 0.02) + (i % 2 == 1 ? 100 : 0);
        const double value = level + 0.7 * std::sqrt(level) * noise(random);
        samples[i] = random_samples ? static_cast<std::uint16_t>(random() & 4095)
                                    : static_cast<std::uint16_t>(std::clamp(value, 0.0, 4095.0));
    }
    return samples;
}

void code_tile(benchmark::State& state, lj::sample_codes_variant variant, bool random_samples)
{
    if (!variant.runs_here()) {
        state.SkipWithError("this CPU cannot run this variant");
        return;
    }
    const std::vector<std::uint16_t> samples = tile_samples(random_samples);
    lj::tile_encoder encoder(samples.size(), variant.kernel);
    std::vector<std::uint8_t> room(lj::tile_room(samples.size()));
    const lj::tile_view tile{samples.data(), width, width, height, 12};
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = encoder.encode(tile, room).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples.size()));
    state.counters["bits_per_sample"] = 8.0 * static_cast<double>(bytes) / static_cast<double>(samples.size());
}

[[maybe_unused]] const bool registered = [] {
    for (const lj::sample_codes_variant& variant : lj::sample_codes_variants()) {
        for (const bool random_samples : {false, true}) {
            const std::string name = std::string("code_tile/") + variant.name + (random_samples ? "/random" : "/noise");
            benchmark::RegisterBenchmark(name.c_str(), code_tile, variant, random_samples);
        }
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
