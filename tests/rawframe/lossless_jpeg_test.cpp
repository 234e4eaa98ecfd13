// The lossless JPEG encoder. Its Huffman code lengths: a prefix code with
// no code longer than 16 bits and none all ones, as T.81 asks, checked
// against lengths worked out by hand and against an unlimited Huffman code
// built here. Its sample codes, each variant against T.81's definition, and
// whole tiles from each variant byte for byte against the portable one's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <queue>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rawframe/dng/lossless_jpeg.hpp"

namespace {

namespace lj = rawframe::lossless_jpeg;
using counts_t = std::array<std::uint64_t, lj::categories>;
using lengths_t = std::array<std::uint8_t, lj::categories>;

// The sum of 2^-length over the codes: 1 for a complete code, below 1 when
// a code of all ones is left unused.
double kraft_sum(const lengths_t& lengths)
{
    double sum = 0;
    for (const std::uint8_t length : lengths) {
        sum += length == 0 ? 0 : 1.0 / (1u << length);
    }
    return sum;
}

struct huffman_model {
    unsigned longest;
    std::uint64_t bits;  // coding every symbol its weight's times
};

// An unlimited Huffman code for `weights`: each merge adds a bit to every
// symbol under it.
huffman_model unlimited_huffman(const std::vector<std::uint64_t>& weights)
{
    std::uint64_t bits = 0;
    using tree = std::pair<std::uint64_t, unsigned>;  // weight, depth of its deepest leaf
    std::priority_queue<tree, std::vector<tree>, std::greater<>> open;
    for (const std::uint64_t weight : weights) {
        open.push({weight, 0});
    }
    while (open.size() > 1) {
        const tree a = open.top();
        open.pop();
        const tree b = open.top();
        open.pop();
        open.push({a.first + b.first, std::max(a.second, b.second) + 1});
        bits += a.first + b.first;
    }
    return {open.top().second, bits};
}

void expect_prefix_code_within_16_bits(const counts_t& counts, const lengths_t& lengths)
{
    for (std::size_t k = 0; k < lj::categories; ++k) {
        EXPECT_EQ(lengths[k] == 0, counts[k] == 0) << "category " << k;
        EXPECT_LE(lengths[k], lj::max_code_length) << "category " << k;
        for (std::size_t j = 0; j < lj::categories; ++j) {
            if (counts[j] > 0 && counts[k] > counts[j]) {
                EXPECT_LE(lengths[k], lengths[j]) << "category " << k << " is more frequent than " << j;
            }
        }
    }
    EXPECT_LT(kraft_sum(lengths), 1.0) << "a code is all ones, or the code is not a prefix code";
}

TEST(HuffmanCodeLengths, AreHuffmansWhereNoneIsTooLong)
{
    // With the symbol T.81 reserves (seen once), a chain: 1, 2, 3, 4 bits.
    const counts_t counts{8, 4, 2, 1};
    const lengths_t lengths = lj::code_lengths(counts);
    EXPECT_EQ(lengths, (lengths_t{1, 2, 3, 4}));
    expect_prefix_code_within_16_bits(counts, lengths);
}

TEST(HuffmanCodeLengths, ASingleCategoryTakesOneBit)
{
    counts_t counts{};
    counts[0] = 65536;  // a tile of one level
    const lengths_t lengths = lj::code_lengths(counts);
    EXPECT_EQ(lengths[0], 1);
    expect_prefix_code_within_16_bits(counts, lengths);
}

// Fibonacci counts make Huffman's code a chain, 17 bits deep here (18
// bits with the reserved symbol): the lengths must be cut to 16, and cost
// little more than the unlimited code.
TEST(HuffmanCodeLengths, AreCutToSixteenBits)
{
    counts_t counts{};
    std::uint64_t previous = 1;
    std::uint64_t current = 1;
    for (std::uint64_t& count : counts) {
        count = current;
        current = std::exchange(previous, current) + current;
    }
    std::vector<std::uint64_t> weights(counts.begin(), counts.end());
    weights.push_back(1);  // the reserved symbol
    const huffman_model unlimited = unlimited_huffman(weights);
    ASSERT_GT(unlimited.longest, lj::max_code_length);

    const lengths_t lengths = lj::code_lengths(counts);
    expect_prefix_code_within_16_bits(counts, lengths);
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < lj::categories; ++k) {
        bits += counts[k] * lengths[k];
    }
    EXPECT_LT(static_cast<double>(bits), 1.01 * static_cast<double>(unlimited.bits));
}

