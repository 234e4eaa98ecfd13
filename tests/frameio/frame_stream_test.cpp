// The frame stream on its own: the serial path and the threads writing at
// offsets against the layout model, on the known geometries and on ones cut to fall on the
// edges of chunks; frames between other layouts against the bit-stream
// model; faults injected into each system call the stream makes; stopping
// part way; and how the CPUs are shared out between frames.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frameio/file_io.hpp"
#include "format_model.hpp"
#include "frameio/frame_stream.hpp"
#include "layout_model.hpp"
#include "process.hpp"
#include "test_files.hpp"
#include "unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::bytes;

struct named_geometry {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
};

rawformat::frame_geometry geometry_of(const named_geometry& g)
{
    return {g.width, g.height};
}

const named_geometry geometries[] = {
    {"small frame", rawformat::known_geometries[0].width, rawformat::known_geometries[0].height},
    {"large frame", rawformat::known_geometries[1].width, rawformat::known_geometries[1].height},
    // Rows of 5120 output bytes: every fifth chunk ends on a row's end, and
    // the last chunk is full.
    {"rows ending on chunk ends", 4096, 256},
    {"one chunk shorter than a page", 8, 3},
    // Two chunks, fewer than the threads.
    {"two chunks", 4480, 30},
    {"widest rows", rawformat::max_row_samples, 40},
};

// Threads beside the calling one: none is the serial path; with one to the
// most a stream has, every thread writes whole chunks at their offsets.
const unsigned helper_counts[] = {0, 1, 2, frameio::max_threads - 1};

// Whether each chunk's worth of `written` is either the frame's bytes there or
// never written (zeros): the offset writers may have written a later chunk
// before an earlier one failed.
bool holds_only_whole_chunks_of(const bytes& written, const bytes& frame)
{
    for (std::size_t at = 0; at < written.size(); at += frameio::chunk_bytes) {
        const std::size_t end = std::min(at + frameio::chunk_bytes, written.size());
        const bool as_frame = std::equal(written.begin() + at, written.begin() + end, frame.begin() + at);
        const bool unwritten = std::all_of(written.begin() + at, written.begin() + end, [](auto b) { return b == 0; });
        if (!as_frame && !unwritten) {
            return false;
        }
    }
    return true;
}

