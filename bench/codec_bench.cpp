// Throughput of every row converter and byte swap this CPU can run, on one
// cache-resident row of the widest known frame. Reports bytes of 12-bit input
// per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "rawformat/row_converters.hpp"
#include "rawformat/unit_swap.hpp"

namespace {

void convert_wide_row(benchmark::State& state, rawformat::row_converter_variant variant)
{
    if (!variant.runs_here()) {
        state.SkipWithError("this CPU cannot run this variant");
        return;
    }
    const std::size_t width = rawformat::known_geometries[1].width;
    std::vector<std::uint8_t> input(rawformat::packed12_length(width));
    std::mt19937 random(1);
    for (std::uint8_t& b : input) {
        b = static_cast<std::uint8_t>(random());
    }
    std::vector<rawformat::sample> samples(width);
    std::vector<std::uint8_t> output(rawformat::packed10_length(width));

    for (auto _ : state) {
        variant.convert(input, width, samples, output);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void swap_wide_row(benchmark::State& state, rawformat::unit_swap_variant variant)
{
    if (!variant.runs_here()) {
        state.SkipWithError("this CPU cannot run this variant");
        return;
    }
    std::vector<std::uint8_t> input(rawformat::packed12_length(rawformat::known_geometries[1].width));
    std::mt19937 random(1);
    for (std::uint8_t& b : input) {
        b = static_cast<std::uint8_t>(random());
    }
    std::vector<std::uint8_t> output(input.size());

    for (auto _ : state) {
        variant.swap(input, output);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

const bool registered = [] {
    for (const rawformat::row_converter_variant& variant : rawformat::row_converter_variants()) {
        benchmark::RegisterBenchmark((std::string("convert_row/") + variant.name).c_str(),
                                     convert_wide_row, variant);
    }
    for (const rawformat::unit_swap_variant& variant : rawformat::unit_swap_variants()) {
        benchmark::RegisterBenchmark((std::string("swap_units/") + variant.name).c_str(), swap_wide_row, variant);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
