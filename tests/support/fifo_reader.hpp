#pragma once

// What a FIFO's reader gets while a writer runs: the FIFO opened for reading
// first, without waiting, so that a writer that refuses a FIFO without a
// reader finds one, and drained until the writer is done.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "test_files.hpp"

namespace test_support {

template <typename Writer>
bytes bytes_through_fifo(const std::filesystem::path& fifo, Writer write)
{
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(reader, 0);
    std::atomic<bool> written{false};
    bytes got;
    std::thread draining([&] {
        std::array<std::uint8_t, 65536> buffer{};
        for (bool last = false; !last;) {
            last = written.load();
            for (ssize_t n; (n = ::read(reader, buffer.data(), buffer.size())) > 0;) {
                got.insert(got.end(), buffer.begin(), buffer.begin() + n);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    write();
    written = true;
    draining.join();
    ::close(reader);
    return got;
}

}  // namespace test_support