class FrameStream : public ::testing::Test {
protected:
    // Writes `size` random bytes, a frame of random samples, as the input and
    // opens both files.
    void prepare(std::uint64_t size, unsigned seed)
    {
        frame_ = test_support::random_bytes(size, seed);
        test_support::write_file(input_path_, frame_);
        input_ = frameio::unique_fd(::open(input_path_.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(input_);
    }

    frameio::unique_fd fresh_output() const
    {
        return frameio::unique_fd(::open(output_path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    }

    test_support::scratch_directory scratch_;
    const fs::path input_path_ = scratch_.path() / "frame.raw";
    const fs::path output_path_ = scratch_.path() / "out.crw";
    bytes frame_;
    frameio::unique_fd input_;
    const std::unique_ptr<frameio::stream_buffers> buffers_ = std::make_unique<frameio::stream_buffers>();
};

TEST_F(FrameStream, EveryPathGivesTheModelsBytes)
{
    for (const named_geometry& g : geometries) {
        const rawformat::frame_geometry geometry = geometry_of(g);
        prepare(geometry.input_file_size(), g.width + g.height);
        const bytes expected = layout_model::convert(frame_);
        for (const unsigned helpers : helper_counts) {
            SCOPED_TRACE(std::string(g.name) + ", " + std::to_string(helpers) + " helpers");
            // The input is read at offsets, wherever its descriptor stands.
            ASSERT_EQ(::lseek(input_.get(), 12345, SEEK_SET), 12345);
            frameio::unique_fd output = fresh_output();
            const frameio::stream_result result =
                frameio::stream_frame(geometry, input_.get(), output.get(), *buffers_, nullptr, helpers);
            EXPECT_EQ(result, frameio::stream_result::done);
            EXPECT_TRUE(output.close());
            EXPECT_TRUE(test_support::read_file(output_path_) == expected) << "output differs from the model";
        }
    }
}

// The unit swap through the same paths: sizes that end mid-chunk, on a chunk's
// end and short of a page, and an input shorter than the size asked for.
TEST_F(FrameStream, SwappedStreamSwapsEveryUnitOnEveryPath)
{
    const std::uint64_t sizes[] = {2, 4094, 2 * frameio::chunk_bytes, 5 * frameio::chunk_bytes + 1234,
                                   rawformat::known_geometries[1].input_file_size()};
    for (const std::uint64_t size : sizes) {
        prepare(size, static_cast<unsigned>(size));
        bytes expected = frame_;
        for (std::size_t i = 0; i < expected.size(); i += 2) {
            std::swap(expected[i], expected[i + 1]);
        }
        for (const unsigned helpers : helper_counts) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(helpers) + " helpers");
            frameio::unique_fd output = fresh_output();
            EXPECT_EQ(frameio::stream_swapped(size, input_.get(), output.get(), *buffers_, nullptr, helpers),
                      frameio::stream_result::done);
            EXPECT_TRUE(output.close());
            EXPECT_TRUE(test_support::read_file(output_path_) == expected) << "output differs from the swapped input";

            output = fresh_output();
            EXPECT_EQ(frameio::stream_swapped(size + 2, input_.get(), output.get(), *buffers_, nullptr, helpers),
                      frameio::stream_result::read_failed);
        }
    }
}

// Whichever thread's write fails, errno says why once the stream returns,
// as the DNG export's message tells it. A file size limit fails the last
// chunk alone, taken by whichever thread comes first; the others just end.
TEST_F(FrameStream, FailedWriteLeavesItsErrno)
{
    const std::uint64_t size = 60 * frameio::chunk_bytes;
    prepare(size, 6);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = size - frameio::chunk_bytes / 2;
    const auto file_size_signal = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    for (const unsigned helpers : helper_counts) {
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(std::to_string(helpers) + " helpers, round " + std::to_string(round));
            frameio::unique_fd output = fresh_output();
            errno = EBADMSG;  // as a thread that only ended when another failed leaves it
            EXPECT_EQ(frameio::stream_swapped(size, input_.get(), output.get(), *buffers_, nullptr, helpers),
                      frameio::stream_result::write_failed);
            EXPECT_EQ(errno, EFBIG) << std::strerror(errno);
        }
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, file_size_signal);
}

// The frame goes after what the output holds, where its descriptor stands,
// and leaves it after the frame; appending, the offset writers step back.
TEST_F(FrameStream, OutputGetsTheFrameAfterWhatItHolds)
{
    const rawformat::frame_geometry geometry = geometry_of(geometries[4]);
    prepare(geometry.input_file_size(), 3);
    const bytes held = {'h', 'e', 'l', 'd'};
    bytes expected = held;
    const bytes frame = layout_model::convert(frame_);
    expected.insert(expected.end(), frame.begin(), frame.end());
    for (const int append : {0, O_APPEND}) {
        for (const unsigned helpers : helper_counts) {
            SCOPED_TRACE(std::string(append ? "appending, " : "") + std::to_string(helpers) + " helpers");
            test_support::write_file(output_path_, held);
            frameio::unique_fd output(::open(output_path_.c_str(), O_RDWR | append | O_CLOEXEC));
            ASSERT_TRUE(output);
            ASSERT_EQ(::lseek(output.get(), 0, SEEK_END), static_cast<off_t>(held.size()));
            EXPECT_EQ(frameio::stream_frame(geometry, input_.get(), output.get(), *buffers_, nullptr, helpers),
                      frameio::stream_result::done);
            EXPECT_EQ(::lseek(output.get(), 0, SEEK_CUR), static_cast<off_t>(expected.size()));
            EXPECT_TRUE(output.close());
            EXPECT_TRUE(test_support::read_file(output_path_) == expected) << "output differs from the model";
        }
    }
}

// Held bytes that leave the output inside a page, an odd number of them
// too, cut the first chunk short; the swap and the layouts' streams still
// give every byte after them, each chunk once.
TEST_F(FrameStream, StreamsAfterHeldBytesEndingInsideAPage)
{
    const std::uint64_t size = 5 * frameio::chunk_bytes + 1234;
    prepare(size, 9);
    bytes swapped = frame_;
    for (std::size_t i = 0; i < swapped.size(); i += 2) {
        std::swap(swapped[i], swapped[i + 1]);
    }
    // The frame's whole rows of 1024 u16le 16-bit samples, which the layout
    // stream copies as they are, rows straddling the chunks' edges.
    const rawformat::frame_layout from{{rawformat::layout::u16le, 16}, 1024, static_cast<std::uint32_t>(size / 2048),
                                       2048, 0};
    const rawformat::frame_layout to = from;
    bytes copied(frame_.begin(), frame_.begin() + static_cast<std::ptrdiff_t>(std::uint64_t{from.height} * 2048));
    frameio::layout_buffers layout_room(from, to);
    ASSERT_TRUE(layout_room);
    for (const std::size_t held_bytes : {std::size_t{3}, std::size_t{1466}, frameio::page_bytes + 10}) {
        const bytes held(held_bytes, 'h');
        for (const unsigned helpers : helper_counts) {
            SCOPED_TRACE(std::to_string(held_bytes) + " bytes held, " + std::to_string(helpers) + " helpers");
            const auto after_held = [&](auto stream, const bytes& streamed) {
                test_support::write_file(output_path_, held);
                frameio::unique_fd output(::open(output_path_.c_str(), O_RDWR | O_CLOEXEC));
                ASSERT_TRUE(output);
                ASSERT_EQ(::lseek(output.get(), 0, SEEK_END), static_cast<off_t>(held.size()));
                EXPECT_EQ(stream(output.get()), frameio::stream_result::done);
                EXPECT_TRUE(output.close());
                bytes expected = held;
                expected.insert(expected.end(), streamed.begin(), streamed.end());
                EXPECT_TRUE(test_support::read_file(output_path_) == expected) << "output differs after held bytes";
            };
            after_held([&](int output) { return frameio::stream_swapped(size, input_.get(), output, *buffers_,
                                                                         nullptr, helpers); },
                       swapped);
            after_held([&](int output) { return frameio::stream_layout(from, to, input_.get(), output, layout_room,
                                                                        nullptr, helpers); },
                       copied);
        }
    }
}

// A reader of the output pipe raises the stop flag as soon as the first chunk
// arrives; the writer cannot finish the second before that. A pipe has no
// offsets, so with helpers too the stream steps back to the serial path.
TEST_F(FrameStream, StopEndsEveryPathAfterTheChunksUnderWay)
{
    const rawformat::frame_geometry geometry = rawformat::known_geometries[0];
    prepare(geometry.input_file_size(), 1);
    const bytes expected = layout_model::convert(frame_);
    for (const unsigned helpers : helper_counts) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers");
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        frameio::unique_fd read_end(ends[0]);
        frameio::unique_fd write_end(ends[1]);
        std::atomic<bool> stop{false};
        bytes received;
        std::thread reader([&] {
            std::uint8_t chunk[4096];
            for (ssize_t n; (n = ::read(read_end.get(), chunk, sizeof chunk)) > 0;) {
                stop.store(true);
                received.insert(received.end(), chunk, chunk + n);
            }
        });
        const frameio::stream_result result =
            frameio::stream_frame(geometry, input_.get(), write_end.get(), *buffers_, &stop, helpers);
        write_end.close();
        reader.join();

        EXPECT_EQ(result, frameio::stream_result::stopped);
        EXPECT_GE(received.size(), frameio::chunk_bytes);
        EXPECT_LT(received.size(), expected.size());
        EXPECT_TRUE(std::equal(received.begin(), received.end(), expected.begin())) << "not the frame's start";
    }
}

