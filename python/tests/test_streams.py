"""Streams of frames back to back: read(frames=), open_frames, and the DNGs
of a stream's frames, against the numpy model of the layouts and the built
rawframe."""

import os
import subprocess
import threading

import numpy
import pytest

import rawformat
from layout_model import LAYOUT_BITS, frame_bytes, random_samples, row_bytes

WIDTH, HEIGHT = 16, 6


def stream_bytes(frames, layout, bits, stride=None, offset=0):
    """The frames back to back after one header of `offset` bytes."""
    header = frame_bytes(frames[0], layout, bits, stride, offset)[:offset]
    return header + b"".join(frame_bytes(frame, layout, bits, stride) for frame in frames)


@pytest.mark.parametrize("layout,bits", [(layout, bits) for layout, depths in LAYOUT_BITS.items() for bits in depths])
def test_every_layout_as_a_stream(rng, tmp_path, layout, bits):
    frames = numpy.stack([random_samples(rng, HEIGHT, WIDTH, bits) for _ in range(4)])
    stride, offset = row_bytes(layout, bits, WIDTH) + 5, 13
    path = tmp_path / "clip.raw"
    path.write_bytes(stream_bytes(frames, layout, bits, stride, offset))
    description = (layout, bits, WIDTH, HEIGHT, stride, offset)

    numpy.testing.assert_array_equal(rawformat.read(path, *description), frames)
    sequence = rawformat.open_frames(path, *description)
    assert len(sequence) == 4 and sequence.shape == (4, HEIGHT, WIDTH)
    numpy.testing.assert_array_equal(sequence[2], frames[2])
    numpy.testing.assert_array_equal(sequence[-1], frames[3])
    for chosen in (slice(1, 3), slice(None, None, -2), slice(3, 0, -1), slice(5, 9), slice(None)):
        numpy.testing.assert_array_equal(sequence[chosen], frames[chosen])
    numpy.testing.assert_array_equal(numpy.stack(list(sequence)), frames)


def test_one_frame_is_two_dimensional_unless_frames_are_counted(rng, tmp_path):
    frame = random_samples(rng, HEIGHT, WIDTH, 12)
    path = tmp_path / "one.raw"
    path.write_bytes(frame_bytes(frame, "mipi", 12))
    numpy.testing.assert_array_equal(rawformat.read(path, "mipi", 12, WIDTH, HEIGHT), frame)
    numpy.testing.assert_array_equal(rawformat.read(path, "mipi", 12, WIDTH, HEIGHT, frames=1), frame[None])
    assert rawformat.open_frames(path, "mipi", 12, WIDTH, HEIGHT).shape == (1, HEIGHT, WIDTH)


def test_frames_counted_leave_the_tail_with_a_warning(rng, tmp_path):
    frames = numpy.stack([random_samples(rng, HEIGHT, WIDTH, 10) for _ in range(3)])
    path = tmp_path / "tail.raw"
    path.write_bytes(stream_bytes(frames, "lsb", 10) + bytes(7))
    with pytest.raises(ValueError, match="^size does not match whole 16x6 lsb 10-bit frames of 120 bytes after 0 "
                                         "bytes of header: the file holds 3 whole frames and 7 bytes more$"):
        rawformat.read(path, "lsb", 10, WIDTH, HEIGHT)
    with pytest.warns(UserWarning, match="^frames=2 takes 2 frames; the 127 bytes after them are ignored$"):
        numpy.testing.assert_array_equal(rawformat.read(path, "lsb", 10, WIDTH, HEIGHT, frames=2), frames[:2])
    with pytest.warns(UserWarning, match="^frames=1 takes 1 frame; the 247 bytes after it are ignored$"):
        assert len(rawformat.open_frames(path, "lsb", 10, WIDTH, HEIGHT, frames=1)) == 1
    with pytest.raises(ValueError, match=r"^frames=4: the file holds 3 whole frames of 16x6 lsb 10-bit \(120 bytes "
                                         r"each\)$"):
        rawformat.open_frames(path, "lsb", 10, WIDTH, HEIGHT, frames=4)


@pytest.mark.parametrize("frames,error,message", [
    (0, ValueError, "^frames=0: not a whole number of frames from 1$"),
    (-2, ValueError, "^frames=-2: not a whole number of frames from 1$"),
    (2**64, ValueError, "^frames=18446744073709551616: not a whole number of frames from 1$"),
    (2**64 - 1, ValueError, "^frames=18446744073709551615: the file holds 2 whole frames"),
    ("2", TypeError, "^frames must be an integer, not str$"),
    (2.0, TypeError, "^frames must be an integer, not float$"),
])
def test_counts_that_are_none(tmp_path, frames, error, message):
    path = tmp_path / "clip.raw"
    path.write_bytes(bytes(2 * 2 * WIDTH * HEIGHT))
    for call in (rawformat.read, rawformat.open_frames):
        with pytest.raises(error, match=message):
            call(path, "u16le", 12, WIDTH, HEIGHT, frames=frames)


