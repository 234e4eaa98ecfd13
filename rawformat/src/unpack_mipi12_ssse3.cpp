// Built with -mssse3; called only where the CPU has SSSE3.

#include "layout_kernels.hpp"
#include "simd_layout_steps.hpp"

namespace rawformat {

// Of a pair's bytes b0 b1 b2, the first sample is b0 : b2[3..0] and the
// second b1 : b2[7..4].
void unpack_mipi12_ssse3(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    using namespace simd_layout_steps;
    static constexpr unpack12_step step = make_unpack12_step({2, 0}, {2, 1}, {0x0FF0, 0x0FFF}, {0x000F, 0});
    const std::size_t done = unpack12_steps(step, row.data(), row.size(), samples.data());
    unpack_mipi12_words(row.subspan(done / 2 * 3), samples.subspan(done));
}

}  // namespace rawformat
