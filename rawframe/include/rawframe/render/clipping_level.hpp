#pragma once

// Where a frame clips when no white level is given: a frame brought to a
// greater depth (12 bits shifted to 16) clips at 65520, not at the format's
// 65535, and its clipped samples pile up at that one level. The highest
// levels are counted exactly as the rows stream past, and the pile told
// from the frame's own brightest noise: a pile holds a share of the samples
// and more of them than the level just below it, where a dark or a flat
// frame's brightest level tails off or stands alone.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rawformat/packed_groups.hpp"

namespace rawframe {

class top_levels {
public:
    // Counts the samples, those at the highest levels seen by level.
    void add(std::span<const rawformat::sample> samples);
    // Adds another's counts, of other rows of the same frame.
    void merge(const top_levels& other);

    std::uint64_t samples() const { return samples_; }
    // How many are at the highest level.
    std::uint64_t at_highest() const { return counts_.empty() ? 0 : counts_.back(); }
    // The level the samples pile up at, when below `largest`, the format's
    // largest sample, and above `black`, the highest black level: the
    // highest level holds at least 1 in 10000 of the samples and more than
    // twice the next level below it that has any, or is the only one of
    // the top levels; a frame of one level is not a pile.
    std::optional<rawformat::sample> pile_up(rawformat::sample largest, std::uint32_t black) const;

private:
    // Makes `level` the highest: the counts cover the levels from `window`
    // below it.
    void raise_to(rawformat::sample level);

    rawformat::sample highest_ = 0;
    // Of levels highest_ - counts_.size() + 1 to highest_, highest last;
    // exact, since a level once in the window was counted from the start.
    std::vector<std::uint64_t> counts_;
    std::uint64_t samples_ = 0;
};

}  // namespace rawframe
