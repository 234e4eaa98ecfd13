// Built with -mssse3; called only where the CPU has SSSE3.

#include "layout_kernels.hpp"
#include "simd_layout_steps.hpp"

namespace rawformat {

void convert_mipi12_to_msb12_ssse3(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    using namespace simd_layout_steps;
    const std::size_t done = mipi12_to_msb12_steps(input, output);
    convert_mipi12_to_msb12(input.subspan(done), output.subspan(done));
}

}  // namespace rawformat
