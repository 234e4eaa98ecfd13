#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace frameio {

// An open file descriptor that is closed when it goes out of scope. Paths
// that must know whether the close succeeded call close() themselves.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    unique_fd& operator=(unique_fd&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~unique_fd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now and tells whether everything written reached the file.
    bool close();

private:
    int fd_ = -1;
};

// Whether a read or write that a signal cut short goes on. Without one, it
// always does, as the tools' stop signals expect: their handlers act at once
// or leave a flag looked at between frames. A caller whose signal handlers
// run only when it is given control (Python's) asks `go_on` on this thread
// for as long as the object lives; false ends the call, failed with EINTR.
class interruption_check {
public:
    // `go_on`, called with no arguments, must outlive the check. A plain
    // pointer and its context rather than std::function, so that raw12to10
    // links no C++ runtime.
    template <typename Check>
    explicit interruption_check(Check& go_on) : interruption_check(&call<Check>, &go_on)
    {
    }
    interruption_check(const interruption_check&) = delete;
    interruption_check& operator=(const interruption_check&) = delete;
    ~interruption_check();

    // This thread's check: true where none was made.
    static bool go_on();

private:
    interruption_check(bool (*go_on)(void*), void* context);

    template <typename Check>
    static bool call(void* check)
    {
        return (*static_cast<Check*>(check))();
    }

    bool (*go_on_)(void*);
    void* context_;
    const interruption_check* outer_;
};

// Fills `buffer` completely from `fd` at file offset `offset`, wherever the
// descriptor stands. False on an error or an early end.
bool pread_exactly(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset);

// Writes all of `bytes` to `fd`. False on an error.
bool write_all(int fd, std::span<const std::uint8_t> bytes);

// Writes all of `pieces` to `fd`, one after another, in as few calls as
// the system takes. False on an error.
bool write_all(int fd, std::span<const std::span<const std::uint8_t>> pieces);

// Writes all of `bytes` to `fd` at file offset `offset`, wherever the
// descriptor stands. False on an error.
bool pwrite_all(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);

// Reserves `size` bytes for the file `fd` where its file system can, without
// changing its size, so that the writes need not allocate. Devices, pipes and
// file systems without the call are written as they are, and so is a file
// whose reservation finds too little room or quota: other files reserved at
// the same time may hold room they will not need, so only its writes can
// tell whether it fits. Only a real failure (an I/O error) returns false.
bool preallocate(int fd, std::uint64_t size);

}  // namespace frameio
