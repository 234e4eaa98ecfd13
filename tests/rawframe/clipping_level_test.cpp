// Where a frame clips, found from its highest levels: frames built from
// counts of samples at each level, whose pile (or its absence) is known by
// construction.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rawframe/render/clipping_level.hpp"

namespace {

using rawformat::sample;
using levels = std::vector<std::pair<sample, std::size_t>>;  // a level and how many samples hold it

std::vector<sample> samples_of(const levels& counts)
{
    std::vector<sample> samples;
    for (const auto& [level, count] : counts) {
        samples.insert(samples.end(), count, level);
    }
    return samples;
}

// A 12-bit ramp shifted up `shift` bits: each level `per_level` times.
levels shifted_ramp(unsigned shift, std::size_t per_level, unsigned top = 4094)
{
    levels counts;
    for (unsigned level = 0; level <= top; ++level) {
        counts.emplace_back(static_cast<sample>(level << shift), per_level);
    }
    return counts;
}

levels with(levels counts, const levels& more)
{
    counts.insert(counts.end(), more.begin(), more.end());
    return counts;
}

TEST(ClippingLevel, FoundOnlyWhereTheSamplesPileUpBelowTheLargest)
{
    const struct {
        const char* name;
        levels counts;
        sample largest;
        std::uint32_t black;
        std::optional<sample> pile;
    } cases[] = {
        {"12 bits shifted to 16, clipped", with(shifted_ramp(4, 10), {{65520, 5000}}), 65535, 0, 65520},
        {"12 bits shifted to 14, clipped", with(shifted_ramp(2, 10), {{16380, 5000}}), 16383, 64, 16380},
        {"10 bits shifted to 16: levels 64 apart", with(shifted_ramp(6, 10, 1022), {{65472, 500}}), 65535, 0, 65472},
        {"clipped at the format's largest", with(shifted_ramp(0, 10), {{4095, 5000}}), 4095, 0, std::nullopt},
        {"a dark frame's noise tails off", {{60, 500}, {62, 3000}, {64, 9000}, {66, 3000}, {68, 500}, {70, 20}}, 4095, 0,
         std::nullopt},
        {"a flat frame", {{2000, 100000}}, 4095, 0, std::nullopt},
        {"two levels far apart: the upper stands alone", {{100, 50000}, {3000, 50000}}, 4095, 0, 3000},
        {"a pile under 1 in 10000 of the samples", with(shifted_ramp(4, 10), {{65520, 4}}), 65535, 0, std::nullopt},
        {"a pile not twice the level below", with(shifted_ramp(4, 10), {{65504, 3000}, {65520, 5000}}), 65535, 0,
         std::nullopt},
        {"a pile just over twice the level below", with(shifted_ramp(4, 10), {{65504, 1990}, {65520, 4001}}), 65535, 0,
         65520},
        {"a pile at black", {{10, 100}, {64, 100000}}, 4095, 64, std::nullopt},
        {"the next level below just inside the window", {{1000, 100}, {2023, 3000}, {3046, 5000}}, 4095, 0,
         std::nullopt},
        {"the next level below just outside the window", {{1000, 100}, {2022, 3000}, {3046, 5000}}, 4095, 0, 3046},
        {"level 0 alone", {{0, 1000}}, 4095, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        rawframe::top_levels found;
        found.add(samples_of(c.counts));
        EXPECT_EQ(found.pile_up(c.largest, c.black), c.pile) << c.name;
    }
}

// Rows in any order, in any number of counters merged, count as one: a pile
// stays found however the rows were shared out, with its count exact.
TEST(ClippingLevel, RowsSharedOutAndMergedCountAsOne)
{
    const std::vector<sample> dim = samples_of(shifted_ramp(2, 3, 1000));   // up to 4000
    const std::vector<sample> lit = samples_of(with(shifted_ramp(4, 3), {{65520, 700}}));
    const std::vector<sample> bright = samples_of({{65520, 300}, {65504, 100}, {9, 5}});

    // One counter sees the rows rising, far past its window at once, then lower ones.
    rawformat::sample expected = 65520;
    rawframe::top_levels one;
    for (const auto* row : {&dim, &lit, &bright, &dim}) {
        one.add(*row);
    }
    // Three threads' counters: the dim rows' never reach the window of the others.
    rawframe::top_levels dim_rows;
    dim_rows.add(dim);
    dim_rows.add(dim);
    rawframe::top_levels lit_rows;
    lit_rows.add(lit);
    rawframe::top_levels bright_rows;
    bright_rows.add(bright);
    rawframe::top_levels merged;
    merged.merge(dim_rows);
    merged.merge(bright_rows);
    merged.merge(lit_rows);
    for (const rawframe::top_levels* counter : {&one, &merged}) {
        EXPECT_EQ(counter->pile_up(65535, 0), expected);
        EXPECT_EQ(counter->at_highest(), 1000u);
        EXPECT_EQ(counter->samples(), 2 * dim.size() + lit.size() + bright.size());
    }
}

}  // namespace
