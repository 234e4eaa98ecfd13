"""write_dng: the DNG of `rawframe dng`, byte for byte, through its own code."""

import fractions
import os
import subprocess

import numpy
import pytest

import rawformat
from layout_model import random_samples

# (bits, height, width, write_dng's settings, rawframe dng's options for the same)
CASES = [
    (12, 6, 16, {}, []),
    (10, 8, 32, dict(cfa="GBRG", black_level=[64, 60, 62, 66], white_level=1000,
                     color_matrix=[1.2, -0.3, 0, -0.1, 1.1, 0, 0, -0.2, 0.9], as_shot_neutral=(0.5, 1, 0.7),
                     make="Example", model="Model 1"),
     ["--cfa", "GBRG", "--black", "64,60,62,66", "--white", "1000",
      "--color-matrix", "1.2,-0.3,0,-0.1,1.1,0,0,-0.2,0.9", "--neutral", "0.5,1,0.7",
      "--make", "Example", "--model", "Model 1"]),
    (14, 4, 8, dict(cfa="bggr", black_level=512, color_matrix=numpy.eye(3)), ["--cfa", "BGGR", "--black", "512",
                                                                               "--color-matrix", "1,0,0,0,1,0,0,0,1"]),
    (16, 2, 4, dict(white_level=60000), ["--white", "60000"]),
    # Rows past one strip of 256 KiB.
    (12, 200, 1024, {}, []),
    # Strips of many chunks, made by several threads, rows across their
    # edges; 16-bit words, and the widest frames' width.
    (16, 64, 4096, {}, []),
    (10, 600, 4056, dict(black_level=64), ["--black", "64"]),
    (12, 40, 64, dict(time="2026-12-24T17:30:00", iso=400, exposure_time="1/125", f_number=2.8, focal_length=50,
                      lens="Lens 50mm"),
     ["--time", "2026-12-24T17:30:00", "--iso", "400", "--exposure", "1/125", "--f-number", "2.8",
      "--focal-length", "50", "--lens", "Lens 50mm"]),
    (12, 40, 64, dict(exposure_time=0.008), ["--exposure", "0.008"]),
    # numpy's own values, as arrays and scalars of them; a float whose repr
    # has an exponent.
    (12, 4, 8, dict(black_level=numpy.array([64, 60, 62, 66]), white_level=numpy.int64(4000), iso=numpy.uint16(400),
                    color_matrix=numpy.eye(3), as_shot_neutral=numpy.array([0.5, 1, 0.75], numpy.float32),
                    f_number=numpy.float64(2.8), exposure_time=1 / 16000),
     ["--black", "64,60,62,66", "--white", "4000", "--iso", "400", "--color-matrix", "1,0,0,0,1,0,0,0,1",
      "--neutral", "0.5,1,0.75", "--f-number", "2.8", "--exposure", "1/16000"]),
    (12, 4, 8, dict(black_level=numpy.array(64), exposure_time=numpy.float64(1e-6)),
     ["--black", "64", "--exposure", "1/1000000"]),
    # Rows of packed samples that end inside a byte, or inside a group of them.
    (12, 749, 999, {}, []),
    (10, 750, 1002, {}, []),
    (14, 7, 999, dict(black_level=64), ["--black", "64"]),
    (10, 3, 3, {}, []),
    # Where the white balance comes from.
    (12, 40, 64, dict(white_balance="none"), ["--wb", "none"]),
    (12, 40, 64, dict(white_balance="gray-world", as_shot_neutral=(0.5, 1, 0.7)),
     ["--wb", "gray-world", "--neutral", "0.5,1,0.7"]),
    # A frame rate, as a fraction's text, a Fraction, a float, and numpy's
    # float32, read as its own shortest text, not its float64's.
    (12, 4, 8, dict(fps="30000/1001"), ["--fps", "30000/1001"]),
    (12, 4, 8, dict(fps=fractions.Fraction(48, 2)), ["--fps", "24"]),
    (12, 4, 8, dict(fps=29.97), ["--fps", "29.97"]),
    (12, 4, 8, dict(fps=numpy.float32(29.97)), ["--fps", "29.97"]),
]

# rawframe dng dates a DNG by its frame's file unless told; write_dng only when told.
TIME = "2026-12-25T06:00:00+01:00"


@pytest.mark.parametrize("bits,height,width,settings,options", CASES)
def test_the_dng_of_rawframe_dng(rng, tmp_path, rawframe_tool, bits, height, width, settings, options):
    samples = random_samples(rng, height, width, bits)
    (tmp_path / "frame.raw").write_bytes(samples.astype("<u2").tobytes())
    (tmp_path / "tool").mkdir()
    subprocess.run([rawframe_tool, "dng", "-o", str(tmp_path / "tool"), "--layout", "u16le", "--bits", str(bits),
                    "--size", f"{width}x{height}", *(options if "--time" in options else ["--time", TIME, *options]),
                    str(tmp_path / "frame.raw")],
                   check=True, capture_output=True)
    rawformat.write_dng(tmp_path / "module.dng", samples, bits, **{"time": TIME, **settings})
    expected = (tmp_path / "tool" / "frame.dng").read_bytes()
    assert (tmp_path / "module.dng").read_bytes() == expected


def test_the_camera_keywords_are_write_dngs():
    parameters = rawformat.write_dng.__doc__.split("\n", 1)[0]
    assert parameters.startswith("write_dng(path, samples, bits, ")
    keywords = [part.split("=")[0] for part in parameters.removeprefix("write_dng(path, samples, bits, ").split(", ")]
    assert tuple(keywords[:keywords.index("*")]) == rawformat._native.CAMERA_KEYWORDS


