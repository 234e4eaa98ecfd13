// Fuzz target: every row converter, byte swap and layout variant this CPU
// runs must give the reference's bytes (or samples) for any input row and any
// width, and write nothing outside its row. The first two bytes choose the
// width in groups (at most what the rest of the input holds); the rest is the
// packed 12-bit row, the packed row of each layout variant, and the samples
// (two bytes each, cut to the format's bits) of each pack variant; all of it,
// of any length, is swapped.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "rawformat/layout_variants.hpp"
#include "rawformat/row_converters.hpp"
#include "rawformat/unit_swap.hpp"

namespace {

// The count is in elements of whichever vector is guarded: 32 bytes on each side of a packed row,
// but 32 samples on each side of an unpacked one.
constexpr std::size_t guard_size = 32;
constexpr std::uint8_t guard_byte = 0x5A;

// Returns the whole buffer, guards included, so one comparison with the reference's buffer checks
// the converted row and the bytes around it together. The guards are not looked at here.
std::vector<std::uint8_t> convert_guarded(rawformat::row_converter convert,
                                          std::span<const std::uint8_t> row, std::size_t width)
{
    const std::size_t out_length = rawformat::packed10_length(width);
    std::vector<std::uint8_t> output(guard_size + out_length + guard_size, guard_byte);
    std::vector<rawformat::sample> samples(width);
    // The output span and the scratch samples are sized from width, so a refusal is itself a
    // failure.
    if (!convert(row, width, samples, std::span(output).subspan(guard_size, out_length))) {
        std::fprintf(stderr, "spans that fit width %zu were refused\n", width);
        std::abort();
    }
    return output;
}

// A swap keeps the length, so the output span is exactly as long as the row.
std::vector<std::uint8_t> swap_guarded(rawformat::unit_swapper swap, std::span<const std::uint8_t> row)
{
    std::vector<std::uint8_t> output(guard_size + row.size() + guard_size, guard_byte);
    swap(row, std::span(output).subspan(guard_size, row.size()));
    return output;
}

// The length is not rounded to whole units: odd lengths and an empty row reach the swappers too.
void check_swaps(std::span<const std::uint8_t> data)
{
    const std::vector<std::uint8_t> row(data.begin(), data.end());
    const std::vector<std::uint8_t> expected = swap_guarded(rawformat::swap_units, row);
    for (const rawformat::unit_swap_variant& variant : rawformat::unit_swap_variants()) {
        // runs_here() has to come first: the short circuit keeps a variant's instructions off a
        // CPU that lacks them.
        if (variant.runs_here() && swap_guarded(variant.swap, row) != expected) {
            std::fprintf(stderr, "swap %s differs from the reference at length %zu\n", variant.name, row.size());
            std::abort();
        }
    }
}

// The condition is an argument, so the variant under test has already run at the call site by the
// time this function is entered.
void fail_if(bool failed, const char* what, const char* name, rawformat::pixel_format format, std::size_t width)
{
    if (failed) {
        std::fprintf(stderr, "%s %s at %u bits, width %zu\n", what, name, format.bits, width);
        std::abort();
    }
}

// Returns samples, not groups. With groups of 2 samples in 3 bytes, 5 groups requested and 10
// bytes at hand, min(5, 10 / 3) is 3 groups, so the width is 6. Too few bytes for one group gives
// width 0. The format must have a group, since the result of group_of is dereferenced unchecked.
std::size_t width_in_groups(rawformat::pixel_format format, std::size_t requested_groups, std::size_t bytes_per_group,
                            std::size_t available_bytes)
{
    return rawformat::group_of(format)->samples * std::min(requested_groups, available_bytes / bytes_per_group);
}

void check_unpackers(std::span<const std::uint8_t> data, std::size_t requested_groups)
{
    for (const rawformat::unpack_variant& variant : rawformat::unpack_variants()) {
        if (!variant.runs_here()) {
            continue;
        }
        // Counting in packed bytes per group keeps the row length taken below within data.
        const std::size_t width =
            width_in_groups(variant.format, requested_groups, rawformat::group_of(variant.format)->bytes, data.size());
        const std::vector<std::uint8_t> row(data.begin(), data.begin() + *rawformat::row_length(variant.format, width));
        // As a sample the guard value is 0x005A. Both buffers start out identical, so a difference
        // afterwards comes from what was written.
        std::vector<rawformat::sample> expected(guard_size + width + guard_size, guard_byte);
        std::vector<rawformat::sample> output = expected;
        const auto inside = [&](std::vector<rawformat::sample>& samples) {
            return std::span(samples).subspan(guard_size, width);
        };
        const rawformat::row_status reference =
            rawformat::reference_unpack_row(variant.format, row, width, inside(expected));
        // The status must agree as well as the samples. The left side of || runs the variant, so
        // output is filled before it is compared.
        fail_if(variant.unpack(row, width, inside(output)) != reference || output != expected,
                "unpack differs from the reference:", variant.name, variant.format, width);
    }
}

void check_packers(std::span<const std::uint8_t> data, std::size_t requested_groups)
{
    for (const rawformat::pack_variant& variant : rawformat::pack_variants()) {
        if (!variant.runs_here()) {
            continue;
        }
        // Each sample uses two input bytes whatever its depth, so a group of 4 samples needs 8
        // bytes here even if it packs into 5.
        const std::size_t width = width_in_groups(variant.format, requested_groups,
                                                  2 * rawformat::group_of(variant.format)->samples, data.size());
        std::vector<rawformat::sample> samples(width);
        for (std::size_t k = 0; k < width; ++k) {
            // The low byte comes first and the mask cuts the word to the depth: 0x34, 0xFF read as
            // 0xFF34 become 0xF34 at 12 bits.
            samples[k] = static_cast<rawformat::sample>((data[2 * k] | (data[2 * k + 1] << 8)) &
                                                        rawformat::max_sample(variant.format));
        }
        const std::size_t length = *rawformat::row_length(variant.format, width);
        std::vector<std::uint8_t> expected(guard_size + length + guard_size, guard_byte);
        std::vector<std::uint8_t> output = expected;
        const auto inside = [&](std::vector<std::uint8_t>& row) { return std::span(row).subspan(guard_size, length); };
        const rawformat::row_status reference =
            rawformat::reference_pack_row(variant.format, samples, width, inside(expected));
        fail_if(variant.pack(samples, width, inside(output)) != reference || output != expected,
                "pack differs from the reference:", variant.name, variant.format, width);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    check_swaps({data + 2, size - 2});
    // The remainder is taken before 1 is added, so the result runs from 1 to max_row_samples / 8,
    // and 8 samples per group never exceed max_row_samples.
    const std::size_t requested_groups = 1 + (data[0] | (data[1] << 8)) % (rawformat::max_row_samples / 8);
    check_unpackers({data + 2, size - 2}, requested_groups);
    check_packers({data + 2, size - 2}, requested_groups);
    // Eight 12-bit samples fill 12 bytes. Thirty bytes after the header hold 2 such groups,
    // limiting the width to 16; fewer than 12 leave width 0, which is still converted.
    const std::size_t available_groups = (size - 2) / 12;
    const std::size_t width = 8 * std::min(requested_groups, available_groups);
    // An exact-size copy, so that reading past the row is caught by
    // AddressSanitizer.
    const std::vector<std::uint8_t> row(data + 2, data + 2 + rawformat::packed12_length(width));

    const std::vector<std::uint8_t> expected = convert_guarded(rawformat::convert_row, row, width);
    for (const rawformat::row_converter_variant& variant : rawformat::row_converter_variants()) {
        if (variant.runs_here() && convert_guarded(variant.convert, row, width) != expected) {
            std::fprintf(stderr, "%s differs from the reference at width %zu\n", variant.name, width);
            std::abort();
        }
    }
    return 0;
}
