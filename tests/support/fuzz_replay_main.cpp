// Runs the fuzz target once on each file named, or on each file in each
// directory named: how the checked-in seeds run without a fuzzing engine.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// False when the file cannot be read whole, so that no seed is skipped
// unnoticed; a fault in the code under test aborts instead.
bool replay(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(stream)),
                                          std::istreambuf_iterator<char>());
    if (!stream.good() && !stream.eof()) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t replayed = 0;
    std::size_t unreadable = 0;
    const auto replay_counted = [&](const std::filesystem::path& file) {
        ++(replay(file) ? replayed : unreadable);
    };
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                replay_counted(entry.path());
            }
        } else {
            replay_counted(path);
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    return replayed > 0 && unreadable == 0 ? 0 : 1;
}
