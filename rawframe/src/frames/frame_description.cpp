/*
 * Checks a frame's description and resolves it into a layout, or into a failure that names the
 * setting at fault. describe_frame takes the row's length from described_row, fills in the stride,
 * and then checks the stride and the size of the file. The small functions before them word the
 * messages, so that other code can report the same mistakes in the same way. Code that later takes
 * the value of file_size unchecked relies on describe_frame having passed.
 */
#include "rawframe/frames/frame_description.hpp"

#include <sys/types.h>

#include <limits>

namespace rawframe {

failure not_a_layout(const std::string& subject)
{
    return invalid_about(subject, "not a layout; one of " + layout_names());
}

failure bits_not_of(rawformat::layout packing, const std::string& subject)
{
    return invalid_about(subject, std::string(rawformat::layout_name(packing)) + " has " + bits_of(packing) + " bits");
}

failure not_a_size(const std::string& subject) { return invalid_about(subject, "not WIDTHxHEIGHT in whole numbers"); }

failure not_bytes(const std::string& subject) { return invalid_about(subject, "not a whole number of bytes"); }

std::string layout_names()
{
    std::string names;
    for (std::size_t i = 0; i < rawformat::all_layouts.size(); ++i) {
        // No separator comes before the first name, " or " before the last and ", " before the
        // others, so three names read "a, b or c" and two read "a or b".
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
    // The group is taken without a check, so the format must be one that has groups. described_row
    // calls this only after layout_has_bits has accepted the format.
    return "a row of " + std::to_string(width) + " samples is not whole " + format_name(format) + " groups of " +
           std::to_string(rawformat::group_of(format)->samples) + " samples";
}

outcome<std::size_t> described_row(const frame_description& description, const description_names& names)
{
    const rawformat::pixel_format format = description.format;
    // The bits are checked before the row's length is asked for, so a wrong depth is reported as
    // such and not as a wrong width.
    if (!rawformat::layout_has_bits(format.packing, format.bits)) {
        return fail(bits_not_of(format.packing, names.bits));
    }
    if (description.width == 0 || description.height == 0) {
        return fail(invalid_about(names.size, "a frame has at least one row and one column"));
    }
    // With the format accepted and the width not zero, a missing length is reported as a width
    // that does not fill whole groups.
    const std::optional<std::size_t> row_bytes = rawformat::row_length(format, description.width);
    if (!row_bytes) {
        return fail(invalid_about(names.size, not_whole_groups(format, description.width)));
    }
    return *row_bytes;
}

outcome<rawformat::frame_layout> describe_frame(const frame_description& description,
                                                const description_names& names)
{
    const auto row_bytes = described_row(description, names);
    if (!row_bytes) {
        return fail(row_bytes.error());
    }
    const std::size_t row = *row_bytes;
    const rawformat::pixel_format format = description.format;
    // Without a stride the rows are packed: the stride becomes the row's length.
    const rawformat::frame_layout frame{format, description.width, description.height,
                                        description.stride.value_or(row), description.offset};
    // Equal is allowed: with rows of 6000 bytes a stride of 6000 passes and 5999 fails, since rows
    // would overlap.
    if (frame.stride < row) {
        return fail(invalid_about(names.stride, "shorter than a row of " + std::to_string(description.width) +
                                                    " " + format_name(format) + " samples (" +
                                                    std::to_string(row) + " bytes)"));
    }
    // A file's size is an off_t.
    const std::optional<std::uint64_t> bytes = rawformat::file_size(frame);
    // The size is missing when it cannot be given at all, and may also exist but be beyond off_t.
    // Both are refused here, so take_description and resolve_stream can take the size of a
    // described frame without testing it.
    if (!bytes || *bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return fail(invalid_about(names.size, "with a stride of " + std::to_string(frame.stride) +
                                                  " and an offset of " + std::to_string(frame.offset) +
                                                  " bytes, more bytes than a file can hold"));
    }
    return frame;
}

}  // namespace rawframe
