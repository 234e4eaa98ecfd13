// The threads that code a compressed DNG's tiles allocate nothing once they
// have their bands: memory that cannot be had on such a thread would end the
// process (std::terminate), its temporary file left behind. So the
// allocations while the tiles are written are as many for a frame of many
// bands as for one of a few, and a thread's survey of the rows allocates
// nothing as it hands them over.

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "rawframe/camera/camera_options.hpp"
#include "rawframe/dng/dng_tiles.hpp"
#include "rawframe/dng/row_survey.hpp"
#include "frameio/file_io.hpp"

namespace {

std::atomic<std::uint64_t> allocations{0};

void* counted(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* counted_aligned(std::size_t size, std::align_val_t align)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    void* memory = nullptr;
    if (::posix_memalign(&memory, std::max(sizeof(void*), static_cast<std::size_t>(align)), size == 0 ? 1 : size) ==
        0) {
        return memory;
    }
    throw std::bad_alloc();
}

}  // namespace

// Not counted: a nothrow allocation that fails is made do without, as
// std::stable_sort does when coding a tile.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, std::align_val_t align) { return counted_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return counted_aligned(size, align); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

namespace {

// White and neutral given: every preview band is drawn as it completes.
rawframe::camera_settings camera_of(unsigned bits)
{
    return {rawframe::cfa_pattern::rggb, {0}, (1u << bits) - 1, rawframe::srgb_color_matrix,
            {0.5, 1, 0.7}, "Maker", "Model"};
}

// Allocations while the tiles of a `width` by `height` 12-bit frame are
// written by `helpers` threads beside this one.
std::uint64_t allocations_writing(std::uint32_t width, std::uint32_t height, unsigned helpers)
{
    std::mt19937 random(height);
    std::vector<rawformat::sample> samples(std::size_t{width} * height);
    for (rawformat::sample& sample : samples) {
        sample = static_cast<rawformat::sample>(random() >> 20);
    }
    const rawframe::dng_source source = rawframe::dng_source::samples(samples, width, height, 12);
    const auto preview = rawframe::dng_preview_size(width, height);
    EXPECT_TRUE(preview);
    rawframe::frame_survey survey(width, 4095, camera_of(12), preview);
    {
        // The first preview band, complete, waits for the renderer made
        // beside, whose own allocations are then done.
        rawframe::row_survey first(survey);
        for (std::uint32_t y = 0; y < preview->cell; ++y) {
            first.add(y, std::span(samples).subspan(std::size_t{y} * width, width));
        }
        first.hand_over();
    }
    char name[] = "/tmp/tile-threads-XXXXXX";
    const frameio::unique_fd output(::mkstemp(name));
    ::unlink(name);
    EXPECT_TRUE(output);

    const std::uint64_t before = allocations.load();
    const auto lengths = rawframe::write_dng_tiles(source, output.get(), nullptr, helpers, survey);
    const std::uint64_t after = allocations.load();
    EXPECT_TRUE(lengths);
    return after - before;
}

TEST(TileThreads, AllocateAsMuchForManyBandsAsForFew)
{
    for (const unsigned helpers : {0u, 1u, 3u}) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers");
        // 2 bands of tiles and 24, 150 preview bands and 250.
        EXPECT_EQ(allocations_writing(512, 600, helpers), allocations_writing(512, 6000, helpers));
    }
}

// A thread's survey hands its rows over whenever a row of another band
// comes, as the rows of a band are read in parts by every thread; counting
// the levels where the white level is the frame's to find, it allocates
// nothing once made, however often it hands over. Without a preview, so that
// no renderer is made beside.
TEST(TileThreads, SurveysCountingLevelsAllocateNothingOnceMade)
{
    constexpr std::uint32_t width = 100;
    rawframe::camera_settings camera = camera_of(12);
    camera.white_from_frame = true;
    rawframe::frame_survey survey(width, 4095, camera, std::nullopt);
    rawframe::row_survey rows(survey);
    std::mt19937 random(7);
    std::vector<rawformat::sample> row(width);

    const std::uint64_t before = allocations.load();
    for (std::uint32_t y = 0; y < 100; ++y) {
        for (rawformat::sample& sample : row) {
            sample = static_cast<rawformat::sample>(random() % 4000);
        }
        rows.add(y, row);
        rows.hand_over();
    }
    EXPECT_EQ(allocations.load() - before, 0u);
}

}  // namespace
