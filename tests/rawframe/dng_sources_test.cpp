// A DNG written from samples in memory is the one written from a u16le file
// of the same samples, strips and tiles alike; and the writer's failures, of
// either source, are of the kind and errno their messages tell.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rawframe/camera/camera_options.hpp"
#include "rawframe/dng/dng_writer.hpp"
#include "frameio/file_io.hpp"
#include "rawformat/frame_layout.hpp"
#include "test_files.hpp"

namespace {

using rawframe::dng_compression;
using test_support::bytes;

// The white level is the highest value of the depth, 1023 at 10 bits and 65535 at 16, so a sample
// that fits the depth never lies above it.
rawframe::camera_settings camera_of(unsigned bits)
{
    return {rawframe::cfa_pattern::grbg, {64, 60, 62, 66}, (1u << bits) - 1, rawframe::srgb_color_matrix,
            {0.5, 1, 0.7}, "Maker", "Model"};
}

// Rows follow one another without padding, at two bytes a sample whatever the depth: 4056 samples
// make a row of 8112 bytes. This must agree with what u16le_bytes lays out.
rawformat::frame_layout u16le_frame(unsigned bits, std::uint32_t width, std::uint32_t height)
{
    return {{rawformat::layout::u16le, bits}, width, height, std::uint64_t{width} * 2, 0};
}

bytes u16le_bytes(const std::vector<std::uint16_t>& samples)
{
    bytes out;
    // The low byte goes first by shifting, not by copying memory, so the file is little-endian on
    // a host of either byte order: 1023 becomes FF 03.
    for (const std::uint16_t sample : samples) {
        out.push_back(static_cast<std::uint8_t>(sample));
        out.push_back(static_cast<std::uint8_t>(sample >> 8));
    }
    return out;
}

// The same seed gives the same samples, so a failing case can be repeated.
std::vector<std::uint16_t> random_samples(std::size_t count, unsigned bits, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint16_t> samples(count);
    for (std::uint16_t& sample : samples) {
        // The top bits of the generator's 32 are kept: at 12 bits the shift is 20 and samples run
        // from 0 to 4095. The depth must be 1 to 16, as 0 would shift by the full width and more
        // than 16 would be cut by the cast.
        sample = static_cast<std::uint16_t>(random() >> (32 - bits));
    }
    return samples;
}

// GoogleTest makes a new fixture for each test, so each has its own scratch directory and the file
// names of one cannot meet those of another.
class DngSources : public ::testing::Test {
protected:
    std::string file(const std::string& name) const { return (dir_.path() / name).string(); }

