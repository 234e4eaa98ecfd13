// Where a frame clips, found from its highest levels: frames built from
// counts of samples at each level, whose pile (or its absence) is known by
// construction, and frames of rows counted in parts and merged, checked
// against a histogram of every sample.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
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
        {"a chart of two levels far apart", {{100, 50000}, {3000, 50000}}, 4095, 0, std::nullopt},
        {"a stuck column far above a dark frame", {{4000, 600000}, {4400, 800000}, {4800, 600000}, {50000, 1000}},
         65535, 0, std::nullopt},
        {"a flat frame of two levels near the top", {{1875 << 4, 30000}, {1876 << 4, 70000}}, 65535, 0,
         std::nullopt},
        {"most of the rest near the top", {{1000, 1000}, {2900, 3000}, {3046, 8000}}, 65535, 0, std::nullopt},
        // At 12 bits 64 levels are counted: 63 below, the level's count tells;
        // 64 below, it lies within a sixteenth.
        {"12 bits: the next level 63 below, not half the pile", {{1000, 10000}, {3983, 400}, {4046, 500}}, 4095, 0,
         std::nullopt},
        {"12 bits: the next level 64 below, past those counted", {{1000, 10000}, {3982, 400}, {4046, 500}}, 4095, 0,
         4046},
        {"a pile under 1 in 10000 of the samples", with(shifted_ramp(4, 10), {{65520, 4}}), 65535, 0, std::nullopt},
        {"a pile not twice the level below", with(shifted_ramp(4, 10), {{65504, 3000}, {65520, 5000}}), 65535, 0,
         std::nullopt},
        {"a pile just over twice the level below", with(shifted_ramp(4, 10), {{65504, 1990}, {65520, 4001}}), 65535, 0,
         65520},
        {"a pile at black", {{10, 100}, {64, 100000}}, 4095, 64, std::nullopt},
        {"the next level below just inside the window", {{1000, 100}, {2023, 3000}, {3046, 5000}}, 65535, 0,
         std::nullopt},
        {"the next level below just inside the window, the pile above it", {{1000, 10000}, {2023, 1000}, {3046, 5000}},
         65535, 0, 3046},
        {"the next level just outside the window, further than a sixteenth", {{1000, 100}, {2022, 3000}, {3046, 5000}},
         65535, 0, std::nullopt},
        {"the next level outside the window, within a sixteenth", {{1000, 100}, {62000, 3000}, {65000, 5000}}, 65535,
         0, 65000},
        {"level 0 alone", {{0, 1000}}, 4095, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        rawframe::top_levels found(c.largest);
        found.add(samples_of(c.counts));
        EXPECT_EQ(found.pile_up(c.black), c.pile) << c.name;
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
    const rawformat::sample expected = 65520;
    rawframe::top_levels one(65535);
    for (const auto* row : {&dim, &lit, &bright, &dim}) {
        one.add(*row);
    }
    // Three threads' counters: the dim rows' never reach the window of the others.
    rawframe::top_levels dim_rows(65535);
    dim_rows.add(dim);
    dim_rows.add(dim);
    rawframe::top_levels lit_rows(65535);
    lit_rows.add(lit);
    rawframe::top_levels bright_rows(65535);
    bright_rows.add(bright);
    rawframe::top_levels merged(65535);
    merged.merge(dim_rows);
    merged.merge(bright_rows);
    merged.merge(lit_rows);
    for (const rawframe::top_levels* counter : {&one, &merged}) {
        EXPECT_EQ(counter->pile_up(0), expected);
        EXPECT_EQ(counter->at_highest(), 1000u);
        EXPECT_EQ(counter->samples(), 2 * dim.size() + lit.size() + bright.size());
    }
}

using rows = std::vector<std::vector<sample>>;

// The rule from every sample at once: the highest level H is the pile when
// it is below `largest` and above `black`, is not every sample, holds at
// least 1 in 10000 of them, and the next populated level L below it is
// either less than a 64th of the range below (1024 levels at 16 bits), with
// fewer than half H's samples and at most half the others between them, or
// within H / 16 of it.
std::optional<sample> model_pile(const rows& frame, sample largest, std::uint32_t black)
{
    std::map<sample, std::uint64_t> counts;
    std::uint64_t total = 0;
    for (const auto& row : frame) {
        for (const sample s : row) {
            ++counts[s];
            ++total;
        }
    }
    if (counts.empty()) {
        return std::nullopt;
    }
    const auto top = std::prev(counts.end());
    if (top->first >= largest || top->first <= black || top->second == total || top->second * 10000 < total) {
        return std::nullopt;
    }
    if (top == counts.begin()) {
        return std::nullopt;
    }
    const auto below = std::prev(top);
    const int window = static_cast<int>(std::max((largest + 1u) / 64, 16u));
    if (top->first - below->first >= window) {
        return top->first - below->first <= top->first / 16 ? std::optional(top->first) : std::nullopt;
    }
    std::uint64_t near = 0;
    for (auto level = counts.begin(); level != top; ++level) {
        near += top->first - level->first < window ? level->second : 0;
    }
    if (top->second <= 2 * below->second || near > (total - top->second) / 2) {
        return std::nullopt;
    }
    return top->first;
}

