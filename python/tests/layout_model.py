"""The packed layouts written from their rules in the README, with numpy's
bit arrays, independently of the codec: each sample's bits laid out as one
stream and cut into bytes."""

import numpy

# Samples per group: the fewest that fill whole bytes (whole 16-bit units for msb16le).
_GROUP = {
    "msb16le": {10: 8, 12: 4, 14: 8},
    "msb": {10: 4, 12: 2, 14: 4},
    "lsb": {10: 4, 12: 2, 14: 4},
    "mipi": {10: 4, 12: 2, 14: 4},
}

LAYOUT_BITS = {
    "msb16le": (10, 12, 14),
    "msb": (10, 12, 14),
    "lsb": (10, 12, 14),
    "mipi": (10, 12, 14),
    "u16le": (10, 12, 14, 16),
    "u16be": (10, 12, 14, 16),
}


def group_samples(layout, bits):
    return 1 if layout.startswith("u16") else _GROUP[layout][bits]


def row_bytes(layout, bits, width):
    return 2 * width if layout.startswith("u16") else width * bits // 8


def _bits_of(samples, bits, msb_first):
    """Each sample's `bits` bits, in the order given, one row of bits per row."""
    order = numpy.arange(bits - 1, -1, -1) if msb_first else numpy.arange(bits)
    stream = (samples[..., None].astype(numpy.uint32) >> order) & 1
    return stream.reshape(samples.shape[0], -1).astype(numpy.uint8)


def pack_rows(samples, layout, bits):
    """The rows of `samples` (height x width) packed without padding."""
    height, width = samples.shape
    if layout == "u16le":
        return samples.astype("<u2").view(numpy.uint8).reshape(height, 2 * width)
    if layout == "u16be":
        return samples.astype(">u2").view(numpy.uint8).reshape(height, 2 * width)
    if layout in ("msb", "msb16le"):
        stream = numpy.packbits(_bits_of(samples, bits, True), axis=1, bitorder="big")
        if layout == "msb16le":
            # The same stream in 16-bit units stored low byte first.
            stream = stream.reshape(height, -1, 2)[:, :, ::-1].reshape(height, -1)
        return stream
    if layout == "lsb":
        return numpy.packbits(_bits_of(samples, bits, False), axis=1, bitorder="little")
    # mipi: per group, each sample's high 8 bits a byte, then the low bits as an lsb stream.
    group = _GROUP["mipi"][bits]
    groups = samples.reshape(height, width // group, group).astype(numpy.uint32)
    high = (groups >> (bits - 8)).astype(numpy.uint8)
    low_bits = bits - 8
    low = groups & ((1 << low_bits) - 1)
    order = numpy.arange(low_bits)
    low_stream = ((low[..., None] >> order) & 1).reshape(height, width // group, group * low_bits)
    low_bytes = numpy.packbits(low_stream.astype(numpy.uint8), axis=2, bitorder="little")
    return numpy.concatenate([high, low_bytes], axis=2).reshape(height, -1)


def frame_bytes(samples, layout, bits, stride=None, offset=0, header=0xA5, padding=0x5A):
    """A whole frame: `offset` header bytes, then each packed row padded to `stride`."""
    rows = pack_rows(samples, layout, bits)
    stride = rows.shape[1] if stride is None else stride
    frame = numpy.full((samples.shape[0], stride), padding, numpy.uint8)
    frame[:, : rows.shape[1]] = rows
    return bytes([header]) * offset + frame.tobytes()


def random_samples(rng, height, width, bits):
    return rng.integers(0, 1 << bits, size=(height, width), dtype=numpy.uint16)
