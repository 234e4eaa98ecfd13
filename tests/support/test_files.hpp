#pragma once

// Making and reading the files that the tests of whole tools work on.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

using bytes = std::vector<std::uint8_t>;

inline bytes random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    bytes data(size);
    for (std::size_t i = 0; i < size; i += 4) {
        const std::uint32_t word = random();
        for (std::size_t k = 0; k < 4 && i + k < size; ++k) {
            data[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
    }
    return data;
}

// The bytes of `text`, to write a text file.
inline bytes text_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

inline void write_file(const std::filesystem::path& path, const bytes& data)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline bytes read_file(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Names of the files in `directory` that start with `prefix`, such as the
// temporary files a run left there.
inline std::vector<std::string> names_starting_with(const std::filesystem::path& directory, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

// A fresh directory for one test case, removed with everything in it.
class scratch_directory {
public:
    scratch_directory()
    {
        char name[] = "/tmp/raw12to10-test-XXXXXX";
        if (::mkdtemp(name) == nullptr) {
            std::abort();
        }
        path_ = name;
        std::filesystem::permissions(path_, std::filesystem::perms(0755));
    }
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;
    ~scratch_directory()
    {
        // Cases take write access away; give it back so that all can go.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
            if (!entry.is_symlink()) {
                std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add);
            }
        }
        std::filesystem::remove_all(path_);
    }

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The tool under test: the build tree's, or another one (such as an installed
// copy) named by the environment variable `override`.
inline std::string tool_path(const char* override, const char* built)
{
    const char* other = std::getenv(override);
    return other != nullptr ? other : built;
}

}  // namespace test_support
