"""read and write: frame files as rawframe reads and writes them."""

import errno
import os
import sys
import threading
import time

import numpy
import pytest

import rawformat
from layout_model import frame_bytes, random_samples

WRITERS = {
    "write": lambda path, samples, **keywords: rawformat.write(path, samples, "mipi", 12, **keywords),
    "write_dng": lambda path, samples, **keywords: rawformat.write_dng(path, samples, 12, **keywords),
}


@pytest.mark.parametrize("width,height,bits", [(3720, 2772, 12), (4480, 3348, 10)])
def test_known_frames_are_read_by_their_size(rng, tmp_path, width, height, bits):
    samples = random_samples(rng, height, width, bits)
    path = tmp_path / "frame.raw"
    path.write_bytes(frame_bytes(samples, "msb16le", bits))
    numpy.testing.assert_array_equal(rawformat.read(path), samples)
    numpy.testing.assert_array_equal(rawformat.read(str(path).encode(), "msb16le", bits, width, height), samples)


@pytest.mark.parametrize("layout,bits,stride,offset", [("mipi", 12, 30, 7), ("u16be", 16, None, 512), ("lsb", 10, 4096, 0)])
def test_described_frames_round_trip_through_files(rng, tmp_path, layout, bits, stride, offset):
    samples = random_samples(rng, 6, 16, bits)
    path = tmp_path / "frame.raw"
    path.write_bytes(frame_bytes(samples, layout, bits, stride, offset))
    numpy.testing.assert_array_equal(rawformat.read(path, layout, bits, 16, 6, stride, offset), samples)
    if offset == 0:
        rawformat.write(tmp_path / "again.raw", samples, layout, bits, stride)
        assert (tmp_path / "again.raw").read_bytes() == frame_bytes(samples, layout, bits, stride, padding=0)


def test_padding_longer_than_a_chunk_is_written_as_zeros(rng, tmp_path):
    samples = random_samples(rng, 3, 8, 14)
    stride = 3 * 1024 * 1024 + 1
    rawformat.write(tmp_path / "wide.raw", samples, "msb", 14, stride)
    assert (tmp_path / "wide.raw").read_bytes() == frame_bytes(samples, "msb", 14, stride, padding=0)


def test_file_errors_are_os_errors_with_errno_and_name(tmp_path):
    missing = tmp_path / "missing.raw"
    with pytest.raises(FileNotFoundError) as caught:
        rawformat.read(missing)
    assert caught.value.errno == errno.ENOENT and caught.value.filename == missing
    with pytest.raises(OSError, match="not a regular file"):
        rawformat.read(tmp_path)
    (tmp_path / "a").write_bytes(bytes(48))
    for call in (lambda: rawformat.read(str(tmp_path / "a") + "\0b", "mipi", 12, 16, 2),
                 lambda: rawformat.write(str(tmp_path / "a") + "\0b", numpy.zeros((2, 8), numpy.uint16), "msb", 12)):
        with pytest.raises(ValueError, match="embedded null byte"):
            call()
    assert (tmp_path / "a").read_bytes() == bytes(48)
    os.mkfifo(tmp_path / "fifo")
    with pytest.raises(OSError, match="not a regular file"):
        rawformat.read(tmp_path / "fifo")
    with pytest.raises(FileNotFoundError) as caught:
        rawformat.write(tmp_path / "no" / "frame.raw", numpy.zeros((2, 8), numpy.uint16), "msb", 12)
    assert caught.value.errno == errno.ENOENT and caught.value.filename == tmp_path / "no" / "frame.raw"
    (tmp_path / "locked").mkdir(mode=0o500)
    if os.geteuid() != 0:
        with pytest.raises(PermissionError, match="cannot create a temporary file beside it"):
            rawformat.write(tmp_path / "locked" / "frame.raw", numpy.zeros((2, 8), numpy.uint16), "msb", 12)


def test_a_full_device_is_an_os_error_with_its_errno():
    with pytest.raises(OSError) as caught:
        rawformat.write("/dev/full", numpy.zeros((64, 1024), numpy.uint16), "mipi", 10)
    assert caught.value.errno == errno.ENOSPC and caught.value.filename == "/dev/full"
    with pytest.raises(OSError) as caught:
        rawformat.write_dng("/dev/full", numpy.zeros((64, 1024), numpy.uint16), 10)
    assert caught.value.errno == errno.ENOSPC
    assert caught.value.strerror == "write error: No space left on device"


def test_sizes_that_tell_no_frame_are_value_errors(tmp_path):
    path = tmp_path / "odd.raw"
    path.write_bytes(bytes(100))
    with pytest.raises(ValueError, match=r"^unknown size \(100 bytes\)"):
        rawformat.read(path)
    with pytest.raises(ValueError, match=r"^size does not match 16x8 mipi 12-bit \(expected 192 bytes, the file has 100\)$"):
        rawformat.read(path, "mipi", 12, 16, 8)
    with pytest.raises(ValueError, match=r"^size does not match whole 16x2 mipi 12-bit frames of 48 bytes after 0 "
                                         r"bytes of header: the file holds 2 whole frames and 4 bytes more$"):
        rawformat.read(path, "mipi", 12, 16, 2)
    with pytest.raises(ValueError, match="give all four or none"):
        rawformat.read(path, "mipi", 12)
    with pytest.raises(ValueError, match="only with layout"):
        rawformat.read(path, offset=4)
    words = numpy.full(8, 0x1000, "<u2")
    path.write_bytes(words.tobytes())
    with pytest.raises(ValueError, match="^a sample above 4095, the largest 12-bit one, at row 0, column 0$"):
        rawformat.read(path, "u16le", 12, 8, 1)


