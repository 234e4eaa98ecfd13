#pragma once

// Where a frame clips when no white level is given: a frame brought to a
// greater depth (12 bits shifted to 16) clips at 65520, not at the format's
// 65535, and its clipped samples pile up at that one level. The highest
// levels are counted exactly as the rows stream past, and the pile told
// from what is not one: a dark frame's brightest noise tails off, a flat
// frame's levels all lie near its highest, and a stuck column or a chart of
// a few levels stands alone, far above the rest, where a clipped scene
// rises to its clipping point.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rawformat/packed_groups.hpp"

namespace rawframe {

class top_levels {
public:
    // For samples of a format whose largest is `largest`: the highest
    // levels counted are a 64th of its range, 1024 at 16 bits, 64 at 12.
    // Its memory, for rows of up to `row_samples`, is made here, so that
    // adding and merging allocate nothing.
    explicit top_levels(rawformat::sample largest, std::size_t row_samples = 0);

    // Counts nothing again, its memory kept.
    void reset();

    // Counts the samples, those at the highest levels seen by level.
    void add(std::span<const rawformat::sample> samples);
    // Adds another's counts, of other rows of the same frame.
    void merge(const top_levels& other);

    std::uint64_t samples() const { return samples_; }
    // Whether a pile can still be found: none once a sample is at the
    // largest, so that the rows after need not be counted.
    bool can_pile_below_largest() const { return counts_.empty() || highest_ < largest_; }
    // How many are at the highest level.
    std::uint64_t at_highest() const { return counts_.empty() ? 0 : counts_.back(); }
    // The level the samples pile up at, when below the largest and above
    // `black`, the highest black level: the highest level holds at least 1
    // in 10000 of the samples, and the next level below it that has any is
    // either among the counted levels (a 64th of the range), holding less
    // than half as many, with at most half of the other samples among them,
    // or further but within a sixteenth of the pile's level.
    std::optional<rawformat::sample> pile_up(std::uint32_t black) const;

private:
    // Makes `level` the highest: the counts cover the levels from `window`
    // below it.
    void raise_to(rawformat::sample level);
    // The lowest level counted.
    int lowest() const { return int{highest_} - static_cast<int>(counts_.size()) + 1; }

    rawformat::sample largest_;
    std::size_t window_;
    rawformat::sample highest_ = 0;
    int below_window_ = -1;  // the highest level seen below the counted ones; -1 none
    // Of levels highest_ - counts_.size() + 1 to highest_, highest last;
    // exact, since a level once in the window was counted from the start.
    std::vector<std::uint64_t> counts_;
    std::uint64_t samples_ = 0;
    std::vector<rawformat::sample> block_brightest_;  // of the row being added, kept for its room
};

}  // namespace rawframe
