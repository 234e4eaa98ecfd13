// The Huffman code lengths of the lossless JPEG encoder: a prefix code with
// no code longer than 16 bits and none all ones, as T.81 asks, checked
// against lengths worked out by hand and against an unlimited Huffman code
// built here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

#include "dng/lossless_jpeg.hpp"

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

}  // namespace
