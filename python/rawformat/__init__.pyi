import mmap
import os
import fractions
from typing import Iterable, Mapping, Optional, Sequence, SupportsIndex, Union, overload

import numpy
import numpy.typing

# Any C-contiguous object with the buffer protocol.
_Buffer = Union[bytes, bytearray, memoryview, mmap.mmap, numpy.typing.NDArray[numpy.generic]]
_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Samples = numpy.typing.NDArray[numpy.uint16]
_Bytes = numpy.typing.NDArray[numpy.uint8]

LAYOUTS: Mapping[str, tuple[int, ...]]

def unpack(
    data: _Buffer,
    layout: str,
    bits: int,
    width: int,
    height: int,
    stride: Optional[int] = None,
    offset: int = 0,
    out: Optional[_Samples] = None,
) -> _Samples: ...
def pack(
    samples: _Samples,
    layout: str,
    bits: int,
    stride: Optional[int] = None,
    out: Optional[_Bytes] = None,
) -> _Bytes: ...
def read(
    path: _Path,
    layout: Optional[str] = None,
    bits: Optional[int] = None,
    width: Optional[int] = None,
    height: Optional[int] = None,
    stride: Optional[int] = None,
    offset: int = 0,
    frames: Optional[int] = None,
) -> _Samples: ...

class FrameSequence:
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, index: SupportsIndex) -> _Samples: ...
    @overload
    def __getitem__(self, index: slice) -> _Samples: ...
    @property
    def shape(self) -> tuple[int, int, int]: ...

def open_frames(
    path: _Path,
    layout: Optional[str] = None,
    bits: Optional[int] = None,
    width: Optional[int] = None,
    height: Optional[int] = None,
    stride: Optional[int] = None,
    offset: int = 0,
    frames: Optional[int] = None,
) -> FrameSequence: ...
def write(
    path: _Path,
    samples: _Samples,
    layout: str,
    bits: int,
    stride: Optional[int] = None,
    *,
    # The files the samples were made from: the output is no more readable.
    sources: Iterable[Union[_Path, os.stat_result]] = (),
) -> None: ...
def write_dng(
    path: _Path,
    samples: _Samples,
    bits: int,
    cfa: str = "RGGB",
    black_level: Union[int, Sequence[int]] = 0,
    white_level: Optional[int] = None,
    color_matrix: Optional[Sequence[float]] = None,
    as_shot_neutral: Optional[Sequence[float]] = None,
    make: Optional[str] = None,
    model: Optional[str] = None,
    time: Optional[str] = None,
    iso: Optional[int] = None,
    exposure_time: Union[float, str, None] = None,
    f_number: Optional[float] = None,
    focal_length: Optional[float] = None,
    lens: Optional[str] = None,
    fps: Union[int, float, fractions.Fraction, str, None] = None,
    *,
    sources: Iterable[Union[_Path, os.stat_result]] = (),
    white_balance: str = "neutral",
    frame: int = 1,
) -> None: ...
