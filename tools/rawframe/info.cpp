#include "info.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "frame_file.hpp"
#include "frameio/row_reader.hpp"
#include "json.hpp"
#include "printable_name.hpp"

namespace rawframe {

namespace {

struct sample_stats {
    rawformat::sample min = std::numeric_limits<rawformat::sample>::max();
    rawformat::sample max = 0;
    std::uint64_t sum = 0;
    std::uint64_t count = 0;
    std::uint64_t clipped = 0;  // samples at the format's maximum

    double mean() const { return count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count); }
};

// One streaming pass over the frame. False if reading failed.
bool gather_stats(const frame_file& file, sample_stats& stats)
{
    const rawformat::frame_kind& kind = *file.kind;
    const std::size_t width = kind.geometry.width;
    std::vector<rawformat::sample> samples(width);
    frameio::row_reader rows(file.fd.get(), kind.row_length(), kind.geometry.height);
    for (auto row = rows.next(); !row.empty(); row = rows.next()) {
        rawformat::unpack_row(kind, row, width, samples);
        for (const rawformat::sample s : samples) {
            stats.min = std::min(stats.min, s);
            stats.max = std::max(stats.max, s);
            stats.sum += s;
            stats.clipped += s == kind.max_sample() ? 1 : 0;
        }
        stats.count += width;
    }
    return !rows.failed();
}

void print_error(const std::string& path, const std::string& error, bool json)
{
    std::fprintf(stderr, "rawframe info: %s: %s\n", printable(path).c_str(), error.c_str());
    if (json) {
        std::printf("{\"file\":%s,\"error\":%s}\n", json_string(path).c_str(), json_string(error).c_str());
    }
}

}  // namespace

int run_info(const std::vector<std::string>& files, bool json)
{
    int status = 0;
    for (const std::string& path : files) {
        const auto file = open_frame(path);
        if (!file) {
            print_error(path, file.error(), json);
            status = 1;
            continue;
        }
        if (!file->kind) {
            if (json) {
                std::printf("{\"file\":%s,\"format\":\"unknown\",\"size\":%llu}\n", json_string(path).c_str(),
                            static_cast<unsigned long long>(file->size()));
            } else {
                std::printf("%s: %s\n", printable(path).c_str(), describe(*file).c_str());
            }
            continue;
        }
        sample_stats stats;
        if (!gather_stats(*file, stats)) {
            print_error(path, "read error", json);
            status = 1;
            continue;
        }
        const rawformat::frame_kind& kind = *file->kind;
        if (json) {
            std::printf("{\"file\":%s,\"format\":\"%u-bit packed\",\"bits\":%u,\"width\":%u,\"height\":%u,"
                        "\"size\":%llu,\"min\":%u,\"max\":%u,\"mean\":%.3f,\"clipped\":%llu}\n",
                        json_string(path).c_str(), kind.bits, kind.bits, kind.geometry.width,
                        kind.geometry.height, static_cast<unsigned long long>(file->size()), unsigned{stats.min},
                        unsigned{stats.max}, stats.mean(), static_cast<unsigned long long>(stats.clipped));
        } else {
            std::printf("%s: %s, min %u, max %u, mean %.3f, clipped %llu\n", printable(path).c_str(),
                        describe(*file).c_str(), unsigned{stats.min}, unsigned{stats.max}, stats.mean(),
                        static_cast<unsigned long long>(stats.clipped));
        }
    }
    return status;
}

}  // namespace rawframe
