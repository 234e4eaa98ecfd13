#include "verify.hpp"

#include <cstdio>

#include "rawframe/frames/frame_file.hpp"
#include "rawframe/frames/frame_rows.hpp"
#include "frameio/printable.hpp"

namespace rawframe {

namespace {

constexpr int identical = 0;
constexpr int different = 1;
constexpr int unusable = 2;

void report_unusable(const std::string& path, const std::string& why)
{
    std::fprintf(stderr, "rawframe verify: %s: %s\n", frameio::printable(path).c_str(), why.c_str());
}

std::optional<frame_file> open_described(const std::string& path,
                                         const std::optional<stream_description>& description)
{
    auto file = open_stream(path, description);
    if (!file) {
        report_unusable(path, message(file.error()));
        return std::nullopt;
    }
    if (!file->layout) {
        report_unusable(path, describe(*file) + ", not a known frame");
        return std::nullopt;
    }
    return std::move(*file);
}

// Opens `path` and checks that it is a known frame of `bits` bits.
std::optional<frame_file> open_depth(const std::string& path, unsigned bits)
{
    auto file = open_frame(path);
    if (!file) {
        report_unusable(path, message(file.error()));
        return std::nullopt;
    }
    if (!file->layout || file->layout->format.bits != bits) {
        report_unusable(path, describe(*file) + ", not a " + std::to_string(bits) + "-bit packed frame");
        return std::nullopt;
    }
    return std::move(*file);
}

// The packed rows that converting `in` gives, in `to`'s format or, without
// it, in that of the 10-bit frames, opened.
std::optional<frame_file> open_converted(const frame_file& in, const std::string& output,
                                         const std::optional<output_choice>& to)
{
    const auto format = to ? output_format(*to, in.layout->format.bits) : outcome<rawformat::pixel_format>(crw_format);
    if (!format) {
        report_unusable(output, message(format.error()));
        return std::nullopt;
    }
    const auto layout = output_layout(*in.layout, *format);
    if (!layout) {
        report_unusable(output, message(layout.error()));
        return std::nullopt;
    }
    return open_described(output, stream_description{*layout});
}

// What converting `value` from `from` bits to `to` bits gives: fewer drop
// the low bits, more shift them left over zeros.
unsigned converted(unsigned value, unsigned from, unsigned to)
{
    // From 12 bits to 10, 4095 becomes 1023 and 4092 to 4094 do too; from 10 to 12, 1023 becomes
    // 4092. Equal depths shift by 0 and leave the value as it is.
    return from >= to ? value >> (from - to) : value << (to - from);
}

// Compares the frame `in` reads with the one `out` reads, row by row; "at
// frame 2, " leads a difference's place in a stream. Status identical,
// different (told) or unusable (told).
int compare_frames(const frame_file& in, const frame_file& out, const std::string& place)
{
    const rawformat::frame_layout& from = *in.layout;
    const unsigned in_bits = from.format.bits;
    const unsigned out_bits = out.layout->format.bits;
    frame_rows in_rows(in);
    frame_rows out_rows(out);
    for (std::uint32_t row = 0; row < from.height; ++row) {
        const auto in_samples = in_rows.next();
        const auto out_samples = out_rows.next();
        if (in_samples.empty() || out_samples.empty()) {
            const bool input_failed = in_samples.empty();
            // "frame 3: a sample above 4095 ...", as info tells a frame.
            const std::string frame = place.empty() ? "" : place.substr(0, place.size() - 2) + ": ";
            report_unusable(input_failed ? in.path : out.path,
                            frame + message(*(input_failed ? in_rows : out_rows).failed()));
            return unusable;
        }
        for (std::size_t column = 0; column < from.width; ++column) {
            const unsigned expected = converted(in_samples[column], in_bits, out_bits);
            if (out_samples[column] != expected) {
                std::printf("differs at %srow %u, column %zu: %s has %u-bit %u, so %u-bit %u; %s has %u\n",
                            place.c_str(), row, column, frameio::printable(in.path).c_str(), in_bits,
                            unsigned{in_samples[column]}, out_bits, expected, frameio::printable(out.path).c_str(),
                            unsigned{out_samples[column]});
                return different;
            }
        }
    }
    return identical;
}

std::uint64_t frames_in(const frame_file& file) { return file.stream ? file.stream->frames : 1; }

// How a file is told beside one of another count of frames.
std::string stream_of(const frame_file& file)
{
    return frames_of(frames_in(file)) + " of " + describe(file);
}

}  // namespace

int run_verify(const std::string& input, const std::string& output,
               const std::optional<stream_description>& description, const std::optional<output_choice>& to)
{
    // Without a description or --to, a known 12-bit frame and the known
    // 10-bit frame it converts to, as ever; each file's fault is told.
    const bool known_pair = !description && !to;
    std::optional<frame_file> in = known_pair ? open_depth(input, 12) : open_described(input, description);
    std::optional<frame_file> out =
        known_pair ? open_depth(output, 10) : in ? open_converted(*in, output, to) : std::nullopt;
    if (!in || !out) {
        return unusable;
    }
    const rawformat::frame_layout& from = *in->layout;
    if (out->layout->width != from.width || out->layout->height != from.height) {
        std::printf("differs: %s is %s, %s is %s\n", frameio::printable(input).c_str(), describe(*in).c_str(),
                    frameio::printable(output).c_str(), describe(*out).c_str());
        return different;
    }
    // The output is the whole stream converted, or the frames selected
    // alone, as convert --frame and --split write them.
    const frame_range selected = in->stream ? in->stream->selected : frame_range{};
    const bool whole = frames_in(*out) == frames_in(*in);
    if (!whole && frames_in(*out) != selected.count()) {
        std::printf("differs: %s is %s, %s is %s\n", frameio::printable(input).c_str(), stream_of(*in).c_str(),
                    frameio::printable(output).c_str(), stream_of(*out).c_str());
        return different;
    }
    const bool stream = in->stream && in->stream->numbered();
    if (!stream) {
        const int compared = compare_frames(*in, *out, "");
        if (compared == identical) {
            std::printf("identical: %s converts to %s, %u x %u samples\n", frameio::printable(input).c_str(),
                        frameio::printable(output).c_str(), from.width, from.height);
        }
        return compared;
    }
    if (const std::string note = ignored_bytes(*in->stream, description->choice); !note.empty()) {
        report_unusable(input, note);
    }
    for (std::uint64_t number = selected.first; number <= selected.last; ++number) {
        select_frame(*in, number);
        select_frame(*out, whole ? number : number - selected.first + 1);
        if (const int compared = compare_frames(*in, *out, "frame " + std::to_string(number) + ", ");
            compared != identical) {
            return compared;
        }
    }
    std::printf("identical: %s converts to %s, %s of %u x %u samples\n", frameio::printable(input).c_str(),
                frameio::printable(output).c_str(), frames_of(selected.count()).c_str(), from.width, from.height);
    return identical;
}

}  // namespace rawframe
