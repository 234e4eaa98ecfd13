#include "verify.hpp"

#include <cstdio>
#include <vector>

#include "frame_file.hpp"
#include "frameio/row_reader.hpp"
#include "printable_name.hpp"

namespace rawframe {

namespace {

constexpr int identical = 0;
constexpr int different = 1;
constexpr int unusable = 2;

// Opens `path` and checks that it is a frame of `bits` bits.
std::optional<frame_file> open_depth(const std::string& path, unsigned bits)
{
    auto file = open_frame(path);
    if (!file) {
        std::fprintf(stderr, "rawframe verify: %s: %s\n", printable(path).c_str(), file.error().c_str());
        return std::nullopt;
    }
    if (!file->kind || file->kind->bits != bits) {
        std::fprintf(stderr, "rawframe verify: %s: %s, not a %u-bit packed frame\n", printable(path).c_str(),
                     describe(*file).c_str(), bits);
        return std::nullopt;
    }
    return std::move(*file);
}

}  // namespace

int run_verify(const std::string& input, const std::string& output)
{
    const std::optional<frame_file> in = open_depth(input, 12);
    const std::optional<frame_file> out = open_depth(output, 10);
    if (!in || !out) {
        return unusable;
    }
    const rawformat::frame_geometry& geometry = in->kind->geometry;
    if (out->kind->geometry.width != geometry.width) {
        std::printf("differs: %s is %s, %s is %s\n", printable(input).c_str(), describe(*in).c_str(),
                    printable(output).c_str(), describe(*out).c_str());
        return different;
    }

    const std::size_t width = geometry.width;
    std::vector<rawformat::sample> in_samples(width);
    std::vector<rawformat::sample> out_samples(width);
    frameio::row_reader in_rows(in->fd.get(), in->kind->row_length(), geometry.height);
    frameio::row_reader out_rows(out->fd.get(), out->kind->row_length(), geometry.height);
    for (std::uint32_t row = 0; row < geometry.height; ++row) {
        const auto in_row = in_rows.next();
        const auto out_row = out_rows.next();
        if (in_row.empty() || out_row.empty()) {
            std::fprintf(stderr, "rawframe verify: %s: read error\n",
                         printable(in_row.empty() ? input : output).c_str());
            return unusable;
        }
        rawformat::unpack_row(*in->kind, in_row, width, in_samples);
        rawformat::unpack_row(*out->kind, out_row, width, out_samples);
        for (std::size_t column = 0; column < width; ++column) {
            const unsigned expected = in_samples[column] >> 2;
            if (out_samples[column] != expected) {
                std::printf("differs at row %u, column %zu: %s has 12-bit %u, so 10-bit %u; %s has %u\n", row, column,
                            printable(input).c_str(), unsigned{in_samples[column]}, expected, printable(output).c_str(),
                            unsigned{out_samples[column]});
                return different;
            }
        }
    }
    std::printf("identical: %s converts to %s, %u x %u samples\n", printable(input).c_str(), printable(output).c_str(),
                geometry.width, geometry.height);
    return identical;
}

}  // namespace rawframe