// Frames from one layout to another, against the bit-stream model: each
// input row packed by the model at its offset and stride, its padding and
// the header random so that reading them as samples shows (past 4 KiB of
// padding the file is left with holes), and each output row the model's
// packing of the samples moved to the output's bits, padded with zeros.
class LayoutStream : public FrameStream {
protected:
    using rows = std::vector<std::vector<std::uint16_t>>;

    static rawformat::frame_layout laid_out(rawformat::pixel_format format, std::uint32_t width,
                                            std::uint32_t height, std::uint64_t padding = 0, std::uint64_t offset = 0)
    {
        return {format, width, height, *rawformat::row_length(format, width) + padding, offset};
    }

    // Random samples of `from`'s bits, written as the input.
    rows prepare_layout(const rawformat::frame_layout& from, unsigned seed)
    {
        std::mt19937 random(seed);
        std::uniform_int_distribution<unsigned> value(0, (1u << from.format.bits) - 1);
        rows samples(from.height, std::vector<std::uint16_t>(from.width));
        for (auto& row : samples) {
            std::generate(row.begin(), row.end(), [&] { return static_cast<std::uint16_t>(value(random)); });
        }
        write_input(from, samples, seed);
        return samples;
    }

    void write_input(const rawformat::frame_layout& from, const rows& samples, unsigned seed)
    {
        frameio::unique_fd file(::open(input_path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        ASSERT_TRUE(file);
        const auto put = [&](const bytes& data, std::uint64_t at) {
            ASSERT_TRUE(frameio::pwrite_all(file.get(), data, at));
        };
        put(test_support::random_bytes(from.offset, seed), 0);
        const std::size_t packed = *rawformat::row_length(from.format, from.width);
        const bytes padding = test_support::random_bytes(std::min<std::uint64_t>(from.stride - packed, 4096), seed + 1);
        for (std::uint32_t row = 0; row < from.height; ++row) {
            const std::uint64_t at = from.offset + row * from.stride;
            put(format_model::pack(from.format, samples[row]), at);
            put(padding, at + packed);
        }
        ASSERT_EQ(::ftruncate(file.get(), static_cast<off_t>(*rawformat::file_size(from))), 0);
        input_ = frameio::unique_fd(::open(input_path_.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(input_);
    }

    static bytes model_output(const rawformat::frame_layout& from, const rawformat::frame_layout& to, rows samples)
    {
        bytes out;
        for (auto& row : samples) {
            for (std::uint16_t& v : row) {
                v = static_cast<std::uint16_t>(to.format.bits < from.format.bits ? v >> (from.format.bits - to.format.bits)
                                                                                 : v << (to.format.bits - from.format.bits));
            }
            const bytes packed = format_model::pack(to.format, row);
            out.insert(out.end(), packed.begin(), packed.end());
            out.resize(out.size() + (to.stride - packed.size()));
        }
        return out;
    }

    frameio::stream_result stream(const rawformat::frame_layout& from, const rawformat::frame_layout& to,
                                  frameio::layout_buffers& buffers, unsigned helpers)
    {
        frameio::unique_fd output = fresh_output();
        const frameio::stream_result result =
            frameio::stream_layout(from, to, input_.get(), output.get(), buffers, nullptr, helpers);
        EXPECT_TRUE(output.close());
        return result;
    }
};

TEST_F(LayoutStream, EveryPathGivesTheModelsFrame)
{
    using rawformat::layout;
    struct layout_case {
        const char* name;
        rawformat::frame_layout from;
        rawformat::frame_layout to;
    };
    // Output rows that do not divide a chunk, so that rows straddle its edges.
    const layout_case cases[] = {
        {"mipi12 padded after a header to msb12", laid_out({layout::mipi, 12}, 1000, 300, 36, 100),
         laid_out({layout::msb, 12}, 1000, 300)},
        {"u16le16 to msb14 padded, dropping 2 bits", laid_out({layout::u16le, 16}, 1000, 200),
         laid_out({layout::msb, 14}, 1000, 200, 6)},
        {"msb16le12 after a page to mipi10", laid_out({layout::msb16le, 12}, 1004, 200, 0, 4096),
         laid_out({layout::mipi, 10}, 1004, 200)},
        {"lsb10 to u16be16, shifting left", laid_out({layout::lsb, 10}, 1000, 150),
         laid_out({layout::u16be, 16}, 1000, 150)},
        {"msb16le12 padded to msb16le10, the known frames' path", laid_out({layout::msb16le, 12}, 1000, 200, 8, 2),
         laid_out({layout::msb16le, 10}, 1000, 200)},
        {"u16be12 with wide padding, read row by row, to lsb12",
         laid_out({layout::u16be, 12}, 600, 200, 100000, 3), laid_out({layout::lsb, 12}, 600, 200)},
        {"msb10 to msb16le10 with chunks inside the padding", laid_out({layout::msb, 10}, 400, 5),
         laid_out({layout::msb16le, 10}, 400, 5, 3 * frameio::chunk_bytes)},
        {"mipi14 to u16le14, shorter than a page", laid_out({layout::mipi, 14}, 4, 3),
         laid_out({layout::u16le, 14}, 4, 3)},
    };
    for (const layout_case& c : cases) {
        const rows samples = prepare_layout(c.from, c.from.width);
        const bytes expected = model_output(c.from, c.to, samples);
        // Sized for the rows alone: a one-row frame's buffers serve the whole.
        rawformat::frame_layout one_row_from = c.from;
        rawformat::frame_layout one_row_to = c.to;
        one_row_from.height = one_row_to.height = 1;
        frameio::layout_buffers buffers(one_row_from, one_row_to);
        ASSERT_TRUE(buffers);
        for (const unsigned helpers : helper_counts) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(helpers) + " helpers");
            EXPECT_EQ(stream(c.from, c.to, buffers, helpers), frameio::stream_result::done);
            EXPECT_TRUE(test_support::read_file(output_path_) == expected) << "output differs from the model";
        }
    }
}

// A u16 sample above its bits, an input short by a byte, and buffers made
// for narrower rows each fail the stream on every path.
TEST_F(LayoutStream, FailuresEndEveryPath)
{
    using rawformat::layout;
    const rawformat::frame_layout words = laid_out({layout::u16le, 12}, 1000, 300, 2);
    const rawformat::frame_layout packed = laid_out({layout::msb, 10}, 1000, 300);
    frameio::layout_buffers buffers(words, packed);
    ASSERT_TRUE(buffers);
    const rawformat::frame_layout narrower = laid_out({layout::u16le, 12}, 996, 300, 2);
    frameio::layout_buffers narrow_buffers(narrower, laid_out({layout::msb, 10}, 996, 300));
    ASSERT_TRUE(narrow_buffers);

    rows samples = prepare_layout(words, 7);
    samples.back().back() = 1u << 12;
    write_input(words, samples, 7);
    for (const unsigned helpers : helper_counts) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers");
        EXPECT_EQ(stream(words, packed, buffers, helpers), frameio::stream_result::sample_too_large);
    }

    samples.back().back() = 0;
    write_input(words, samples, 7);
    ASSERT_EQ(::truncate(input_path_.c_str(), static_cast<off_t>(*rawformat::file_size(words) - 3)), 0);
    for (const unsigned helpers : helper_counts) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers");
        EXPECT_EQ(stream(words, packed, buffers, helpers), frameio::stream_result::read_failed);
        errno = 0;
        EXPECT_EQ(stream(words, packed, narrow_buffers, helpers), frameio::stream_result::read_failed);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(fs::file_size(output_path_), 0u) << "written with buffers too small";
    }
}

