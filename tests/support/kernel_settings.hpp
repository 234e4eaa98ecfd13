#pragma once

// Kernel settings under /proc/sys switched for one test and put back as they
// were when the test ends, however it ends. They are the whole machine's, so
// tests that switch them take turns by a lock that every test program on the
// machine shares: otherwise one test's restore would switch them off under
// another that runs beside it.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class kernel_settings {
public:
    // Each name as under /proc/sys, such as "fs/protected_symlinks", with
    // the value it is to have.
    kernel_settings(std::initializer_list<std::pair<std::string, std::string>> wanted)
        : lock_(::open("/tmp/raw12to10-tests-kernel-settings.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) {
            return;
        }
        in_effect_ = true;
        for (const auto& [name, value] : wanted) {
            const std::filesystem::path path = "/proc/sys/" + name;
            const std::string earlier = read(path);
            if (earlier.empty()) {
                in_effect_ = false;
                continue;
            }
            if (earlier != value) {
                write(path, value);
                changed_.emplace_back(path, earlier);
            }
            wanted_.emplace_back(path, value);
        }
        in_effect_ = in_effect_ && still_in_effect();
    }
    kernel_settings(const kernel_settings&) = delete;
    kernel_settings& operator=(const kernel_settings&) = delete;
    ~kernel_settings()
    {
        for (const auto& [path, earlier] : changed_) {
            write(path, earlier);
        }
        if (lock_ >= 0) {
            ::close(lock_);
        }
    }

    // Whether every setting took the value asked for.
    bool in_effect() const { return in_effect_; }

    // Whether they still have it: a program that does not take turns may
    // have changed them meanwhile.
    bool still_in_effect() const
    {
        for (const auto& [path, value] : wanted_) {
            if (read(path) != value) {
                return false;
            }
        }
        return true;
    }

private:
    static std::string read(const std::filesystem::path& path)
    {
        std::ifstream file(path);
        std::string value;
        file >> value;
        return value;
    }

    static void write(const std::filesystem::path& path, const std::string& value)
    {
        std::ofstream(path) << value << '\n';
    }

    int lock_;
    bool in_effect_ = false;
    std::vector<std::pair<std::filesystem::path, std::string>> wanted_;
    std::vector<std::pair<std::filesystem::path, std::string>> changed_;
};

}  // namespace test_support
