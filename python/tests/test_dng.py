"""write_dng: the DNG of `rawframe dng`, byte for byte, through its own code."""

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
]


@pytest.mark.parametrize("bits,height,width,settings,options", CASES)
def test_the_dng_of_rawframe_dng(rng, tmp_path, rawframe_tool, bits, height, width, settings, options):
    samples = random_samples(rng, height, width, bits)
    (tmp_path / "frame.raw").write_bytes(samples.astype("<u2").tobytes())
    (tmp_path / "tool").mkdir()
    subprocess.run([rawframe_tool, "dng", "-o", str(tmp_path / "tool"), "--layout", "u16le", "--bits", str(bits),
                    "--size", f"{width}x{height}", *options, str(tmp_path / "frame.raw")],
                   check=True, capture_output=True)
    rawformat.write_dng(tmp_path / "module.dng", samples, bits, **settings)
    expected = (tmp_path / "tool" / "frame.dng").read_bytes()
    assert (tmp_path / "module.dng").read_bytes() == expected


@pytest.mark.parametrize("settings,message", [
    (dict(cfa="RGBG"), "^cfa 'RGBG': not RGGB, BGGR, GRBG or GBRG$"),
    (dict(white_level=4096), "^white_level '4096': not a whole number from 1 to 4095$"),
    (dict(black_level=4095), "not below"),
    (dict(color_matrix=[float("nan")] * 9), "^color_matrix"),
    (dict(color_matrix=[0] * 9), "^color_matrix"),
    (dict(as_shot_neutral=[1, 1]), "^as_shot_neutral"),
    (dict(make="\n"), "^make"),
])
def test_settings_rawframe_refuses_are_value_errors(tmp_path, settings, message):
    with pytest.raises(ValueError, match=message):
        rawformat.write_dng(tmp_path / "frame.dng", numpy.zeros((2, 8), numpy.uint16), 12, **settings)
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