// The stream run by stream_frame_driver, behind `wrapper`, on a small
// frame's geometry with the input in `directory`.
class StreamDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test_support::on_path("strace")) {
            GTEST_SKIP() << "strace not found: cannot inject faults";
        }
        frame_ = test_support::random_bytes(geometry_.input_file_size(), 2);
        test_support::write_file(scratch_.path() / "frame.raw", frame_);
    }

    // The driver at `driver`, by default the one built.
    test_support::process_result drive(unsigned helpers, const std::vector<std::string>& wrapper,
                                       const fs::path& output, const std::string& stop_after_ms = {},
                                       const fs::path& driver = STREAM_FRAME_DRIVER) const
    {
        std::vector<std::string> argv = wrapper;
        for (const std::string& arg :
             {driver.string(), std::to_string(geometry_.width), std::to_string(geometry_.height),
              std::to_string(helpers), (scratch_.path() / "frame.raw").string(), output.string()}) {
            argv.push_back(arg);
        }
        if (!stop_after_ms.empty()) {
            argv.push_back(stop_after_ms);
        }
        return test_support::run(argv, scratch_.path());
    }

    // strace faulting calls on `path` alone.
    static std::vector<std::string> traced(const std::string& path, const std::string& injection)
    {
        return test_support::traced({"-P", path, "-e", "inject=" + injection});
    }

    const rawformat::frame_geometry geometry_ = rawformat::known_geometries[0];
    test_support::scratch_directory scratch_;
    bytes frame_;
};

