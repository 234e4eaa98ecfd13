#pragma once

// Which variant the layout rows' dispatch runs in this process for each
// format, chosen at its first call: for reports, and to see
// RAWFORMAT_VARIANTS at work (cpu_dispatch.hpp). The row converter's and the
// unit swap's are best_row_converter().name and best_unit_swap().name.

#include "rawformat/export.hpp"
#include "rawformat/pixel_format.hpp"

namespace rawformat {

// The name of the variant that unpack_layout_row or pack_layout_row runs for
// `format`: "reference" where no faster one runs; nullptr for a format that
// does not exist.
RAWFORMAT_EXPORT const char* chosen_unpack_variant(pixel_format format);
RAWFORMAT_EXPORT const char* chosen_pack_variant(pixel_format format);

// The name of the one-pass variant that convert_layout_row runs from `from`
// to `to`; nullptr where it converts through a row of samples.
RAWFORMAT_EXPORT const char* chosen_one_pass_variant(pixel_format from, pixel_format to);

}  // namespace rawformat
