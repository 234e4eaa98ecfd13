#include "rawformat/cpu_dispatch.hpp"

#include <atomic>
#include <cstdlib>
#include <string_view>

namespace rawformat {

namespace {

// Whether the CPU has a vector feature; none of another architecture's.
bool cpu_has(cpu_feature feature)
{
    switch (feature) {
#if defined(__x86_64__)
    case cpu_feature::ssse3: return __builtin_cpu_supports("ssse3");
    case cpu_feature::avx2: return __builtin_cpu_supports("avx2");
#endif
#if defined(__aarch64__)
    // Advanced SIMD is part of every AArch64 CPU.
    case cpu_feature::neon: return true;
#endif
    default: return false;
    }
}

constexpr unsigned bit_of(cpu_feature feature) { return 1U << static_cast<unsigned>(feature); }

// One bit per feature this process may use, decided at the first question.
// Kept in an atomic rather than a function's static, whose guard would need
// the C++ runtime in raw12to10; threads asking first at once decide alike.
unsigned usable_features()
{
    static constinit std::atomic<unsigned> decided{0};
    if (const unsigned features = decided.load(std::memory_order_relaxed); features != 0) {
        return features;
    }
#if defined(__x86_64__)
    // The first question may come from a static constructor that runs
    // before libgcc's own has asked the CPU.
    __builtin_cpu_init();
#endif
    const char* setting = std::getenv("RAWFORMAT_VARIANTS");
    const bool portable_only = setting != nullptr && std::string_view(setting) == "portable";
    unsigned usable = bit_of(cpu_feature::none);
    for (const cpu_feature feature : {cpu_feature::ssse3, cpu_feature::avx2, cpu_feature::neon}) {
        if (!portable_only && cpu_has(feature)) {
            usable |= bit_of(feature);
        }
    }
    decided.store(usable, std::memory_order_relaxed);
    return usable;
}

}  // namespace

bool usable(cpu_feature feature) { return (usable_features() & bit_of(feature)) != 0; }

}  // namespace rawformat
