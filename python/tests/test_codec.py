"""unpack and pack against the layout model, in every layout and depth."""

import doctest
import mmap
import tracemalloc

import numpy
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import rawformat
from layout_model import LAYOUT_BITS, frame_bytes, group_samples, pack_rows, random_samples, row_bytes

FORMATS = [(layout, bits) for layout, depths in LAYOUT_BITS.items() for bits in depths]


def test_layouts_name_every_format():
    assert dict(rawformat.LAYOUTS) == LAYOUT_BITS
    with pytest.raises(TypeError):
        rawformat.LAYOUTS["mipi"] = (8,)


def test_published_bytes():
    # V4L2 SRGGB10P: byte 4 holds pixel 0's low 2 bits in bits 1..0 and pixel 3's in 7..6;
    # PFNC Mono12p: pixel 0's bits 7..0 in byte 0, its bits 11..8 in byte 1 bits 3..0.
    mipi = rawformat.pack(numpy.array([[0x3FF, 0, 0, 0x002]], numpy.uint16), "mipi", 10)
    assert mipi.tolist() == [[0xFF, 0x00, 0x00, 0x00, 0x83]]
    mono = rawformat.pack(numpy.array([[0xABC, 0x000]], numpy.uint16), "lsb", 12)
    assert mono.tolist() == [[0xBC, 0x0A, 0x00]]


@pytest.mark.parametrize("layout,bits", FORMATS)
@pytest.mark.parametrize("padding,offset", [(0, 0), (3, 0), (64, 17)])
def test_exact_against_the_model(rng, layout, bits, padding, offset):
    width = 6 * group_samples(layout, bits) * 4
    samples = random_samples(rng, 5, width, bits)
    stride = row_bytes(layout, bits, width) + padding
    data = frame_bytes(samples, layout, bits, stride, offset)

    unpacked = rawformat.unpack(data, layout, bits, width, 5, stride=stride, offset=offset)
    assert unpacked.dtype == numpy.uint16 and unpacked.shape == (5, width) and unpacked.flags.c_contiguous
    numpy.testing.assert_array_equal(unpacked, samples)

    packed = rawformat.pack(samples, layout, bits, stride=stride)
    assert packed.dtype == numpy.uint8 and packed.shape == (5, stride)
    numpy.testing.assert_array_equal(packed[:, : stride - padding], pack_rows(samples, layout, bits))
    assert not packed[:, stride - padding :].any(), "padding is zeros"


@settings(max_examples=300, deadline=None)
@given(st.sampled_from(FORMATS), st.integers(1, 40), st.integers(1, 4), st.integers(0, 9), st.integers(0, 9),
       st.randoms(use_true_random=False))
def test_any_frame_round_trips(format, groups, height, padding, offset, random):
    layout, bits = format
    width = groups * group_samples(layout, bits)
    rng = numpy.random.default_rng(random.getrandbits(32))
    # Extremes as often as values between.
    samples = rng.choice([0, (1 << bits) - 1, rng.integers(0, 1 << bits)], size=(height, width)).astype(numpy.uint16)
    stride = row_bytes(layout, bits, width) + padding
    data = frame_bytes(samples, layout, bits, stride, offset)
    numpy.testing.assert_array_equal(rawformat.unpack(data, layout, bits, width, height, stride, offset), samples)
    assert rawformat.pack(samples, layout, bits, stride).tobytes() == frame_bytes(samples, layout, bits, stride, padding=0)


def test_the_last_row_needs_no_padding(rng):
    samples = random_samples(rng, 3, 8, 12)
    data = frame_bytes(samples, "msb", 12, stride=20)[:-8]
    numpy.testing.assert_array_equal(rawformat.unpack(data, "msb", 12, 8, 3, stride=20), samples)


def _file_mmap(tmp_path, data):
    path = tmp_path / "frame.raw"
    path.write_bytes(data)
    with open(path, "rb") as file:
        return mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)


@pytest.mark.parametrize("kind", ["bytes", "bytearray", "memoryview", "memoryview slice", "mmap", "uint8 array",
                                  "uint16 array"])
def test_buffers_of_every_kind(rng, tmp_path, kind):
    samples = random_samples(rng, 4, 16, 10)
    data = frame_bytes(samples, "mipi", 10)
    buffer = {
        "bytes": lambda: data,
        "bytearray": lambda: bytearray(data),
        "memoryview": lambda: memoryview(data),
        "memoryview slice": lambda: memoryview(b"head" + data)[4:],
        "mmap": lambda: _file_mmap(tmp_path, data),
        "uint8 array": lambda: numpy.frombuffer(data, numpy.uint8).reshape(4, -1),
        "uint16 array": lambda: numpy.frombuffer(data, numpy.uint16),
    }[kind]()
    numpy.testing.assert_array_equal(rawformat.unpack(buffer, "mipi", 10, 16, 4), samples)


