/*
 * Splits the text of --to at its first colon into a layout name and an optional bit count, and
 * refuses a pair that rawformat does not have.
 */
#include "output_format.hpp"

#include "rawframe/camera/option_checks.hpp"
#include "rawframe/frames/frame_description.hpp"
#include "frameio/printable.hpp"

namespace rawframe {

namespace {
using refusal = frameio::unexpected<std::string>;
}

frameio::expected<output_choice, std::string> parse_output_choice(const std::string& text)
{
    const std::size_t colon = text.find(':');
    // Without a colon, the position is npos and the name is the whole text.
    const std::string name = text.substr(0, colon);
    const std::string shown = "--to '" + frameio::printable(text) + "'";
    const std::optional<rawformat::layout> packing = rawformat::parse_layout(name);
    if (!packing) {
        return refusal{shown + ": not a layout; one of " + layout_names() + ", then :BITS if the input's will not do"};
    }
    output_choice choice{*packing, std::nullopt};
    if (colon != std::string::npos) {
        unsigned bits = 0;
        // For "NAME:12" the text parsed is "12"; it must be a number and one this layout has.
        if (!parse_whole(text.substr(colon + 1), bits) || !rawformat::layout_has_bits(*packing, bits)) {
            return refusal{shown + ": " + name + " has " + bits_of(*packing) + " bits"};
        }
        choice.bits = bits;
    }
    return choice;
}

}  // namespace rawframe
