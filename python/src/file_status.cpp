/*
 * Copies an os.stat_result into a struct stat attribute by attribute, so that C++ code can use a
 * status Python already took.
 */
#include "file_status.hpp"

namespace rawformat_python {

namespace {

py::object stat_result_type() { return py::module_::import("os").attr("stat_result"); }

struct timespec timespec_of(const py::handle& nanoseconds)
{
    const long long total = nanoseconds.cast<long long>();
    long long seconds = total / 1'000'000'000LL;
    long long rest = total % 1'000'000'000LL;
    // Division rounds toward zero, but tv_nsec must be 0 to 999999999. One nanosecond before 1970
    // gives 0 and -1, corrected to -1 and 999999999.
    if (rest < 0) {
        seconds -= 1;
        rest += 1'000'000'000LL;
    }
    return {static_cast<time_t>(seconds), static_cast<long>(rest)};
}

}  // namespace

bool is_stat_result(const py::handle& object) { return py::isinstance(object, stat_result_type()); }

struct stat status_of(const py::handle& stat_result)
{
    // Members not copied below, such as the access time, stay zero.
    struct stat status {};
    status.st_mode = stat_result.attr("st_mode").cast<mode_t>();
    status.st_ino = stat_result.attr("st_ino").cast<ino_t>();
    status.st_dev = stat_result.attr("st_dev").cast<dev_t>();
    status.st_nlink = stat_result.attr("st_nlink").cast<nlink_t>();
    status.st_uid = stat_result.attr("st_uid").cast<uid_t>();
    status.st_gid = stat_result.attr("st_gid").cast<gid_t>();
    status.st_size = stat_result.attr("st_size").cast<off_t>();
    status.st_mtim = timespec_of(stat_result.attr("st_mtime_ns"));
    return status;
}

}  // namespace rawformat_python
