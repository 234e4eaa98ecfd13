#include "rawframe/render/clipping_level.hpp"

#include <algorithm>

namespace rawframe {

namespace {

// Wide enough to hold the next level below a pile in frames shifted up by
// as much as 10 bits to 16, whose levels are 64 apart.
constexpr std::size_t window = 1024;

// Samples looked at together: a block below the window is passed over after
// one comparison of its brightest, which compilers make vector code.
constexpr std::size_t block = 64;

// A pile holds at least this share of the samples.
constexpr double least_share = 1e-4;

}  // namespace

void top_levels::raise_to(rawformat::sample level)
{
    if (counts_.empty()) {
        counts_.assign(window, 0);
        highest_ = level;
        return;
    }
    if (level <= highest_) {
        return;
    }
    const std::size_t shift = std::min<std::size_t>(level - highest_, window);
    std::move(counts_.begin() + static_cast<std::ptrdiff_t>(shift), counts_.end(), counts_.begin());
    std::fill(counts_.end() - static_cast<std::ptrdiff_t>(shift), counts_.end(), 0);
    highest_ = level;
}

void top_levels::add(std::span<const rawformat::sample> samples)
{
    if (samples.empty()) {
        return;
    }
    raise_to(*std::max_element(samples.begin(), samples.end()));
    samples_ += samples.size();
    // Levels below the window's lowest are not counted.
    const int lowest = int{highest_} - static_cast<int>(window) + 1;
    for (std::size_t start = 0; start < samples.size(); start += block) {
        const std::span<const rawformat::sample> part = samples.subspan(start, std::min(block, samples.size() - start));
        rawformat::sample brightest = 0;
        for (const rawformat::sample s : part) {
            brightest = std::max(brightest, s);
        }
        if (int{brightest} < lowest) {
            continue;
        }
        for (const rawformat::sample s : part) {
            if (int{s} >= lowest) {
                ++counts_[static_cast<std::size_t>(int{s} - lowest)];
            }
        }
    }
}

void top_levels::merge(const top_levels& other)
{
    if (other.counts_.empty()) {
        return;
    }
    raise_to(other.highest_);
    samples_ += other.samples_;
    // The other's window ends `gap` levels below this one's.
    const std::size_t gap = highest_ - other.highest_;
    for (std::size_t i = gap; i < window; ++i) {
        counts_[i - gap] += other.counts_[i];
    }
}

std::optional<rawformat::sample> top_levels::pile_up(rawformat::sample largest, std::uint32_t black) const
{
    if (counts_.empty() || highest_ >= largest || highest_ <= black) {
        return std::nullopt;
    }
    const std::uint64_t at_top = counts_.back();
    if (at_top == samples_ || static_cast<double>(at_top) < least_share * static_cast<double>(samples_)) {
        return std::nullopt;
    }
    const auto below = std::find_if(counts_.rbegin() + 1, counts_.rend(), [](std::uint64_t n) { return n > 0; });
    if (below != counts_.rend() && at_top <= 2 * *below) {
        return std::nullopt;
    }
    return highest_;
}

}  // namespace rawframe