// Every variant of the sample codes against T.81's own terms, for every
// difference modulo 2^16: the category is the magnitude's bit width, and a
// negative difference is sent as its low bits less one, that is as
// difference + 2^category - 1.
TEST(SampleCodes, EveryVariantCodesEveryDifferenceAsT81Does)
{
    constexpr std::size_t count = 65536 + 21;  // not a multiple of a vector's samples
    std::vector<std::uint16_t> values(count);
    std::vector<std::uint16_t> predictions(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = static_cast<std::uint16_t>(i * 7919);
        predictions[i] = static_cast<std::uint16_t>(values[i] - i);  // difference i modulo 2^16
    }
    for (const lj::sample_codes_variant& variant : lj::sample_codes_variants()) {
        if (!variant.runs_here()) {
            continue;
        }
        SCOPED_TRACE(variant.name);
        std::vector<std::uint16_t> low_bits(count);
        std::vector<std::uint8_t> categories(count);
        variant.kernel(values.data(), predictions.data(), count, low_bits.data(), categories.data());
        for (std::size_t i = 0; i < count; ++i) {
            const int difference = static_cast<int>(i % 65536) < 32768 ? static_cast<int>(i % 65536)
                                                                      : static_cast<int>(i % 65536) - 65536;
            unsigned category = 0;
            while (category < 16 && (1 << category) <= std::abs(difference)) {
                ++category;
            }
            const int low = category == 16 ? 0 : difference >= 0 ? difference : difference + (1 << category) - 1;
            ASSERT_EQ(categories[i], category) << "difference " << difference;
            ASSERT_EQ(low_bits[i], low) << "difference " << difference;
        }
    }
}

// A tile's content and shape, coded by each variant and by the portable one.
struct tile_case {
    const char* name;
    unsigned bits;
    std::uint32_t width;
    std::uint32_t height;
    enum class content { random, smooth, level, extremes } kind;
};

void PrintTo(const tile_case& c, std::ostream* out) { *out << c.name; }

class EveryVariantTile : public ::testing::TestWithParam<tile_case> {};

TEST_P(EveryVariantTile, GivesThePortableBytes)
{
    const tile_case& c = GetParam();
    constexpr std::uint32_t margin = 5;  // samples past the tile in each row
    const std::size_t stride = c.width + margin;
    const unsigned most = (1u << c.bits) - 1;
    std::vector<std::uint16_t> samples(stride * c.height);
    std::mt19937 random(c.bits * 1000 + c.width);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::size_t x = i % stride;
        const std::size_t y = i / stride;
        switch (c.kind) {
        case tile_case::content::random: samples[i] = static_cast<std::uint16_t>(random() & most); break;
        case tile_case::content::smooth:
            samples[i] = static_cast<std::uint16_t>(std::min<std::size_t>(most, (x * 3 + y * 5) % 200 + random() % 9));
            break;
        case tile_case::content::level: samples[i] = static_cast<std::uint16_t>(most / 3); break;
        case tile_case::content::extremes: samples[i] = static_cast<std::uint16_t>(((x / 2 + y) % 2) * most); break;
        }
    }
    const lj::tile_view tile{samples.data(), stride, c.width, c.height, c.bits};
    const std::size_t size = std::size_t{c.width} * c.height;
    const std::span<const lj::sample_codes_variant> variants = lj::sample_codes_variants();
    std::vector<std::uint8_t> room(lj::tile_room(size));
    lj::tile_encoder portable(size, variants.front().kernel);
    const std::span<const std::uint8_t> expected = portable.encode(tile, room);
    const std::vector<std::uint8_t> reference(expected.begin(), expected.end());
    for (const lj::sample_codes_variant& variant : variants.subspan(1)) {
        if (!variant.runs_here()) {
            continue;
        }
        lj::tile_encoder encoder(size, variant.kernel);
        const std::span<const std::uint8_t> jpeg = encoder.encode(tile, room);
        EXPECT_EQ(std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()), reference) << variant.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tiles, EveryVariantTile,
    ::testing::Values(tile_case{"random_12bit", 12, 224, 240, tile_case::content::random},
                      tile_case{"random_16bit", 16, 48, 33, tile_case::content::random},
                      tile_case{"smooth_10bit", 10, 290, 17, tile_case::content::smooth},
                      tile_case{"level_14bit", 14, 64, 64, tile_case::content::level},
                      tile_case{"extremes_16bit", 16, 34, 9, tile_case::content::extremes},
                      tile_case{"extremes_12bit_narrow", 12, 2, 40, tile_case::content::extremes},
                      tile_case{"random_2bit_one_row", 2, 18, 1, tile_case::content::random}),
    [](const ::testing::TestParamInfo<tile_case>& info) { return std::string(info.param.name); });

}  // namespace
