// Converts one row of 8 samples through the installed library and checks the
// bytes against a hand-worked example.

#include <rawformat/row_converters.hpp>

#include <array>
#include <cstdint>
#include <cstdio>

// Runs one row through the converter the library picks; the exit status is 0 only if the call
// succeeds and the output bytes match.
int main()
{
    const std::array<std::uint8_t, 12> input{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
                                             0xDE, 0xF0, 0x01, 0x23, 0x45, 0x67};
    // 8 samples in 12 bytes take 12 bits each; in these 10 bytes, 10 bits each.
    const std::array<std::uint8_t, 10> expected{0x09, 0x34, 0x6B, 0xE5, 0xF0,
                                                0x26, 0x80, 0xF8, 0xD1, 0x15};
    std::array<rawformat::sample, 8> samples{};
    std::array<std::uint8_t, 10> output{};
    const rawformat::row_converter_variant best = rawformat::best_row_converter();
    // Convert must run first: output is all zeros until then.
    if (!best.convert(input, 8, samples, output) || output != expected) {
        std::printf("%s converted the row wrongly\n", best.name);
        return 1;
    }
    std::printf("converted a row through rawformat (%s)\n", best.name);
    return 0;
}
