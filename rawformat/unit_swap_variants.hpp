#pragma once

// The vector variant of swap_units, in a file of its own built for its
// instruction set. Only unit_swap.cpp calls it, after asking the CPU.

#include <cstdint>
#include <span>

namespace rawformat {

void swap_units_ssse3(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

}  // namespace rawformat
