#include "file_status.hpp"

namespace rawformat_python {

namespace {

py::object stat_result_type() { return py::module_::import("os").attr("stat_result"); }

long long nanoseconds(const struct timespec& time)
{
    return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec;
}

struct timespec timespec_of(const py::handle& nanoseconds)
{
    const long long total = nanoseconds.cast<long long>();
    long long seconds = total / 1'000'000'000LL;
    long long rest = total % 1'000'000'000LL;
    if (rest < 0) {
        seconds -= 1;
        rest += 1'000'000'000LL;
    }
    return {static_cast<time_t>(seconds), static_cast<long>(rest)};
}

}  // namespace

py::object stat_result_of(const struct stat& status)
{
    const auto seconds = [](const struct timespec& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
    };
    const py::tuple fields = py::make_tuple(status.st_mode, status.st_ino, status.st_dev, status.st_nlink,
                                            status.st_uid, status.st_gid, status.st_size, status.st_atim.tv_sec,
                                            status.st_mtim.tv_sec, status.st_ctim.tv_sec);
    py::dict more;
    more["st_atime"] = seconds(status.st_atim);
    more["st_mtime"] = seconds(status.st_mtim);
    more["st_ctime"] = seconds(status.st_ctim);
    more["st_atime_ns"] = nanoseconds(status.st_atim);
    more["st_mtime_ns"] = nanoseconds(status.st_mtim);
    more["st_ctime_ns"] = nanoseconds(status.st_ctim);
    more["st_blksize"] = status.st_blksize;
    more["st_blocks"] = status.st_blocks;
    more["st_rdev"] = status.st_rdev;
    return stat_result_type()(fields, more);
}

bool is_stat_result(const py::handle& object) { return py::isinstance(object, stat_result_type()); }

struct stat status_of(const py::handle& stat_result)
{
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
