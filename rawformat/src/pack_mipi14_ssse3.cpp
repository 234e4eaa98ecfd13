// Built with -mssse3; called only where the CPU has SSSE3.

#include "layout_kernels.hpp"
#include "simd_layout_steps.hpp"

namespace rawformat {

void pack_mipi14_ssse3(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    const simd_layout_steps::packed_so_far done = simd_layout_steps::pack_mipi14_steps(samples, row, {});
    pack_mipi14_words(samples.subspan(done.samples), row.subspan(done.bytes));
}

}  // namespace rawformat
