#include "dng/band_memory.hpp"

#include <sys/mman.h>

#include <new>

namespace rawframe {

namespace {

// x86-64's and aarch64's large page over 4 KiB ones; elsewhere the advice
// below is only taken where it fits, or not at all.
constexpr std::size_t large_page = std::size_t{2} << 20;

}  // namespace

band_memory::band_memory(std::size_t samples) : mapped_bytes_(samples * sizeof(rawformat::sample) + large_page)
{
    mapped_ = ::mmap(nullptr, mapped_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped_ == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // From a large page's boundary, the whole large pages it holds asked
    // for as such; the rest in small ones, not a large page barely used.
    const auto mapped = reinterpret_cast<std::uintptr_t>(mapped_);
    const std::uintptr_t start = (mapped + large_page - 1) / large_page * large_page;
    samples_ = reinterpret_cast<rawformat::sample*>(start);
#ifdef MADV_HUGEPAGE
    if (const std::size_t whole = samples * sizeof(rawformat::sample) / large_page * large_page; whole > 0) {
        ::madvise(samples_, whole, MADV_HUGEPAGE);  // advice: refused, the pages stay small
    }
#endif
}

band_memory::~band_memory() { ::munmap(mapped_, mapped_bytes_); }

}  // namespace rawframe