// The rows added to `parts` top_levels in turn, merged in the order given.
std::optional<sample> counted_pile(const rows& frame, unsigned parts, bool reversed, sample largest,
                                   std::uint32_t black)
{
    std::vector<rawframe::top_levels> threads(parts, rawframe::top_levels(largest));
    for (std::size_t y = 0; y < frame.size(); ++y) {
        threads[y % parts].add(frame[y]);
    }
    rawframe::top_levels all(largest);
    for (unsigned i = 0; i < parts; ++i) {
        all.merge(threads[reversed ? parts - 1 - i : i]);
    }
    return all.pile_up(black);
}

// `height` rows of `width` samples from `level(x, y)`.
template <typename Level>
rows frame_of(std::uint32_t width, std::uint32_t height, Level level)
{
    rows frame(height, std::vector<sample>(width));
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            frame[y][x] = static_cast<sample>(level(x, y));
        }
    }
    return frame;
}

TEST(TopLevels, FindsWhatAHistogramOfEverySampleFinds)
{
    std::mt19937 random(7);
    const auto uniform = [&](unsigned low, unsigned high) {
        return std::uniform_int_distribution<unsigned>(low, high)(random);
    };
    struct frame_case {
        const char* name;
        rows frame;
        std::optional<sample> expected;  // as worked out by hand, checked against the model too
    };
    const std::vector<frame_case> cases{
        // 12 bits shifted to 16 with a clipped patch.
        {"shifted with a patch", frame_of(300, 200, [&](unsigned x, unsigned y) {
             return x < 40 && y < 40 ? 65520u : uniform(100, 4000) << 4;
         }), 65520},
        // Rows whose brightest differ widely: the clipped rows come last, in
        // one thread, after the others have raised their windows elsewhere.
        {"threads with far apart maxima", frame_of(256, 300, [&](unsigned x, unsigned y) {
             return y >= 280 && x < 128 ? 40000u : y < 100 ? uniform(0, 60) : y < 200 ? uniform(30000, 38000) : 500u;
         }), 40000},
        // The next level 1023 below is in the window, and outnumbers half the pile.
        {"next level 1023 below", frame_of(100, 100, [](unsigned x, unsigned) {
             return x < 40 ? 20000u : x < 80 ? 20000u - 1023 : 5u;
         }), std::nullopt},
        // 1024 below is outside it, but within a sixteenth of the pile.
        {"next level 1024 below", frame_of(100, 100, [](unsigned x, unsigned) {
             return x < 40 ? 20000u : x < 80 ? 20000u - 1024 : 5u;
         }), 20000},
        {"at the format's largest", frame_of(64, 64, [](unsigned x, unsigned) {
             return x < 8 ? 65535u : 1000u + x;
         }), std::nullopt},
        {"one level", frame_of(64, 64, [](unsigned, unsigned) { return 65520u; }), std::nullopt},
        {"levels 0 and 1", frame_of(64, 64, [](unsigned x, unsigned) { return x < 60 ? 1u : 0u; }), std::nullopt},
        // Noise tailing off at the top: its highest level holds a few samples.
        {"tailing noise", frame_of(400, 400, [&](unsigned, unsigned) {
             return std::min(uniform(0, 3000) + uniform(0, 3000) + uniform(0, 3000), 65534u);
         }), std::nullopt},
    };
    for (const frame_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<sample> model = model_pile(c.frame, 65535, 0);
        ASSERT_EQ(model, c.expected) << "the model disagrees with the case";
        for (const unsigned parts : {1u, 3u, 8u}) {
            for (const bool reversed : {false, true}) {
                EXPECT_EQ(counted_pile(c.frame, parts, reversed, 65535, 0), model)
                    << parts << " parts" << (reversed ? ", merged in reverse" : "");
            }
        }
    }
}

TEST(TopLevels, APileMustBeAboveBlackAndCountsEverySample)
{
    const rows frame =
        frame_of(100, 10, [](unsigned x, unsigned) { return x < 50 ? 4000u : x < 60 ? 3990u : 10u + x; });
    EXPECT_EQ(counted_pile(frame, 2, false, 65535, 3999), std::optional<sample>(4000));
    EXPECT_EQ(counted_pile(frame, 2, false, 65535, 4000), std::nullopt);
    EXPECT_EQ(counted_pile(frame, 2, false, 4000, 0), std::nullopt);
    rawframe::top_levels levels(65535);
    for (const auto& row : frame) {
        levels.add(row);
    }
    EXPECT_EQ(levels.samples(), 1000u);
    EXPECT_EQ(levels.at_highest(), 500u);
    EXPECT_EQ(rawframe::top_levels(65535).pile_up(0), std::nullopt);
}

}  // namespace
