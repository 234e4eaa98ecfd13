#include "info.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "camera/frame_camera.hpp"
#include "frame_description.hpp"
#include "frame_file.hpp"
#include "frame_rows.hpp"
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

// One streaming pass over the frame. On failure, why.
std::string gather_stats(const frame_file& file, sample_stats& stats)
{
    const rawformat::sample largest = rawformat::max_sample(file.layout->format);
    frame_rows rows(file);
    for (auto samples = rows.next(); !samples.empty(); samples = rows.next()) {
        for (const rawformat::sample s : samples) {
            stats.min = std::min(stats.min, s);
            stats.max = std::max(stats.max, s);
            stats.sum += s;
            stats.clipped += s == largest ? 1 : 0;
        }
        stats.count += samples.size();
    }
    return rows.failure();
}

// The frame's name in JSON: "12-bit packed" for a known frame, as ever.
std::string json_format(const frame_file& file)
{
    const rawformat::pixel_format format = file.layout->format;
    return file.described ? format_name(format) : std::to_string(format.bits) + "-bit packed";
}

void print_error(const std::string& path, const std::string& error, bool json)
{
    std::fprintf(stderr, "rawframe info: %s: %s\n", printable(path).c_str(), error.c_str());
    if (json) {
        std::printf("{\"file\":%s,\"error\":%s}\n", json_string(path).c_str(), json_string(error).c_str());
    }
}

}  // namespace

int run_info(const std::vector<std::string>& files, const std::optional<rawformat::frame_layout>& description,
             bool json)
{
    int status = 0;
    for (const std::string& path : files) {
        const auto file = open_frame(path, description);
        if (!file) {
            print_error(path, file.error(), json);
            status = 1;
            continue;
        }
        if (!file->layout) {
            if (json) {
                std::printf("{\"file\":%s,\"format\":\"unknown\",\"size\":%llu}\n", json_string(path).c_str(),
                            static_cast<unsigned long long>(file->size()));
            } else {
                std::printf("%s: %s\n", printable(path).c_str(), describe(*file).c_str());
            }
            continue;
        }
        sample_stats stats;
        if (const std::string failure = gather_stats(*file, stats); !failure.empty()) {
            print_error(path, failure, json);
            status = 1;
            continue;
        }
        const rawformat::frame_layout& frame = *file->layout;
        if (json) {
            std::printf("{\"file\":%s,\"format\":\"%s\",\"layout\":\"%s\",\"bits\":%u,\"width\":%u,"
                        "\"height\":%u,\"stride\":%llu,\"offset\":%llu,\"size\":%llu,\"min\":%u,\"max\":%u,"
                        "\"mean\":%.3f,\"clipped\":%llu}\n",
                        json_string(path).c_str(), json_format(*file).c_str(),
                        std::string(rawformat::layout_name(frame.format.packing)).c_str(), frame.format.bits,
                        frame.width, frame.height, static_cast<unsigned long long>(frame.stride),
                        static_cast<unsigned long long>(frame.offset), static_cast<unsigned long long>(file->size()),
                        unsigned{stats.min}, unsigned{stats.max}, stats.mean(),
                        static_cast<unsigned long long>(stats.clipped));
        } else {
            std::printf("%s: %s, min %u, max %u, mean %.3f, clipped %llu\n", printable(path).c_str(),
                        describe(*file).c_str(), unsigned{stats.min}, unsigned{stats.max}, stats.mean(),
                        static_cast<unsigned long long>(stats.clipped));
        }
        if (const auto side = read_sidecar(path, frame.format.bits); !side) {
            print_error(path, side.error(), json);
            status = 1;
        } else if (*side && !json) {
            std::printf("%s: camera facts from the sidecar %s\n", printable(path).c_str(),
                        printable((*side)->path).c_str());
        }
    }
    return status;
}

}  // namespace rawframe