TEST_F(StreamDriver, InjectedFaultsEndEveryPathWithTheirResult)
{
    struct fault {
        bool on_input;
        const char* injection;
        const char* result;
        bool output_empty;  // nothing written before the fault showed
    };
    const fault faults[] = {
        // A chunk in the middle, on each thread (strace counts per thread).
        {true, "pread64:error=EIO:when=5", "read failed", false},
        {true, "pread64:retval=0:when=5", "read failed", false},  // the file shrank
        {false, "write,pwrite64:error=ENOSPC:when=5", "write failed", false},
        {false, "write,pwrite64:error=EIO:when=1", "write failed", true},
        // A reservation refused for want of room: written without it, since
        // other files may hold room they will not need.
        {false, "fallocate:error=ENOSPC", "done", false},
        {false, "fallocate:error=EDQUOT", "done", false},
        {false, "fallocate:error=EOPNOTSUPP", "done", false},  // a file system without it
    };
    const fs::path output = scratch_.path() / "out.crw";
    const bytes expected = layout_model::convert(frame_);
    for (const fault& f : faults) {
        for (const unsigned helpers : helper_counts) {
            SCOPED_TRACE(std::string(f.injection) + ", " + std::to_string(helpers) + " helpers");
            const std::string faulted = f.on_input ? (scratch_.path() / "frame.raw").string() : output.string();
            const test_support::process_result run = drive(helpers, traced(faulted, f.injection), output);
            EXPECT_EQ(run.output, std::string(f.result) + "\n") << run.errors;
            EXPECT_EQ(run.exit_status, 0);
            const bytes written = test_support::read_file(output);
            if (std::string(f.result) == "done") {
                EXPECT_TRUE(written == expected) << "output differs from the model";
            } else if (f.output_empty) {
                EXPECT_TRUE(written.empty()) << written.size() << " bytes written";
            } else if (helpers > 0) {
                EXPECT_LT(written.size(), expected.size());
                EXPECT_TRUE(holds_only_whole_chunks_of(written, expected)) << "a chunk not the frame's";
            } else {
                EXPECT_LT(written.size(), expected.size());
                EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin())) << "not the frame's start";
            }
        }
    }
}

