/*
 * Turns the typed description options into a stream_description, or into a failure that names the
 * option at fault. Numbers are read with parse_whole, so trailing characters and overflow are
 * refused. Layout, bits and size are settled first, then the row they make, then stride and
 * offset, and last the choice of frames; the first problem met in that order is the one reported.
 */
#include "description_options.hpp"

#include "frameio/printable.hpp"
#include "rawframe/camera/option_checks.hpp"
#include "rawframe/frames/frame_description.hpp"

namespace rawframe {

namespace {

std::string quoted(const std::string& option, const std::string& text)
{
    return option + " '" + frameio::printable(text) + "'";
}

struct frame_size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

std::optional<frame_size> parse_size(const std::string& text)
{
    // Splits at the first x: "4056x3040" gives 4056 and 3040. "4056x30x2" fails because "30x2" is
    // not one number, and "x3040" because its width is empty. A zero is not refused here.
    const std::size_t cross = text.find('x');
    frame_size size;
    if (cross == std::string::npos || !parse_whole(text.substr(0, cross), size.width) ||
        !parse_whole(text.substr(cross + 1), size.height)) {
        return std::nullopt;
    }
    return size;
}

outcome<std::optional<std::uint64_t>> parse_bytes(const std::optional<std::string>& text, const std::string& option)
{
    std::uint64_t value = 0;
    // An absent option is a success holding an empty optional, which lets the caller tell "use the
    // default" from a typed 0.
    if (!text) {
        return std::optional<std::uint64_t>{};
    }
    if (!parse_whole(*text, value)) {
        return fail(not_bytes(quoted(option, *text)));
    }
    return std::optional(value);
}

// --frames N and --frame K[-L] as the choice they make.
outcome<stream_choice> parse_choice(const description_arguments& arguments)
{
    stream_choice choice;
    if (arguments.frames) {
        choice.frames_name = quoted("--frames", *arguments.frames);
        std::uint64_t count = 0;
        if (!parse_whole(*arguments.frames, count) || count == 0) {
            return fail(invalid_about(choice.frames_name, "not a whole number of frames from 1"));
        }
        choice.frames = count;
    }
    if (arguments.frame) {
        const std::string& text = *arguments.frame;
        choice.selected_name = quoted("--frame", text);
        const std::size_t dash = text.find('-');
        frame_range range;
        // Without a dash, substr(0, npos) is the whole text, so "5" is read twice and becomes 5 to
        // 5. "3-7" gives 3 and 7, while "-7" and "3-" fail because one side is empty.
        if (!parse_whole(text.substr(0, dash), range.first) ||
            !parse_whole(dash == std::string::npos ? text.substr(0, dash) : text.substr(dash + 1), range.last)) {
            return fail(invalid_about(choice.selected_name, "not K or K-L, frames numbered from 1"));
        }
        // `last` needs no zero test of its own: with `first` at least 1, "3-0" is caught as a
        // range that ends before it starts.
        if (range.first == 0) {
            return fail(invalid_about(choice.selected_name, "frames are numbered from 1"));
        }
        if (range.last < range.first) {
            return fail(invalid_about(choice.selected_name, "the range ends before it starts"));
        }
        choice.selected = range;
    }
    return choice;
}

}  // namespace

outcome<std::optional<stream_description>> resolve_description(const description_arguments& arguments)
{
    if (!arguments.layout) {
        return std::optional<stream_description>{};
    }
    // CLI11 has seen to it that --bits and --size are there.
    const std::optional<rawformat::layout> packing = rawformat::parse_layout(*arguments.layout);
    if (!packing) {
        return fail(not_a_layout(quoted("--layout", *arguments.layout)));
    }
    // The option texts are quoted once here so that errors from the later checks can name what was
    // typed. The stride's name stays empty when it was not given.
    const description_names names{quoted("--bits", *arguments.bits), quoted("--size", *arguments.size),
                                  arguments.stride ? quoted("--stride", *arguments.stride) : std::string()};
    unsigned bits = 0;
    if (!parse_whole(*arguments.bits, bits) || !rawformat::layout_has_bits(*packing, bits)) {
        return fail(bits_not_of(*packing, names.bits));
    }
    const std::optional<frame_size> size = parse_size(*arguments.size);
    if (!size) {
        return fail(not_a_size(names.size));
    }
    // The row is checked with no stride and offset 0, so bits or a size that cannot make a row are
    // reported before any complaint about --stride or --offset.
    frame_description description{{*packing, bits}, size->width, size->height, std::nullopt, 0};
    if (const auto row = described_row(description, names); !row) {
        return fail(row.error());
    }
    const auto stride = parse_bytes(arguments.stride, "--stride");
    const auto offset = parse_bytes(arguments.offset, "--offset");
    if (!stride || !offset) {
        return fail(!stride ? stride.error() : offset.error());
    }
    // A stride not given stays empty in the description, whereas a missing offset becomes 0.
    description.stride = *stride;
    description.offset = offset->value_or(0);
    const auto frame = describe_frame(description, names);
    if (!frame) {
        return fail(frame.error());
    }
    const auto choice = parse_choice(arguments);
    if (!choice) {
        return fail(choice.error());
    }
    return std::optional(stream_description{*frame, *choice});
}

}  // namespace rawframe
