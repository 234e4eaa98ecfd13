// Throughput of every row converter and byte swap this CPU can run, on one
// cache-resident row of the widest known frame, reported in bytes of 12-bit
// input per second; and of every layout's reference and faster variants on
// one cache-resident row of the HQ camera's 4056 samples, reported in bytes
// of packed row per second (a one-pass conversion's, of its input row).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rawformat/layout_variants.hpp"
#include "rawformat/one_pass_variants.hpp"
#include "rawformat/row_converters.hpp"
#include "rawformat/unit_swap.hpp"

namespace {

// Times the row routines of rawformat with Google Benchmark, one benchmark for each variant or
// reference routine that is registered. A namespace-scope initializer registers them before main
// starts, and main then runs those that the command line selects. The timed functions share one
// order: size the buffers, fill the input from a generator with a fixed seed, loop over a single
// row, then report the bytes handled. Work before the loop is not timed. Row converters and unit
// swaps are registered whatever the CPU and check it when they run, while layout and one-pass
// variants are checked at registration.
void convert_wide_row(benchmark::State& state, rawformat::row_converter_variant variant)
{
    if (!variant.runs_here()) {
        state.SkipWithError("this CPU cannot run this variant");
        return;
    }
    const std::size_t width = rawformat::known_geometries[1].width;
    std::vector<std::uint8_t> input(rawformat::packed12_length(width));
    // The fixed seed gives the same bytes on every run and for every variant, so differences in
    // speed do not come from the data.
    std::mt19937 random(1);
    for (std::uint8_t& b : input) {
        b = static_cast<std::uint8_t>(random());
    }
    std::vector<rawformat::sample> samples(width);
    std::vector<std::uint8_t> output(rawformat::packed10_length(width));

    for (auto _ : state) {
        variant.convert(input, width, samples, output);
        // The pointer escapes and memory is then treated as read, so the compiler must keep the
        // stores to output although nothing here reads them.
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    // Set after the loop, when the iteration count is final; the library divides this total by the
    // elapsed time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// Has the same length and seed as convert_wide_row, so a swap reads the very bytes that a
// converter reads and the two rates can be compared.
void swap_wide_row(benchmark::State& state, rawformat::unit_swap_variant variant)
{
    // Must come before the first call: a variant may use instructions that this CPU would fault
    // on. The benchmark is then listed with an error instead of a time.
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

// Divisible by 8, so packed groups come out whole: without padding, a 12-bit row takes 4056 * 12 /
// 8 = 6084 bytes. It is not divisible by 16: a loop taking 16 samples a step has 8 left over.
constexpr std::size_t hq_width = 4056;

std::vector<rawformat::sample> random_samples(rawformat::pixel_format format)
{
    std::vector<rawformat::sample> samples(hq_width);
    std::mt19937 random(1);
    for (rawformat::sample& s : samples) {
        // Masking gives evenly spread values from 0 to the maximum only while that maximum is one
        // less than a power of two, as 4095 is for 12 bits.
        s = static_cast<rawformat::sample>(random() & rawformat::max_sample(format));
    }
    return samples;
}

template <typename Unpack>
void unpack_hq_row(benchmark::State& state, rawformat::pixel_format format, Unpack unpack)
{
    std::vector<std::uint8_t> row(*rawformat::row_length(format, hq_width));
    // The reference packer builds the input, so all unpackers of a format start from the same
    // well-formed row.
    rawformat::reference_pack_row(format, random_samples(format), hq_width, row);
    std::vector<rawformat::sample> samples(hq_width);
    for (auto _ : state) {
        unpack(row, hq_width, samples);
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * row.size()));
}

// Takes any callable with the arguments (samples, width, row), so a variant's own function and a
// lambda around the reference both fit.
template <typename Pack>
void pack_hq_row(benchmark::State& state, rawformat::pixel_format format, Pack pack)
{
    const std::vector<rawformat::sample> samples = random_samples(format);
    std::vector<std::uint8_t> row(*rawformat::row_length(format, hq_width));
    for (auto _ : state) {
        pack(samples, hq_width, row);
        benchmark::DoNotOptimize(row.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * row.size()));
}

// One-pass conversions of a row of random samples, in bytes of input.
void one_pass_hq_row(benchmark::State& state, rawformat::one_pass_variant variant)
{
    std::vector<std::uint8_t> input(*rawformat::row_length(variant.from, hq_width));
    rawformat::reference_pack_row(variant.from, random_samples(variant.from), hq_width, input);
    // Sized by the target format, since the two rows may differ in length for the same number of
    // samples.
    std::vector<std::uint8_t> output(*rawformat::row_length(variant.to, hq_width));
    // Working room for one row of samples, allocated once so that its cost stays out of the loop.
    std::vector<rawformat::sample> samples(hq_width);
    for (auto _ : state) {
        variant.convert(input, output, hq_width, samples);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

std::string format_name(rawformat::pixel_format format)
{
    return std::string(rawformat::layout_name(format.packing)) + std::to_string(format.bits);
}

// Names have the form operation/format/variant, so a command-line filter can pick out one
// operation or compare all the routines for one format.
void register_layouts()
{
    for (const rawformat::layout packing : rawformat::all_layouts) {
        for (const unsigned bits : {10u, 12u, 14u, 16u}) {
            // Not every layout exists at every depth; skipping the other pairs keeps the row
            // functions from being asked for a format that has no row.
            if (!rawformat::layout_has_bits(packing, bits)) {
                continue;
            }
            const rawformat::pixel_format format{packing, bits};
            benchmark::RegisterBenchmark(("unpack/" + format_name(format) + "/reference").c_str(),
                                         [format](benchmark::State& state) {
                                             unpack_hq_row(state, format, [format](auto... row) {
                                                 return rawformat::reference_unpack_row(format, row...);
                                             });
                                         });
            benchmark::RegisterBenchmark(("pack/" + format_name(format) + "/reference").c_str(),
                                         [format](benchmark::State& state) {
                                             pack_hq_row(state, format, [format](auto... row) {
                                                 return rawformat::reference_pack_row(format, row...);
                                             });
                                         });
        }
    }
    // Only the variants this CPU runs: the others are in the list too.
    for (const rawformat::unpack_variant& variant : rawformat::unpack_variants()) {
        if (variant.runs_here()) {
            // The variant is captured by value because the lambda runs from main, long after this
            // loop variable is gone. The name may be a temporary, as the library keeps its own
            // copy.
            benchmark::RegisterBenchmark(("unpack/" + format_name(variant.format) + "/" + variant.name).c_str(),
                                         [variant](benchmark::State& state) {
                                             unpack_hq_row(state, variant.format, variant.unpack);
                                         });
        }
    }
    for (const rawformat::pack_variant& variant : rawformat::pack_variants()) {
        if (variant.runs_here()) {
            benchmark::RegisterBenchmark(("pack/" + format_name(variant.format) + "/" + variant.name).c_str(),
                                         [variant](benchmark::State& state) {
                                             pack_hq_row(state, variant.format, variant.pack);
                                         });
        }
    }
    for (const rawformat::one_pass_variant& variant : rawformat::one_pass_variants()) {
        if (variant.runs_here()) {
            const std::string pair = format_name(variant.from) + "_to_" + format_name(variant.to);
            // The library stores the extra argument and passes it after the state, so no lambda is
            // needed here.
            benchmark::RegisterBenchmark(("one_pass/" + pair + "/" + variant.name).c_str(), one_pass_hq_row, variant);
        }
    }
}

// The value itself is of no interest: initializing it runs the registrations before main, which
// would otherwise find nothing to run.
const bool registered = [] {
    for (const rawformat::row_converter_variant& variant : rawformat::row_converter_variants()) {
        benchmark::RegisterBenchmark((std::string("convert_row/") + variant.name).c_str(),
                                     convert_wide_row, variant);
    }
    for (const rawformat::unit_swap_variant& variant : rawformat::unit_swap_variants()) {
        benchmark::RegisterBenchmark((std::string("swap_units/") + variant.name).c_str(), swap_wide_row, variant);
    }
    register_layouts();
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