TEST_F(StreamDriver, FullFileSystemIsAWriteFailure)
{
    if (!test_support::can_make_mount_namespace(scratch_.path())) {
        GTEST_SKIP() << "unshare cannot make a mount namespace here";
    }
    const fs::path mount_point = scratch_.path() / "full";
    fs::create_directory(mount_point);
    for (const unsigned helpers : helper_counts) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers");
        // 2 MiB, far too small for the output, mounted for this run alone.
        const test_support::process_result run =
            drive(helpers,
                  {"unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=2m tmpfs \"$1\" && shift && exec \"$@\"",
                   "sh", mount_point.string()},
                  mount_point / "out.crw");
        EXPECT_EQ(run.output, "write failed\n") << run.errors;
    }
}

// With no thread to be had, the stream takes the serial path; with fewer
// than asked for, those it has do every chunk. Root starts threads past any
// limit, so it runs as nobody, from a copy of the driver that nobody may run
// wherever the build lies.
TEST_F(StreamDriver, ThreadsThatCannotBeHadLeaveTheirChunksToTheOthers)
{
    if (!test_support::on_path("prlimit") || !test_support::can_run_unprivileged()) {
        GTEST_SKIP() << "prlimit or setpriv not found";
    }
    const fs::path own = scratch_.path() / "nobody";
    fs::create_directory(own);
    const fs::path driver = own / "stream_frame_driver";
    fs::copy_file(STREAM_FRAME_DRIVER, driver);
    ASSERT_NO_FATAL_FAILURE(test_support::give_away(own));
    struct limit {
        const char* processes;  // the run itself and the threads it may add
        unsigned helpers;
    };
    for (const limit l : {limit{"1", 1}, limit{"1", 2}, limit{"2", 2}}) {
        SCOPED_TRACE(std::string("at most ") + l.processes + " processes, " + std::to_string(l.helpers) + " helpers");
        std::vector<std::string> limited = test_support::as_unprivileged();
        // LeakSanitizer, in sanitizer builds, needs a thread of its own at exit.
        limited.insert(limited.end(), {"env", "ASAN_OPTIONS=detect_leaks=0", "prlimit",
                                       std::string("--nproc=") + l.processes});
        const test_support::process_result run = drive(l.helpers, limited, own / "out.crw", {}, driver);
        EXPECT_EQ(run.output, "done\n") << run.errors;
        EXPECT_TRUE(test_support::read_file(own / "out.crw") == layout_model::convert(frame_))
            << "output differs from the model";
    }
}