def test_a_closed_mmap_is_refused_as_python_refuses_it(tmp_path):
    mapped = _file_mmap(tmp_path, bytes(48))
    mapped.close()
    with pytest.raises(ValueError, match="closed"):
        rawformat.unpack(mapped, "mipi", 12, 16, 2)


def _misaligned(array):
    """A copy of `array` whose elements start at an odd address."""
    memory = numpy.frombuffer(bytearray(array.nbytes + 1), numpy.uint8, offset=1)
    copy = memory.view(array.dtype).reshape(array.shape)
    copy[...] = array
    assert not copy.flags.aligned
    return copy


def test_misaligned_arrays_are_read_and_filled_as_aligned_ones(rng, tmp_path):
    samples = random_samples(rng, 4, 16, 12)
    odd = _misaligned(samples)
    numpy.testing.assert_array_equal(rawformat.pack(odd, "mipi", 12), pack_rows(samples, "mipi", 12))
    out = _misaligned(numpy.zeros_like(samples))
    assert rawformat.unpack(frame_bytes(samples, "u16le", 12), "u16le", 12, 16, 4, out=out) is out
    numpy.testing.assert_array_equal(out, samples)
    rawformat.write(tmp_path / "odd.raw", odd, "lsb", 12)
    rawformat.write_dng(tmp_path / "odd.dng", odd, 12, time="2026-12-24T17:30:00")
    rawformat.write(tmp_path / "even.raw", samples, "lsb", 12)
    rawformat.write_dng(tmp_path / "even.dng", samples, 12, time="2026-12-24T17:30:00")
    for extension in ("raw", "dng"):
        assert (tmp_path / f"odd.{extension}").read_bytes() == (tmp_path / f"even.{extension}").read_bytes()


def test_out_is_filled_in_place_without_copies(rng, tmp_path):
    height, width = 512, 2048
    samples = random_samples(rng, height, width, 12)
    mapped = _file_mmap(tmp_path, frame_bytes(samples, "mipi", 12))
    out = numpy.full((height, width), 0xFFFF, numpy.uint16)
    tracemalloc.start()
    try:
        returned = rawformat.unpack(mapped, "mipi", 12, width, height, out=out)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert returned is out
    numpy.testing.assert_array_equal(out, samples)
    # Neither the 1.5 MiB of input nor the 2 MiB of samples copied or allocated.
    assert peak < 64 * 1024

    packed_out = numpy.full((height, 3072 + 8), 0xEE, numpy.uint8)
    assert rawformat.pack(samples, "mipi", 12, stride=3080, out=packed_out) is packed_out
    numpy.testing.assert_array_equal(packed_out[:, :3072], pack_rows(samples, "mipi", 12))
    assert not packed_out[:, 3072:].any()


def test_an_out_sharing_the_input_memory_is_refused(rng):
    samples = random_samples(rng, 8, 64, 12)
    words = numpy.zeros((8, 64), numpy.uint16)
    words.view(numpy.uint8)[:, :96] = pack_rows(samples, "mipi", 12)
    # Unpacked in place, the later rows would be read once already overwritten.
    with pytest.raises(ValueError, match="^out shares memory with data"):
        rawformat.unpack(words.reshape(-1).view(numpy.uint8), "mipi", 12, 64, 8, out=words)
    numpy.testing.assert_array_equal(words.view(numpy.uint8)[:, :96], pack_rows(samples, "mipi", 12))
    with pytest.raises(ValueError, match="^out shares memory with samples"):
        rawformat.pack(samples, "u16le", 12, out=samples.view(numpy.uint8))
    # Side by side in one buffer is no overlap.
    both = numpy.zeros(8 * 64 * 2, numpy.uint16)
    packed = both[:8 * 64].view(numpy.uint8).reshape(8, 128)
    packed[:, :96] = pack_rows(samples, "mipi", 12)
    out = both[8 * 64:].reshape(8, 64)
    numpy.testing.assert_array_equal(rawformat.unpack(packed, "mipi", 12, 64, 8, stride=128, out=out), samples)


