"""Packed raw camera frames as numpy arrays of uint16 samples.

The codec of raw12to10 and rawframe: unpack() and pack() convert rows of a
packed layout (see LAYOUTS) to and from samples; read(), write() and
write_dng() read and write frame files and DNG files as rawframe does, an
output holding either its earlier content or one whole new file;
open_frames() reads the frames of a stream only as they are asked for.

    >>> import numpy, rawformat
    >>> samples = numpy.arange(32, dtype=numpy.uint16).reshape(2, 16)
    >>> packed = rawformat.pack(samples, "mipi", 12)
    >>> packed.shape
    (2, 24)
    >>> bool((rawformat.unpack(packed, "mipi", 12, 16, 2) == samples).all())
    True
"""

from ._native import LAYOUTS, FrameSequence, open_frames, pack, read, unpack, write, write_dng

__all__ = ["LAYOUTS", "FrameSequence", "open_frames", "pack", "read", "unpack", "write", "write_dng"]
