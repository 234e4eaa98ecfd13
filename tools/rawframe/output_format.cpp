#include "output_format.hpp"

#include "rawframe/camera/option_checks.hpp"
#include "rawframe/frames/frame_description.hpp"
#include "frameio/printable.hpp"

namespace rawframe {

namespace {
using failure = frameio::unexpected<std::string>;
}

frameio::expected<output_choice, std::string> parse_output_choice(const std::string& text)
{
    const std::size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    const std::string shown = "--to '" + frameio::printable(text) + "'";
    const std::optional<rawformat::layout> packing = rawformat::parse_layout(name);
    if (!packing) {
        return failure{shown + ": not a layout; one of " + layout_names() + ", then :BITS if the input's will not do"};
    }
    output_choice choice{*packing, std::nullopt};
    if (colon != std::string::npos) {
        unsigned bits = 0;
        if (!parse_whole(text.substr(colon + 1), bits) || !rawformat::layout_has_bits(*packing, bits)) {
            return failure{shown + ": " + name + " has " + bits_of(*packing) + " bits"};
        }
        choice.bits = bits;
    }
    return choice;
}

frameio::expected<rawformat::pixel_format, std::string> output_format(const output_choice& choice,
                                                                      unsigned input_bits)
{
    const unsigned bits = choice.bits.value_or(input_bits);
    if (!rawformat::layout_has_bits(choice.packing, bits)) {
        const std::string name(rawformat::layout_name(choice.packing));
        return failure{name + " has no " + std::to_string(bits) + "-bit samples; --to " + name +
                       ":BITS gives it " + bits_of(choice.packing) + " bits"};
    }
    return rawformat::pixel_format{choice.packing, bits};
}

frameio::expected<rawformat::frame_layout, std::string> output_layout(const rawformat::frame_layout& input,
                                                                     rawformat::pixel_format format)
{
    const auto packed = rawformat::packed_layout(format, input.width, input.height);
    if (!packed) {
        return failure{not_whole_groups(format, input.width)};
    }
    return *packed;
}

}  // namespace rawframe