    // With O_EXCL a name can be used once in a test: a second call for it fails rather than
    // writing over the earlier file.
    frameio::unique_fd create(const std::string& name) const
    {
        return frameio::unique_fd(::open(file(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    }

    // The DNG `source` makes, or its failure.
    rawframe::outcome<bytes> written(const std::string& name, const rawframe::dng_source& source,
                                     dng_compression compression, unsigned helpers = 2,
                                     const std::atomic<bool>* stop = nullptr) const
    {
        const frameio::unique_fd output = create(name);
        // The camera is made for the source's own depth, so its white level suits the samples from
        // either kind of source.
        const auto findings = rawframe::write_dng(source, camera_of(source.frame().format.bits), "test",
                                                  output.get(), stop, helpers, compression);
        if (!findings) {
            return rawframe::fail(findings.error());
        }
        // The file is read back by its path, apart from the descriptor it was written through, so
        // where the writer left that descriptor's offset does not matter.
        return test_support::read_file(file(name));
    }

    test_support::scratch_directory dir_;
};

// The helpers are threads beside the calling one: 2 means three threads at work, 0 the caller
// alone.
struct frame_case {
    unsigned bits;
    std::uint32_t width;
    std::uint32_t height;
    dng_compression compression;
    unsigned helpers;
};

TEST_F(DngSources, SamplesInMemoryMakeTheDngOfTheirU16leFile)
{
    // Whether a packed row ends on a byte follows from width times depth: 4056 samples of 12 bits
    // are 6084 bytes exactly, while 999 of 12 bits are 1498.5 bytes, 1002 of 10 bits 1252.5 and
    // 999 of 14 bits 1748.25.
    const std::vector<frame_case> cases{
        // Strips of many chunks on three threads, rows across their edges.
        {12, 4056, 120, dng_compression::none, 2},
        {10, 1000, 600, dng_compression::none, 2},
        {16, 4096, 64, dng_compression::none, 2},
        // A frame too small for a preview.
        {14, 8, 2, dng_compression::none, 2},
        // On this thread alone.
        {12, 4056, 120, dng_compression::none, 0},
        // Tiles past the frame's right and bottom edges, bands on eight threads.
        {12, 1000, 600, dng_compression::lossless_jpeg, 7},
        {10, 4056, 120, dng_compression::lossless_jpeg, 7},
        {16, 130, 40, dng_compression::lossless_jpeg, 1},
        {14, 8, 2, dng_compression::lossless_jpeg, 0},
        // Rows that end inside a byte, and inside a group of samples.
        {12, 999, 749, dng_compression::none, 2},
        {10, 1002, 750, dng_compression::none, 0},
        {14, 999, 9, dng_compression::none, 1},
        {12, 999, 749, dng_compression::lossless_jpeg, 3},
        {10, 1002, 750, dng_compression::lossless_jpeg, 0},
    };
    // Counted up before each use, the seed gives each case samples of its own and also its file
    // names, which must differ because create refuses a name already taken.
    unsigned seed = 0;
    for (const frame_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + "-bit " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                     (c.compression == dng_compression::none ? " strips" : " tiles") + ", " +
                     std::to_string(c.helpers) + " helpers");
        const std::vector<std::uint16_t> samples = random_samples(std::size_t{c.width} * c.height, c.bits, ++seed);
        const std::string name = "frame" + std::to_string(seed);
        test_support::write_file(file(name + ".raw"), u16le_bytes(samples));
        // The source is handed only the descriptor's number, so this owner has to stay in scope
        // until the DNG is written.
        const frameio::unique_fd input(::open(file(name + ".raw").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(input);
        const auto from_file = written(name + "-file.dng",
                                       rawframe::dng_source::file(u16le_frame(c.bits, c.width, c.height), input.get()),
                                       c.compression, c.helpers);
        const auto from_memory = written(name + "-memory.dng",
                                         rawframe::dng_source::samples(samples, c.width, c.height, c.bits),
                                         c.compression, c.helpers);
        // Both outcomes are asserted before they are dereferenced below, since a failed one holds
        // an error and no bytes.
        ASSERT_TRUE(from_file) << rawframe::message(from_file.error());
        ASSERT_TRUE(from_memory) << rawframe::message(from_memory.error());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing the contents of two whole
        // files.
        EXPECT_TRUE(*from_memory == *from_file);
    }
}

TEST_F(DngSources, FailuresAreOfTheKindTheirMessagesTell)
{
    constexpr std::uint32_t width = 4056;
    constexpr std::uint32_t height = 120;
    // 1023 is the highest 10-bit value, so this frame just fits; one sample of 1024, in row 100 at
    // column 7, is all that sets the other apart.
    const std::vector<std::uint16_t> fitting(std::size_t{width} * height, 1023);
    std::vector<std::uint16_t> above = fitting;
    above[std::size_t{width} * 100 + 7] = 1024;
    test_support::write_file(file("short.raw"), u16le_bytes(fitting));
    // The cut falls on a row's edge: 8112 bytes times 90 leaves the first 90 rows of 120 whole, so
    // reading fails only after good rows.
    ASSERT_EQ(::truncate(file("short.raw").c_str(), width * 2 * 90), 0);
    const frameio::unique_fd short_file(::open(file("short.raw").c_str(), O_RDONLY | O_CLOEXEC));
    // On Linux each write to this device fails with ENOSPC, which gives a full disk without
    // filling one.
    const frameio::unique_fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // The reading end is held open though nothing reads from it: without a reader, a write to the
    // pipe would fail with EPIPE or raise SIGPIPE, and hide the failure expected.
    const frameio::unique_fd reader(ends[0]);
    const frameio::unique_fd pipe(ends[1]);
    ASSERT_TRUE(short_file && full);
    const rawframe::dng_source fits = rawframe::dng_source::samples(fitting, width, height, 10);
    const rawframe::dng_source too_high = rawframe::dng_source::samples(above, width, height, 10);
    const rawframe::dng_source cut_short =
        rawframe::dng_source::file(u16le_frame(10, width, height), short_file.get());
    // A frame of a dozen bands of tiles, one of them failing while the
    // threads read and code the bands around it.
    constexpr std::uint32_t tall_width = 300;
    constexpr std::uint32_t tall_height = 3000;
    const std::vector<std::uint16_t> tall(std::size_t{tall_width} * tall_height, 1023);
    std::vector<std::uint16_t> tall_above = tall;
    // Row 1900 holds the bad sample here and is also the first row missing from the file cut
    // below, so both sources fail at the same place, well past the first bands.
    tall_above[std::size_t{tall_width} * 1900 + 7] = 1024;
    test_support::write_file(file("tall_short.raw"), u16le_bytes(tall));
    ASSERT_EQ(::truncate(file("tall_short.raw").c_str(), tall_width * 2 * 1900), 0);
    const frameio::unique_fd tall_short_file(::open(file("tall_short.raw").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(tall_short_file);
    const rawframe::dng_source tall_too_high = rawframe::dng_source::samples(tall_above, tall_width, tall_height, 10);
    const rawframe::dng_source tall_cut_short =
        rawframe::dng_source::file(u16le_frame(10, tall_width, tall_height), tall_short_file.get());
    // Set before any write begins, so the stopped cases do not depend on timing.
    const std::atomic<bool> stop{true};

    using kind = rawframe::failure_kind;
    // The source is held by reference and the stop flag by pointer, so both must outlive the
    // table. The number is the errno expected, 0 where no system call failed.
    struct failure_case {
        const char* name;
        const rawframe::dng_source& source;
        int output;  // -1: a new file
        dng_compression compression;
        const std::atomic<bool>* stop;
        kind expected;
        int number;
        const char* message;
    };
    // Messages are compared whole, so the full device's case also relies on the C library's
    // wording of ENOSPC. Each name doubles as a file name where a new file is made: it must be
    // unique and hold no slash.
    const failure_case cases[]{
        {"sample above, strips", too_high, -1, dng_compression::none, nullptr, kind::invalid, 0,
         "a sample does not fit the output"},
        {"sample above, tiles", too_high, -1, dng_compression::lossless_jpeg, nullptr, kind::invalid, 0,
         "a sample does not fit the output"},
        {"full device", fits, full.get(), dng_compression::none, nullptr, kind::system, ENOSPC,
         "write error: No space left on device"},
        {"short file, strips", cut_short, -1, dng_compression::none, nullptr, kind::file, EIO, "read error"},
        {"short file, tiles", cut_short, -1, dng_compression::lossless_jpeg, nullptr, kind::file, EIO, "read error"},
        {"sample above in a later band", tall_too_high, -1, dng_compression::lossless_jpeg, nullptr, kind::invalid, 0,
         "a sample does not fit the output"},
        {"short file in a later band", tall_cut_short, -1, dng_compression::lossless_jpeg, nullptr, kind::file, EIO,
         "read error"},
        {"stopped, strips", fits, -1, dng_compression::none, &stop, kind::interrupted, EINTR, "interrupted"},
        {"stopped, tiles", fits, -1, dng_compression::lossless_jpeg, &stop, kind::interrupted, EINTR, "interrupted"},
        {"tiles into a pipe", fits, pipe.get(), dng_compression::lossless_jpeg, nullptr, kind::file, ESPIPE,
         "a compressed DNG cannot be written to a pipe or FIFO: its header is written last"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only a file made here is owned here. For the device and the pipe this stays empty, as
        // their descriptors belong to the variables above and closing them would spoil them for
        // later use.
        const frameio::unique_fd created = c.output < 0 ? create(c.name) : frameio::unique_fd();
        // The writer is called directly, not through the fixture's method of the same name,
        // because the output may be something that cannot be read back.
        const auto written = rawframe::write_dng(c.source, camera_of(c.source.frame().format.bits), "test",
                                                 c.output < 0 ? created.get() : c.output, c.stop, 2, c.compression);
        // A write that succeeds has no error to look at, so the test ends here rather than go on
        // to the lines below.
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind, c.expected);
        EXPECT_EQ(written.error().number, c.number);
        EXPECT_EQ(rawframe::message(written.error()), c.message);
    }
}

}  // namespace