@pytest.mark.parametrize("name", ["frame.raw", "link.raw"])
def test_a_failed_write_keeps_the_earlier_file_whole(tmp_path, name):
    (tmp_path / "frame.raw").write_bytes(b"earlier content")
    if name == "link.raw":
        (tmp_path / name).symlink_to("frame.raw")
    # The bad sample is in the last row, after whole chunks have been written.
    samples = numpy.zeros((4096, 256), numpy.uint16)
    samples[-1, -1] = 1 << 12
    with pytest.raises(ValueError, match="at row 4095, column 255"):
        rawformat.write(tmp_path / name, samples, "msb", 12)
    assert (tmp_path / "frame.raw").read_bytes() == b"earlier content"
    assert sorted(os.listdir(tmp_path)) == sorted({"frame.raw", name}), "no temporary file left"
    samples[-1, -1] = 7
    rawformat.write(tmp_path / name, samples, "msb", 12)
    numpy.testing.assert_array_equal(rawformat.read(tmp_path / "frame.raw", "msb", 12, 256, 4096), samples)
    assert (tmp_path / "link.raw").is_symlink() or name == "frame.raw", "a link stays a link"


@pytest.mark.parametrize("writer", WRITERS)
def test_a_bare_name_is_written_where_the_working_directory_was(rng, tmp_path, writer):
    # Another thread changes the working directory while the output is
    # written with the GIL released.
    first, second = tmp_path / "first", tmp_path / "second"
    first.mkdir()
    second.mkdir()
    (second / "o.raw").write_bytes(b"kept")
    samples = random_samples(rng, 256, 1024, 12)
    WRITERS[writer](tmp_path / "expected", samples)
    here = os.getcwd()
    # The writer gives up the GIL only where the module releases it, after
    # the call has taken the directory, not at the interpreter's switch
    # interval, which on a loaded machine could move the working directory
    # before the call had begun.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(10)
    try:
        for trial in range(60):
            os.chdir(first)
            writing = threading.Thread(target=WRITERS[writer], args=("o.raw", samples))
            writing.start()
            time.sleep(trial % 12 / 4000)
            os.chdir(second)
            writing.join()
    finally:
        os.chdir(here)
        sys.setswitchinterval(interval)
    assert os.listdir(first) == ["o.raw"] and os.listdir(second) == ["o.raw"]
    assert (first / "o.raw").read_bytes() == (tmp_path / "expected").read_bytes()
    assert (second / "o.raw").read_bytes() == b"kept"


@pytest.mark.parametrize("writer", WRITERS)
def test_a_bare_name_is_written_where_the_working_directory_was_at_the_call(rng, tmp_path, writer):
    # A source whose path, asked for in the call, changes the working directory.
    first, second = tmp_path / "first", tmp_path / "second"
    first.mkdir()
    second.mkdir()
    (tmp_path / "source").write_bytes(b"")

    class MovingSource:
        def __fspath__(self):
            os.chdir(second)
            return str(tmp_path / "source")

    here = os.getcwd()
    os.chdir(first)
    try:
        WRITERS[writer]("o.raw", random_samples(rng, 16, 64, 12), sources=[MovingSource()])
    finally:
        os.chdir(here)
    assert (os.listdir(first), os.listdir(second)) == (["o.raw"], [])


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize("name", ["frame.out", "link.out"])
def test_writers_racing_for_one_name_keep_one_whole_write(rng, tmp_path, writer, name):
    # Through a link, a writer replaces only the file it found: one that
    # another writer has renamed over it since is left alone.
    output = tmp_path / name
    if name == "link.out":
        output.symlink_to("frame.out")
    frames = [random_samples(rng, 64, 256, 12) for _ in range(6)]
    whole = set()
    for index, samples in enumerate(frames):
        WRITERS[writer](tmp_path / f"alone{index}", samples)
        whole.add((tmp_path / f"alone{index}").read_bytes())
    failures, seen = [], []

    def write_often(samples):
        for _ in range(40):
            try:
                WRITERS[writer](output, samples)
            except OSError as error:
                failures.append(error)

    threads = [threading.Thread(target=write_often, args=(samples,)) for samples in frames]
    for thread in threads:
        thread.start()
    while any(thread.is_alive() for thread in threads):
        seen.append((tmp_path / "frame.out").read_bytes() if (tmp_path / "frame.out").exists() else None)
    for thread in threads:
        thread.join()
    seen.append((tmp_path / "frame.out").read_bytes())
    assert {content for content in seen if content is not None} <= whole, "only ever one whole write"
    for failure in failures:
        assert (failure.errno, failure.filename) == (errno.ESTALE, output)
        assert failure.strerror == "the output was replaced by another writer meanwhile; this write was not kept"
    assert sorted(os.listdir(tmp_path)) == sorted({name, "frame.out"} | {f"alone{i}" for i in range(6)})