def test_indexes_and_descriptions_that_are_none(tmp_path):
    path = tmp_path / "clip.raw"
    path.write_bytes(bytes(2 * 2 * WIDTH * HEIGHT))
    sequence = rawformat.open_frames(path, "u16le", 12, WIDTH, HEIGHT)
    for index in (2, -3, 2**70):
        with pytest.raises(IndexError):
            sequence[index]
    with pytest.raises(TypeError, match="^frame index must be an integer, not str$"):
        sequence["0"]
    with pytest.raises(ValueError, match="^frames only with layout"):
        rawformat.read(path, frames=2)


def test_a_bad_sample_names_its_frame(tmp_path):
    words = numpy.zeros((3, HEIGHT, WIDTH), "<u2")
    words[1, 4, 9] = 4096
    path = tmp_path / "clip.raw"
    path.write_bytes(words.tobytes())
    sequence = rawformat.open_frames(path, "u16le", 12, WIDTH, HEIGHT)
    numpy.testing.assert_array_equal(sequence[2], words[2])
    with pytest.raises(ValueError, match="^frame 2: a sample above 4095, the largest 12-bit one, at row 4, column 9$"):
        sequence[0:2]


def test_frames_come_from_the_file_opened(rng, tmp_path):
    """Renamed over, the path names another file; cut short, the file opened
    fails the frames it lost, naming its path."""
    frames = numpy.stack([random_samples(rng, HEIGHT, WIDTH, 16) for _ in range(3)])
    path = tmp_path / "clip.raw"
    path.write_bytes(stream_bytes(frames, "u16be", 16))
    sequence = rawformat.open_frames(path, "u16be", 16, WIDTH, HEIGHT)
    (tmp_path / "other.raw").write_bytes(bytes(len(path.read_bytes())))
    os.replace(tmp_path / "other.raw", path)
    numpy.testing.assert_array_equal(sequence[1], frames[1])

    cut = tmp_path / "cut.raw"
    cut.write_bytes(stream_bytes(frames, "u16be", 16))
    sequence = rawformat.open_frames(cut, "u16be", 16, WIDTH, HEIGHT)
    os.truncate(cut, 2 * WIDTH * HEIGHT + 10)
    numpy.testing.assert_array_equal(sequence[0], frames[0])
    with pytest.raises(OSError) as caught:
        sequence[1]
    assert caught.value.filename == cut and "frame 2: read error" in str(caught.value)


def test_threads_read_one_sequence_side_by_side(rng, tmp_path):
    """Each read at its own place in the file: none moves another's."""
    frames = numpy.stack([random_samples(rng, 64, 256, 12) for _ in range(16)])
    path = tmp_path / "clip.raw"
    path.write_bytes(stream_bytes(frames, "msb16le", 12))
    sequence = rawformat.open_frames(path, "msb16le", 12, 256, 64)
    wrong = []

    def read_all(order):
        for _ in range(20):
            for index in order:
                if not numpy.array_equal(sequence[index], frames[index]):
                    wrong.append(index)

    threads = [threading.Thread(target=read_all, args=(numpy.roll(numpy.arange(16), shift),)) for shift in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert wrong == []


@pytest.mark.parametrize("fps,numbers", [("24", (1, 2, 36)), ("30000/1001", (1, 31)), ("60", (3,)), (None, (2,))])
def test_a_streams_dngs_are_rawframe_dngs(rng, tmp_path, rawframe_tool, fps, numbers):
    """write_dng(frame=K, fps=R) of frame K's samples is rawframe dng's DNG of
    frame K of the stream, its time code and date stepped alike."""
    frames = numpy.stack([random_samples(rng, 4, 8, 12) for _ in range(36)])
    (tmp_path / "clip.raw").write_bytes(frames.astype("<u2").tobytes())
    time = "2026-12-24T17:30:59+01:00"
    rate = ["--fps", fps] if fps else []
    subprocess.run([rawframe_tool, "dng", "-o", str(tmp_path), "--layout", "u16le", "--bits", "12", "--size", "8x4",
                    "--time", time, *rate, str(tmp_path / "clip.raw")], check=True, capture_output=True)
    for number in numbers:
        rawformat.write_dng(tmp_path / "module.dng", frames[number - 1], 12, time=time, fps=fps, frame=number)
        assert (tmp_path / "module.dng").read_bytes() == (tmp_path / f"clip_{number:06}.dng").read_bytes(), number


def test_rates_of_the_wrong_type(tmp_path):
    for settings in (dict(fps=[24]), dict(fps=b"24"), dict(frame="2")):
        with pytest.raises(TypeError):
            rawformat.write_dng(tmp_path / "frame.dng", numpy.zeros((2, 8), numpy.uint16), 12, **settings)
    assert not os.listdir(tmp_path)
