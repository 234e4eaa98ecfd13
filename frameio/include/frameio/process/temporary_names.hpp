#pragma once

// The names of the hidden temporary files that outputs are written through:
// `.NAME.XXXXXX` beside the output NAME, six letters or digits at random,
// NAME cut short where needed so that the temporary name is never longer
// than the longest name the output itself may have.

#include <limits.h>

#include <cstddef>
#include <string_view>

namespace frameio {

inline constexpr std::size_t temporary_suffix_length = 6;

// Writes `.NAME.` of the output `name` into `into`, returning its length:
// every temporary file of that output is named so, then the suffix.
std::size_t temporary_prefix(std::string_view name, char (&into)[NAME_MAX + 1]);

// Whether `suffix` is such a name's suffix: six letters or digits.
bool is_temporary_suffix(std::string_view suffix);

}  // namespace frameio
