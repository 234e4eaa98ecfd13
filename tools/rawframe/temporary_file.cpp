#include "temporary_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace rawframe {

namespace {

// A slot's path is written only while the slot is not live, and read by the
// signal handler only while it is.
std::array<std::atomic<bool>, max_live_temporaries> claimed{};
std::array<std::atomic<bool>, max_live_temporaries> live{};
std::array<std::array<char, PATH_MAX>, max_live_temporaries> paths;
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads these flags");

constexpr std::size_t no_slot = max_live_temporaries;
constexpr std::size_t suffix_length = 6;

std::size_t claim_slot()
{
    for (std::size_t slot = 0; slot < max_live_temporaries; ++slot) {
        bool expected = false;
        if (claimed[slot].compare_exchange_strong(expected, true)) {
            return slot;
        }
    }
    return no_slot;
}

// `.NAME.` beside `destination`, NAME cut short where needed so that the
// temporary name, suffix included, is never longer than the longest name
// the destination itself may have.
std::string name_prefix(const std::filesystem::path& destination)
{
    std::string prefix = destination.parent_path().string();
    if (!prefix.empty()) {
        prefix += '/';
    }
    constexpr std::size_t name_max = NAME_MAX;
    prefix += '.';
    prefix += destination.filename().string().substr(0, name_max - 2 - suffix_length);
    prefix += '.';
    return prefix;
}

void random_suffix(char* suffix)
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<std::uint64_t> attempts{0};
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        // Without the kernel's randomness, exclusive creation still keeps
        // names apart; retries just become likelier.
        bits = (std::uint64_t{static_cast<std::uint32_t>(::getpid())} << 32) ^
               (attempts++ * 0x9e3779b97f4a7c15u);
    }
    for (std::size_t i = 0; i < suffix_length; ++i) {
        suffix[i] = letters[bits % (sizeof letters - 1)];
        bits /= sizeof letters - 1;
    }
}

}  // namespace

temporary_file::temporary_file(const std::filesystem::path& destination) : slot_(claim_slot())
{
    if (slot_ == no_slot) {
        error_ = EMFILE;
        return;
    }
    const std::string prefix = name_prefix(destination);
    if (prefix.size() + suffix_length >= PATH_MAX) {
        error_ = ENAMETOOLONG;
        return;
    }
    char* path = paths[slot_].data();
    std::memcpy(path, prefix.data(), prefix.size());
    path[prefix.size() + suffix_length] = '\0';
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        random_suffix(path + prefix.size());
        live[slot_].store(true);
        // 0666: the umask then gives the mode any new file of the user's gets.
        fd_ = frameio::unique_fd(::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd_) {
            return;
        }
        error_ = errno;
        live[slot_].store(false);
        if (error_ != EEXIST) {
            return;
        }
    }
}

temporary_file::~temporary_file()
{
    if (slot_ == no_slot) {
        return;
    }
    if (live[slot_].load()) {
        ::unlink(paths[slot_].data());
        live[slot_].store(false);
    }
    claimed[slot_].store(false);
}

int temporary_file::move_to(const std::filesystem::path& destination, bool replace)
{
    const char* path = paths[slot_].data();
    const int moved = replace ? std::rename(path, destination.c_str())
                              : ::renameat2(AT_FDCWD, path, AT_FDCWD, destination.c_str(), RENAME_NOREPLACE);
    if (moved != 0) {
        return errno;
    }
    live[slot_].store(false);
    return 0;
}

void remove_live_temporaries()
{
    for (std::size_t slot = 0; slot < max_live_temporaries; ++slot) {
        if (live[slot].load()) {
            ::unlink(paths[slot].data());
        }
    }
}

}  // namespace rawframe