// Slowed to 50 ms a read, the whole stream would take 1.7 s on three
// threads and 5 s on one; a stop raised after 200 ms must end it within a
// few reads on every path.
TEST_F(StreamDriver, StopRaisedBySignalEndsASlowedStreamPromptly)
{
    const fs::path output = scratch_.path() / "out.crw";
    const bytes expected = layout_model::convert(frame_);
    for (const unsigned helpers : helper_counts) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers");
        const auto start = std::chrono::steady_clock::now();
        const test_support::process_result run = drive(
            helpers, traced((scratch_.path() / "frame.raw").string(), "pread64:delay_enter=50000"), output, "200");
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(run.output, "stopped\n") << run.errors;
        EXPECT_LT(took, std::chrono::milliseconds(1500));
        const bytes written = test_support::read_file(output);
        if (helpers > 0) {
            EXPECT_TRUE(holds_only_whole_chunks_of(written, expected)) << "a chunk not the frame's";
        } else {
            EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin())) << "not the frame's start";
        }
    }
}

// Each row pins the process to `cpus` of the CPUs it may use, the shares
// worked out by hand: a frame gets its share of them, at least its own
// thread, at most `most_threads`.
TEST(HelpersFor, SharesTheUsableCpusOutUnderTheCap)
{
    struct share {
        unsigned cpus;
        unsigned frames_at_once;
        unsigned most_threads;
        unsigned helpers;
    };
    const share shares[] = {
        {1, 1, 8, 0}, {2, 1, 3, 1}, {2, 1, 8, 1}, {6, 1, 3, 2}, {6, 1, 8, 5},
        {6, 2, 8, 2}, {6, 4, 8, 0}, {6, 7, 8, 0}, {6, 0, 8, 5}, {6, 1, 0, 0},
    };
    cpu_set_t usable;
    ASSERT_EQ(::sched_getaffinity(0, sizeof usable, &usable), 0);
    for (const share& row : shares) {
        if (static_cast<unsigned>(CPU_COUNT(&usable)) < row.cpus) {
            continue;
        }
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        for (int cpu = 0; CPU_COUNT(&pinned) < static_cast<int>(row.cpus); ++cpu) {
            if (CPU_ISSET(cpu, &usable)) {
                CPU_SET(cpu, &pinned);
            }
        }
        ASSERT_EQ(::sched_setaffinity(0, sizeof pinned, &pinned), 0);
        EXPECT_EQ(frameio::helpers_for(row.frames_at_once, row.most_threads), row.helpers)
            << row.cpus << " CPUs, " << row.frames_at_once << " frames, at most " << row.most_threads;
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof usable, &usable), 0);
}

}  // namespace
