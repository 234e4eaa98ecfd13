// Built with -mssse3; called only where the CPU has SSSE3.

#include "layout_kernels.hpp"
#include "simd_layout_steps.hpp"

namespace rawformat {

void unpack_msb16le12_ssse3(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    using namespace simd_layout_steps;
    const std::size_t done = unpack12_steps(msb16le12_step, row.data(), row.size(), samples.data());
    unpack_msb16le12_groups(row.subspan(done / 2 * 3), samples.subspan(done));
}

}  // namespace rawformat
