#include "rawframe/frames/frame_description.hpp"

#include <sys/types.h>

#include <limits>

#include "rawframe/camera/option_checks.hpp"
#include "frameio/printable.hpp"

namespace rawframe {

namespace {

using failure = frameio::unexpected<std::string>;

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
    const std::size_t cross = text.find('x');
    frame_size size;
    if (cross == std::string::npos || !parse_whole(text.substr(0, cross), size.width) ||
        !parse_whole(text.substr(cross + 1), size.height)) {
        return std::nullopt;
    }
    return size;
}

frameio::expected<std::uint64_t, std::string> parse_bytes(const std::optional<std::string>& text,
                                                         const std::string& option)
{
    std::uint64_t value = 0;
    if (text && !parse_whole(*text, value)) {
        return failure{quoted(option, *text) + ": not a whole number of bytes"};
    }
    return value;
}

}  // namespace

std::string layout_names()
{
    std::string names;
    for (std::size_t i = 0; i < rawformat::all_layouts.size(); ++i) {
        names += i == 0 ? "" : i + 1 == rawformat::all_layouts.size() ? " or " : ", ";
        names += rawformat::layout_name(rawformat::all_layouts[i]);
    }
    return names;
}

std::string bits_of(rawformat::layout packing)
{
    return rawformat::layout_has_bits(packing, 16) ? "10, 12, 14 or 16" : "10, 12 or 14";
}

std::string format_name(rawformat::pixel_format format)
{
    return std::string(rawformat::layout_name(format.packing)) + " " + std::to_string(format.bits) + "-bit";
}

std::string not_whole_groups(rawformat::pixel_format format, std::uint32_t width)
{
    return "a row of " + std::to_string(width) + " samples is not whole " + format_name(format) + " groups of " +
           std::to_string(rawformat::group_of(format)->samples) + " samples";
}

frameio::expected<std::optional<rawformat::frame_layout>, std::string> resolve_description(
    const description_arguments& arguments)
{
    if (!arguments.layout) {
        return std::optional<rawformat::frame_layout>{};
    }
    // CLI11 has seen to it that --bits and --size are there.
    const std::optional<rawformat::layout> packing = rawformat::parse_layout(*arguments.layout);
    if (!packing) {
        return failure{quoted("--layout", *arguments.layout) + ": not a layout; one of " + layout_names()};
    }
    unsigned bits = 0;
    if (!parse_whole(*arguments.bits, bits) || !rawformat::layout_has_bits(*packing, bits)) {
        return failure{quoted("--bits", *arguments.bits) + ": " + std::string(rawformat::layout_name(*packing)) +
                       " has " + bits_of(*packing) + " bits"};
    }
    const rawformat::pixel_format format{*packing, bits};
    const std::optional<frame_size> size = parse_size(*arguments.size);
    if (!size) {
        return failure{quoted("--size", *arguments.size) + ": not WIDTHxHEIGHT in whole numbers"};
    }
    if (size->width == 0 || size->height == 0) {
        return failure{quoted("--size", *arguments.size) + ": a frame has at least one row and one column"};
    }
    const std::optional<std::size_t> row_bytes = rawformat::row_length(format, size->width);
    if (!row_bytes) {
        return failure{quoted("--size", *arguments.size) + ": " + not_whole_groups(format, size->width)};
    }
    const std::size_t row = *row_bytes;
    const auto stride = parse_bytes(arguments.stride, "--stride");
    const auto offset = parse_bytes(arguments.offset, "--offset");
    if (!stride || !offset) {
        return failure{!stride ? stride.error() : offset.error()};
    }
    const rawformat::frame_layout frame{format, size->width, size->height, arguments.stride ? *stride : row, *offset};
    if (frame.stride < row) {
        return failure{quoted("--stride", *arguments.stride) + ": shorter than a row of " +
                       std::to_string(size->width) + " " + format_name(format) + " samples (" +
                       std::to_string(row) + " bytes)"};
    }
    // A file's size is an off_t.
    const std::optional<std::uint64_t> bytes = rawformat::file_size(frame);
    if (!bytes || *bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return failure{quoted("--size", *arguments.size) + ": with a stride of " + std::to_string(frame.stride) +
                       " and an offset of " + std::to_string(frame.offset) +
                       " bytes, more bytes than a file can hold"};
    }
    return std::optional<rawformat::frame_layout>{frame};
}

}  // namespace rawframe
