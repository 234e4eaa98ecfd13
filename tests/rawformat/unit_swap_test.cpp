// Every byte-swap variant must give the reference's bytes exactly and touch
// nothing outside the row it was given.

#include "rawformat/unit_swap.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rawformat/frame_kind.hpp"
#include "test_files.hpp"

namespace {

using test_support::bytes;
using rawformat::unit_swap_variant;

constexpr std::size_t guard_size = 64;
constexpr std::uint8_t guard_byte = 0xA5;

TEST(SwapUnits, SwapsEachPairAndLeavesAnOddLastByte)
{
    const bytes input{1, 2, 3, 4, 5};
    // Filled with 0, so the expected last 0 proves that the lone fifth byte is neither swapped nor
    // copied.
    bytes output(5, 0);
    EXPECT_TRUE(rawformat::swap_units(input, output));
    EXPECT_EQ(output, (bytes{2, 1, 4, 3, 0}));
}

TEST(SwapUnits, EveryVariantRefusesSpansOfDifferentLengths)
{
    const bytes input(64, 1);
    for (const unit_swap_variant& variant : rawformat::unit_swap_variants()) {
        if (!variant.runs_here()) {
            // Moves on instead of skipping the test, so one variant that cannot run here does not
            // hide the rest.
            continue;
        }
        // One pair shorter and one pair longer than the input. The input bytes are all 1 and the
        // outputs all 0, so a single pair written before the refusal would show.
        bytes shorter(62, 0);
        bytes longer(66, 0);
        EXPECT_FALSE(variant.swap(input, shorter)) << variant.name;
        EXPECT_FALSE(variant.swap(input, longer)) << variant.name;
        EXPECT_EQ(shorter, bytes(62, 0)) << variant.name;
        EXPECT_EQ(longer, bytes(66, 0)) << variant.name;
    }
}

std::vector<std::size_t> lengths_to_check()
{
    std::vector<std::size_t> lengths;
    // Includes 0, odd lengths and many tail sizes, so that block loops, their leftovers and the
    // lone last byte get exercised.
    for (std::size_t length = 0; length <= 200; ++length) {
        lengths.push_back(length);
    }
    for (const rawformat::frame_geometry& geometry : rawformat::known_geometries) {
        lengths.push_back(geometry.input_row_length());
        lengths.push_back(geometry.output_row_length());
    }
    return lengths;
}

class EverySwapVariant : public ::testing::TestWithParam<unit_swap_variant> {
protected:
    void SetUp() override
    {
        if (!GetParam().runs_here()) {
            GTEST_SKIP() << GetParam().name << " may not run in this process";
        }
    }
};

TEST_P(EverySwapVariant, MatchesReferenceAndStaysInsideTheRow)
{
    unsigned seed = 0;
    for (const std::size_t length : lengths_to_check()) {
        for (const std::size_t offset : {0, 1, 3, 7, 16, 33}) {
            const bytes input = test_support::random_bytes(offset + length + guard_size, ++seed);
            // The reference leaves an odd last byte alone, so it keeps guard_byte here as it must
            // in output. For length 5, four bytes are swapped and the fifth is 0xA5 in both.
            bytes expected(length, guard_byte);
            rawformat::swap_units(std::span(input).subspan(offset, length), expected);
            bytes output(guard_size + offset + length + guard_size, guard_byte);

            EXPECT_TRUE(GetParam().swap(std::span(input).subspan(offset, length),
                                        std::span(output).subspan(guard_size + offset, length)));

            SCOPED_TRACE("length " + std::to_string(length) + ", offset " + std::to_string(offset));
            const auto row_start = output.begin() + static_cast<std::ptrdiff_t>(guard_size + offset);
            EXPECT_TRUE(bytes(row_start, row_start + static_cast<std::ptrdiff_t>(length)) == expected);
            EXPECT_EQ(bytes(output.begin(), row_start), bytes(guard_size + offset, guard_byte));
            EXPECT_EQ(bytes(row_start + static_cast<std::ptrdiff_t>(length), output.end()),
                      bytes(guard_size, guard_byte));
        }
    }
}

TEST_P(EverySwapVariant, SwapsInPlace)
{
    for (const std::size_t length : lengths_to_check()) {
        const bytes input = test_support::random_bytes(length, static_cast<unsigned>(length));
        bytes expected(length);
        rawformat::swap_units(input, expected);
        bytes in_place = input;
        // Source and destination are the same span, so a variant has to load both bytes of a pair
        // before storing either.
        GetParam().swap(in_place, in_place);
        if (length % 2 == 1) {
            // The reference wrote to a separate buffer and left its last byte 0, while in place
            // that byte keeps the input's value. Length 0 is even, so back() is not called on an
            // empty vector.
            expected.back() = input.back();
        }
        EXPECT_TRUE(in_place == expected) << "length " << length;
    }
}

INSTANTIATE_TEST_SUITE_P(UnitSwaps, EverySwapVariant,
                         ::testing::ValuesIn(rawformat::unit_swap_variants().begin(),
                                             rawformat::unit_swap_variants().end()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BestUnitSwap, RunsHereAndIsTheLastThatDoes)
{
    const unit_swap_variant best = rawformat::best_unit_swap();
    EXPECT_TRUE(best.runs_here());
    bool seen = false;
    for (const unit_swap_variant& variant : rawformat::unit_swap_variants()) {
        if (seen) {
            EXPECT_FALSE(variant.runs_here()) << variant.name << " is faster and runs here";
        }
        // Variants are matched by function pointer. With three in the list, of which the first two
        // run here, the second must be the best; returning the first would fail on the second.
        seen = seen || variant.swap == best.swap;
    }
    EXPECT_TRUE(seen);
}

}  // namespace