@pytest.mark.parametrize("settings,message", [
    (dict(cfa="RGBG"), "^cfa 'RGBG': not RGGB, BGGR, GRBG or GBRG$"),
    (dict(white_level=4096), "^white_level '4096': not a whole number from 1 to 4095$"),
    (dict(black_level=4095), "not below"),
    (dict(color_matrix=[float("nan")] * 9), "^color_matrix"),
    (dict(color_matrix=[0] * 9), "^color_matrix"),
    (dict(as_shot_neutral=[1, 1]), "^as_shot_neutral"),
    (dict(make="\n"), "^make"),
    (dict(time="2026-02-30T10:00:00"), "^time"),
    (dict(exposure_time=-1), "^exposure_time"),
    (dict(f_number=float("nan")), "^f_number"),
    # Numbers no level or fraction of the settings holds, told as the text typed would be.
    (dict(white_level=2**70), "^white_level '1180591620717411303424': not a whole number from 1 to 4095$"),
    (dict(black_level=[-1]), "^black_level '-1': '-1' is not a whole non-negative number$"),
    (dict(black_level=2**32), "^black_level '4294967296': '4294967296' is not a whole non-negative number$"),
    (dict(exposure_time=1 / 3), "^exposure_time '0.3333333333333333': not seconds from 1/1000000 to 86400"),
    (dict(white_balance="auto"), "^white_balance 'auto': not neutral, gray-world or none$"),
    (dict(fps=0), "^fps '0': not a frame rate from 1 to 1000 frames a second, as 24 or 30000/1001$"),
    (dict(fps=float("nan")), "^fps 'nan': not a frame rate"),
    (dict(fps=1e300), "^fps '1e[+]300': not a frame rate"),
    (dict(fps="1/0"), "^fps '1/0': not a frame rate"),
    (dict(fps=-24), "^fps '-24': not a frame rate"),
    (dict(frame=0), "^frame=0: frames are numbered from 1$"),
    (dict(frame=-1), "^frame=-1: frames are numbered from 1$"),
    # Frame 2 of a stream a second a frame, dated at the last second there is.
    (dict(fps=1, frame=2, time="9999-12-31T23:59:59"), "^frame 2 of the stream, at the rate 1, is dated past the year 9999$"),
])
def test_settings_rawframe_refuses_are_value_errors(tmp_path, settings, message):
    with pytest.raises(ValueError, match=message):
        rawformat.write_dng(tmp_path / "frame.dng", numpy.zeros((2, 8), numpy.uint16), 12, **settings)
    assert not os.listdir(tmp_path)


class Failing:
    """A number whose conversion raises `error`."""

    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error

    def __float__(self):
        raise self.error


@pytest.mark.parametrize("error", [KeyboardInterrupt, ZeroDivisionError])
@pytest.mark.parametrize("name, value", [
    ("black_level", "one"), ("black_level", [0, 0, "one", 0]), ("white_level", "one"), ("iso", "one"),
    ("color_matrix", [1, 0, 0, 0, 1, 0, 0, 0, "one"]), ("f_number", "one"),
])
def test_a_numbers_own_exception_is_raised_as_it_is(tmp_path, error, name, value):
    failing = Failing(error("from the number"))
    value = [failing if item == "one" else item for item in value] if isinstance(value, list) else failing
    with pytest.raises(error, match="^from the number$"):
        rawformat.write_dng(tmp_path / "frame.dng", numpy.zeros((2, 8), numpy.uint16), 12, **{name: value})
    assert not os.listdir(tmp_path)


def test_a_failed_dng_keeps_the_earlier_file(tmp_path):
    (tmp_path / "frame.dng").write_bytes(b"earlier")
    samples = numpy.zeros((2, 8), numpy.uint16)
    samples[1, 2] = 1024
    with pytest.raises(ValueError, match="^a sample above 1023, the largest 10-bit one, at row 1, column 2$"):
        rawformat.write_dng(tmp_path / "frame.dng", samples, 10)
    with pytest.raises(ValueError, match="--bits '11': u16le has 10, 12, 14 or 16 bits"):
        rawformat.write_dng(tmp_path / "frame.dng", samples, 11)
    with pytest.raises(TypeError):
        rawformat.write_dng(tmp_path / "frame.dng", samples.astype(numpy.int32), 12)
    assert (tmp_path / "frame.dng").read_bytes() == b"earlier"
    assert os.listdir(tmp_path) == ["frame.dng"]
    with pytest.raises(FileNotFoundError):
        rawformat.write_dng(tmp_path / "no" / "frame.dng", samples, 12)


# The stream stops at a sample above the bits, in whichever chunk a thread
# meets first; it is told as the first in the frame's order, before the
# failure of an output that cannot be written at all, and nothing is left.
@pytest.mark.parametrize("target", ["earlier file", "directory", "/dev/full"])
def test_a_sample_above_the_bits_is_told_first_where_it_is(tmp_path, target):
    samples = numpy.full((600, 4056), 1023, numpy.uint16)
    samples[450, 4000] = 1024
    samples[599, 3] = 4000
    path = tmp_path / "frame.dng"
    if target == "earlier file":
        path.write_bytes(b"earlier")
    elif target == "directory":
        path.mkdir()
    else:
        path = "/dev/full"
    with pytest.raises(ValueError, match="^a sample above 1023, the largest 10-bit one, at row 450, column 4000$"):
        rawformat.write_dng(path, samples, 10)
    if target == "earlier file":
        assert path.read_bytes() == b"earlier"
    assert os.listdir(tmp_path) == (["frame.dng"] if target != "/dev/full" else [])
