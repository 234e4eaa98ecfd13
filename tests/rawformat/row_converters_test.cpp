// Every faster variant must give the reference's bytes exactly and touch
// nothing outside the row it was given.

#include "rawformat/row_converters.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;
using rawformat::row_converter_variant;

// Bytes kept on both sides of the output row and after the input row. A vector store that overruns
// by up to 64 bytes lands in memory the test owns, where the comparison with guard_byte shows it.
constexpr std::size_t guard_size = 64;
constexpr std::uint8_t guard_byte = 0xA5;

std::vector<std::size_t> widths_to_check()
{
    std::vector<std::size_t> widths;
    // Eight samples take 12 bytes at 12 bits and 10 bytes at 10 bits, so these 64 widths end on
    // whole bytes in both forms, while leaving tails of different lengths to a variant that works
    // in larger blocks.
    for (std::size_t width = 8; width <= 512; width += 8) {
        widths.push_back(width);
    }
    widths.push_back(rawformat::known_geometries[0].width);
    widths.push_back(rawformat::known_geometries[1].width);
    widths.push_back(rawformat::max_row_samples);
    return widths;
}

bytes reference_output(const bytes& input, std::size_t width)
{
    std::vector<rawformat::sample> samples(width);
    bytes output(rawformat::packed10_length(width));
    rawformat::convert_row(input, width, samples, output);
    return output;
}

class EveryVariant : public ::testing::TestWithParam<row_converter_variant> {
protected:
    void SetUp() override
    {
        if (!GetParam().runs_here()) {
            GTEST_SKIP() << GetParam().name << " may not run in this process";
        }
    }
};

TEST_P(EveryVariant, MatchesReferenceAndStaysInsideTheRow)
{
    std::mt19937 random(2026);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const std::size_t width : widths_to_check()) {
        const std::size_t in_length = rawformat::packed12_length(width);
        const std::size_t out_length = rawformat::packed10_length(width);
        // Several offsets, so that rows start at every alignment a caller may give.
        for (const std::size_t offset : {0, 1, 3, 7, 16, 33}) {
            // The bytes around the input row are random too. A variant that lets them leak into
            // its result differs from the reference, which sees just the copy in row.
            bytes input(offset + in_length + guard_size);
            for (std::uint8_t& b : input) {
                b = static_cast<std::uint8_t>(byte(random));
            }
            const bytes row(input.begin() + offset, input.begin() + offset + in_length);
            // With width 8 and offset 3 this is 64 + 3 + 10 + 64 = 141 bytes, and the row takes
            // bytes 67 to 76.
            bytes output(guard_size + offset + out_length + guard_size, guard_byte);
            std::vector<rawformat::sample> samples(width);

            GetParam().convert(std::span(input).subspan(offset, in_length), width, samples,
                               std::span(output).subspan(guard_size + offset, out_length));

            SCOPED_TRACE("width " + std::to_string(width) + ", offset " + std::to_string(offset));
            const auto row_start = output.begin() + guard_size + offset;
            EXPECT_TRUE(bytes(row_start, row_start + out_length) == reference_output(row, width));
            EXPECT_EQ(bytes(output.begin(), row_start), bytes(guard_size + offset, guard_byte));
            EXPECT_EQ(bytes(row_start + out_length, output.end()), bytes(guard_size, guard_byte));
        }
    }
}

TEST_P(EveryVariant, HandlesExtremeSamples)
{
    const std::size_t width = 64;
    for (const std::uint8_t fill : {0x00, 0xFF, 0x0F, 0xF0, 0x55, 0xAA}) {
        const bytes input(rawformat::packed12_length(width), fill);
        bytes output(rawformat::packed10_length(width));
        std::vector<rawformat::sample> samples(width);
        GetParam().convert(input, width, samples, output);
        EXPECT_EQ(output, reference_output(input, width)) << "fill " << int{fill};
    }
}

// Each span one group short of the width, and a width so large that the
// byte counts it needs wrap around to nothing: all refused untouched.
TEST_P(EveryVariant, RefusesSpansTooShortForTheWidth)
{
    struct spans {
        const char* what;
        std::size_t width, input_bytes, sample_count, output_bytes;
    };
    // On a 64-bit machine this is 2^62. Times 12 bits that is 3 * 2^64, which wraps to 0, so a
    // check that relies on the computed length alone would find 96 input bytes plenty.
    const std::size_t huge = std::size_t{1} << (sizeof(std::size_t) * 8 - 2);
    ASSERT_EQ(rawformat::packed12_length(huge), 0u);
    // A width of 64 needs exactly 96 input bytes, 64 samples and 80 output bytes; each of the
    // first three cases lacks one unit in one span.
    for (const spans& c : {spans{"input", 64, 95, 64, 80}, spans{"samples", 64, 96, 63, 80},
                           spans{"output", 64, 96, 64, 79}, spans{"wrapping width", huge, 96, 64, 80}}) {
        const bytes input(c.input_bytes, 0xFF);
        std::vector<rawformat::sample> samples(c.sample_count, 7);
        bytes output(c.output_bytes, guard_byte);
        EXPECT_FALSE(GetParam().convert(input, c.width, samples, output)) << c.what;
        EXPECT_EQ(output, bytes(c.output_bytes, guard_byte)) << c.what;
        EXPECT_EQ(samples, std::vector<rawformat::sample>(c.sample_count, 7)) << c.what;
    }
    std::vector<rawformat::sample> samples(64);
    bytes output(80);
    EXPECT_TRUE(GetParam().convert(bytes(96), 64, samples, output)) << "exact spans";
}

// begin and end come from separate calls, so both calls must refer to the same storage. GoogleTest
// also needs the names to be unique and free of characters other than letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(RowConverters, EveryVariant,
                         ::testing::ValuesIn(rawformat::row_converter_variants().begin(),
                                             rawformat::row_converter_variants().end()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BestRowConverter, RunsHereAndIsTheLastThatDoes)
{
    const row_converter_variant best = rawformat::best_row_converter();
    EXPECT_TRUE(best.runs_here());
    bool seen = false;
    for (const row_converter_variant& variant : rawformat::row_converter_variants()) {
        if (seen) {
            EXPECT_FALSE(variant.runs_here()) << variant.name << " is faster and runs here";
        }
        // Set after the check above, so the best variant is not tested against itself. Once it has
        // been passed, a later variant that runs here means best_row_converter chose too early.
        seen = seen || variant.convert == best.convert;
    }
    EXPECT_TRUE(seen);
}

}  // namespace