@pytest.mark.parametrize("arguments,message", [
    (("foo", 12, 16, 2), "--layout 'foo': not a layout; one of msb16le, msb, lsb, mipi, u16le or u16be"),
    (("mipi", 16, 16, 2), "--bits '16': mipi has 10, 12 or 14 bits"),
    (("mipi", -12, 16, 2), "--bits '-12': mipi has 10, 12 or 14 bits"),
    (("mipi", 12, 15, 2), "a row of 15 samples is not whole mipi 12-bit groups of 2 samples"),
    (("mipi", 12, 0, 2), "a frame has at least one row and one column"),
    (("mipi", 12, 16, 2, 23), "--stride '23': shorter than a row of 16 mipi 12-bit samples (24 bytes)"),
    (("mipi", 12, 16, 2, None, -1), "--offset '-1': not a whole number of bytes"),
    (("mipi", 12, 2**64, 2), "not WIDTHxHEIGHT in whole numbers"),
    (("mipi", 12, 16, 2**31, 2**40), "more bytes than a file can hold"),
    (("mipi", 12, 16, 2), "a buffer of 47 bytes is too short for 16x2 mipi 12-bit with a stride of 24 and an offset of 0 (48 bytes)"),
])
def test_bad_descriptions_are_value_errors(arguments, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        rawformat.unpack(bytes(47), *arguments)


def test_samples_above_their_bits_are_value_errors():
    samples = numpy.zeros((3, 8), numpy.uint16)
    samples[1, 5] = 4096
    with pytest.raises(ValueError, match="^a sample above 4095, the largest 12-bit one, at row 1, column 5$"):
        rawformat.pack(samples, "lsb", 12)
    words = numpy.zeros((3, 8), "<u2")
    words[2, 7] = 0x0400
    with pytest.raises(ValueError, match="^a sample above 1023, the largest 10-bit one, at row 2, column 7$"):
        rawformat.unpack(words, "u16le", 10, 8, 3)
    numpy.testing.assert_array_equal(rawformat.unpack(words, "u16le", 16, 8, 3), words)


@pytest.mark.parametrize("samples", [
    numpy.zeros((2, 8), numpy.float64),
    numpy.zeros((2, 8), numpy.int16),
    numpy.zeros((2, 8), ">u2"),
    numpy.zeros(16, numpy.uint16),
    numpy.zeros((2, 2, 4), numpy.uint16),
    numpy.zeros((2, 16), numpy.uint16)[:, ::2],
    numpy.zeros((8, 2), numpy.uint16).T,
    [[0] * 8] * 2,
])
def test_wrong_sample_arrays_are_type_errors(samples):
    with pytest.raises(TypeError, match="samples must be a C-contiguous 2-D numpy array of uint16"):
        rawformat.pack(samples, "msb", 12)


def test_wrong_arguments_are_type_errors():
    data = bytes(24 * 2)
    with pytest.raises(TypeError, match="data must be C-contiguous"):
        rawformat.unpack(numpy.zeros((2, 48), numpy.uint8)[:, ::2], "mipi", 12, 16, 2)
    with pytest.raises(TypeError, match="buffer protocol"):
        rawformat.unpack("text", "mipi", 12, 16, 2)
    with pytest.raises(TypeError, match="layout must be a str"):
        rawformat.unpack(data, b"mipi", 12, 16, 2)
    with pytest.raises(TypeError, match="bits must be an integer, not float"):
        rawformat.unpack(data, "mipi", 12.0, 16, 2)
    for out in [numpy.zeros((2, 17), numpy.uint16), numpy.zeros((2, 16), numpy.int32),
                numpy.zeros((2, 16), numpy.uint16).T.copy().T]:
        with pytest.raises(TypeError, match="out must be"):
            rawformat.unpack(data, "mipi", 12, 16, 2, out=out)
    read_only = numpy.zeros((2, 16), numpy.uint16)
    read_only.flags.writeable = False
    with pytest.raises(TypeError, match="not a read-only one"):
        rawformat.unpack(data, "mipi", 12, 16, 2, out=read_only)
    with pytest.raises(TypeError, match=r"out must be .* of shape \(2, 30\)"):
        rawformat.pack(numpy.zeros((2, 16), numpy.uint16), "mipi", 12, stride=30, out=numpy.zeros((2, 24), numpy.uint8))
    # numpy's integers are integers.
    assert rawformat.unpack(data, "mipi", numpy.int64(12), numpy.uint32(16), 2).shape == (2, 16)


def test_the_package_example_runs():
    result = doctest.testmod(rawformat)
    assert result.attempted and not result.failed


def test_docstrings_show_the_signatures():
    assert rawformat.unpack.__doc__.startswith(
        "unpack(data, layout, bits, width, height, stride=None, offset=0, out=None)")
    assert "write_dng(path, samples, bits, cfa=" in rawformat.write_dng.__doc__
