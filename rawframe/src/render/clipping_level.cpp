#include "rawframe/render/clipping_level.hpp"

#include <algorithm>
#include <numeric>

namespace rawframe {

namespace {

// Samples looked at together: a block below the window is passed over after
// one comparison of its brightest, which compilers make vector code.
constexpr std::size_t block = 32;

// A pile holds at least this share of the samples.
constexpr double least_share = 1e-4;

// A pile is at most this part of its level above the next level below that
// has any: a 12-bit scene shifted to 16 bits that clips at 65520 has samples
// within 4095 below it; a stuck column or a chart's few levels lie further.
constexpr int farthest_rise = 16;

// The levels counted, as a part of the range: wide enough to hold the next
// level below a pile in frames shifted up by as much as 6 bits, whose levels
// are 64 apart, and narrow enough that most samples lie below them.
constexpr std::size_t window_part = 64;

// The highest of `counts`'s first `n` that has any, as a level, when the
// first of them is level `first`; `below` if none is higher.
int highest_counted(const std::vector<std::uint64_t>& counts, std::size_t n, int first, int below)
{
    for (std::size_t i = n; i-- > 0;) {
        if (counts[i] > 0) {
            return std::max(below, first + static_cast<int>(i));
        }
    }
    return below;
}

}  // namespace

top_levels::top_levels(rawformat::sample largest, std::size_t row_samples)
    : largest_(largest), window_(std::max<std::size_t>((std::size_t{largest} + 1) / window_part, 16))
{
    counts_.reserve(window_);
    block_brightest_.reserve((row_samples + block - 1) / block);
}

void top_levels::reset()
{
    highest_ = 0;
    below_window_ = -1;
    counts_.clear();
    samples_ = 0;
}

void top_levels::raise_to(rawformat::sample level)
{
    if (counts_.empty()) {
        counts_.assign(window_, 0);
        highest_ = level;
        return;
    }
    if (level <= highest_) {
        return;
    }
    const std::size_t shift = std::min<std::size_t>(level - highest_, window_);
    below_window_ = highest_counted(counts_, shift, lowest(), below_window_);
    std::move(counts_.begin() + static_cast<std::ptrdiff_t>(shift), counts_.end(), counts_.begin());
    std::fill(counts_.end() - static_cast<std::ptrdiff_t>(shift), counts_.end(), 0);
    highest_ = level;
}

void top_levels::add(std::span<const rawformat::sample> samples)
{
    if (samples.empty()) {
        return;
    }
    // One pass for each block's brightest, which compilers make vector
    // code; then only the blocks reaching the counted levels are counted.
    const std::size_t blocks = (samples.size() + block - 1) / block;
    block_brightest_.resize(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::span<const rawformat::sample> part = samples.subspan(b * block, std::min(block, samples.size() - b * block));
        rawformat::sample brightest = 0;
        for (const rawformat::sample s : part) {
            brightest = std::max(brightest, s);
        }
        block_brightest_[b] = brightest;
    }
    raise_to(*std::max_element(block_brightest_.begin(), block_brightest_.end()));
    samples_ += samples.size();
    const int counted_from = lowest();
    int below = below_window_;
    for (std::size_t b = 0; b < blocks; ++b) {
        if (int{block_brightest_[b]} < counted_from) {
            below = std::max(below, int{block_brightest_[b]});
            continue;
        }
        for (const rawformat::sample s : samples.subspan(b * block, std::min(block, samples.size() - b * block))) {
            if (int{s} >= counted_from) {
                ++counts_[static_cast<std::size_t>(int{s} - counted_from)];
            } else {
                below = std::max(below, int{s});
            }
        }
    }
    below_window_ = below;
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
    for (std::size_t i = gap; i < window_; ++i) {
        counts_[i - gap] += other.counts_[i];
    }
    below_window_ = highest_counted(other.counts_, std::min(gap, window_), other.lowest(),
                                    std::max(below_window_, other.below_window_));
}

std::optional<rawformat::sample> top_levels::pile_up(std::uint32_t black) const
{
    if (counts_.empty() || highest_ >= largest_ || highest_ <= black) {
        return std::nullopt;
    }
    const std::uint64_t at_top = counts_.back();
    const std::uint64_t rest = samples_ - at_top;
    if (rest == 0 || static_cast<double>(at_top) < least_share * static_cast<double>(samples_)) {
        return std::nullopt;
    }
    const auto below = std::find_if(counts_.rbegin() + 1, counts_.rend(), [](std::uint64_t n) { return n > 0; });
    if (below != counts_.rend()) {
        // The next level has its count: the pile must rise above it, and
        // the levels near the top must not hold most of the rest.
        const std::uint64_t near_top = std::accumulate(counts_.begin(), counts_.end() - 1, std::uint64_t{0});
        return at_top > 2 * *below && near_top <= rest / 2 ? std::optional(highest_) : std::nullopt;
    }
    // Beyond the window: near enough to be the scene rising to its clip.
    return highest_ - below_window_ <= highest_ / farthest_rise ? std::optional(highest_) : std::nullopt;
}

}  // namespace rawframe
