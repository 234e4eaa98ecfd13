"""Times the rawformat Python module on one thread, in pairs run in turn:

- unpack() of a 12 MP mipi 12-bit frame (4056 x 3040, the Raspberry Pi HQ
  camera's) against numpy's vectorised unpacking by the same rule, and
  against numpy.copy of as many bytes as unpack's output;
- read() of that frame from a file of its padded rows (stride 6112, as the
  camera gives them) against `cat FILE > /dev/null` and numpy.copy of as
  many bytes as read's output, and against the same file read into a buffer
  made beforehand in this process (os.readv) and the copy: the floor without
  starting a process;
- write_dng() of its samples into a new file against `cat` of the same DNG's
  bytes into a new file, in the same directory, the inputs in the page cache.

Prints each side's median and the median of the per-pair ratios of the
first's time to the second's.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_module.py [PAIRS]
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy

import rawformat

WIDTH, HEIGHT, STRIDE = 4056, 3040, 6112


def numpy_unpack_mipi12(data, width, height):
    """mipi 12-bit by numpy: per pair of samples, the high 8 bits of each a
    byte each, then both low nibbles in one byte, the first's in bits 3..0."""
    groups = data.reshape(-1, 3)
    samples = numpy.empty((groups.shape[0], 2), dtype=numpy.uint16)
    samples[:, 0] = groups[:, 0]
    samples[:, 1] = groups[:, 1]
    samples <<= 4
    samples[:, 0] |= groups[:, 2] & 0x0F
    samples[:, 1] |= groups[:, 2] >> 4
    return samples.reshape(height, width)


def seconds(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def pairs_of(pairs, first, second):
    """Times of first and second, run in turn, the order alternating."""
    times = []
    for index in range(pairs):
        if index % 2:
            b, a = seconds(second), seconds(first)
        else:
            a, b = seconds(first), seconds(second)
        times.append((a, b))
    return times


def report(title, times, first, second):
    a = statistics.median(t[0] for t in times)
    b = statistics.median(t[1] for t in times)
    ratio = statistics.median(t[0] / t[1] for t in times)
    print(f"{title}: {first} {a * 1e3:.2f} ms, {second} {b * 1e3:.2f} ms, "
          f"{first} / {second} {ratio:.3f} (median of {len(times)} pairs)")


def main():
    pairs = int(sys.argv[1]) if len(sys.argv) > 1 else 21
    print(f"load average before: {os.getloadavg()}")
    rng = numpy.random.default_rng(0)
    data = rng.integers(0, 256, WIDTH * HEIGHT * 3 // 2, dtype=numpy.uint8)
    samples = rawformat.unpack(data, "mipi", 12, WIDTH, HEIGHT)
    if not numpy.array_equal(samples, numpy_unpack_mipi12(data, WIDTH, HEIGHT)):
        sys.exit("numpy's unpacking differs from rawformat.unpack")
    out = numpy.empty_like(samples)
    as_many_bytes = numpy.zeros(samples.nbytes, dtype=numpy.uint8)

    unpack = lambda: rawformat.unpack(data, "mipi", 12, WIDTH, HEIGHT)  # noqa: E731
    report("unpack, 12 MP mipi 12-bit", pairs_of(pairs, unpack, lambda: numpy_unpack_mipi12(data, WIDTH, HEIGHT)),
           "rawformat.unpack", "numpy")
    report("unpack into out=, against a copy of its output's bytes",
           pairs_of(pairs, lambda: rawformat.unpack(data, "mipi", 12, WIDTH, HEIGHT, out=out),
                    lambda: numpy.copy(as_many_bytes)), "rawformat.unpack", "numpy.copy")
    report("unpack, new array, against a copy of its output's bytes",
           pairs_of(pairs, unpack, lambda: numpy.copy(as_many_bytes)), "rawformat.unpack", "numpy.copy")

    with tempfile.TemporaryDirectory(dir=".") as directory:
        frame = os.path.join(directory, "frame.raw")
        rows = rng.integers(0, 256, (HEIGHT, STRIDE), dtype=numpy.uint8)
        rows[:, :WIDTH * 3 // 2] = data.reshape(HEIGHT, -1)
        rows.tofile(frame)
        read = lambda: rawformat.read(frame, "mipi", 12, WIDTH, HEIGHT, STRIDE)  # noqa: E731
        if not numpy.array_equal(read(), samples):
            sys.exit("rawformat.read differs from rawformat.unpack of the same rows")
        file_bytes = bytearray(rows.nbytes)

        def cat_and_copy():
            subprocess.run(["cat", frame], stdout=subprocess.DEVNULL, check=True)
            numpy.copy(as_many_bytes)

        def read_and_copy():
            descriptor = os.open(frame, os.O_RDONLY)
            try:
                if os.readv(descriptor, [file_bytes]) != len(file_bytes):
                    sys.exit("short read")
            finally:
                os.close(descriptor)
            numpy.copy(as_many_bytes)

        report("read, padded rows from a file", pairs_of(pairs, read, cat_and_copy), "rawformat.read",
               "cat > /dev/null + numpy.copy")
        report("read, padded rows from a file", pairs_of(pairs, read, read_and_copy), "rawformat.read",
               "os.readv + numpy.copy")

        dng = os.path.join(directory, "frame.dng")
        copy = os.path.join(directory, "copy.dng")
        source = os.path.join(directory, "source.dng")
        rawformat.write_dng(source, samples, 12)
        subprocess.run(["cat", source], stdout=subprocess.DEVNULL, check=True)  # into the page cache

        def write_dng():
            if os.path.exists(dng):
                os.unlink(dng)
            rawformat.write_dng(dng, samples, 12)

        def cat():
            if os.path.exists(copy):
                os.unlink(copy)
            with open(copy, "wb") as output:
                subprocess.run(["cat", source], stdout=output, check=True)

        report(f"write_dng, {os.path.getsize(source)} bytes", pairs_of(pairs, write_dng, cat), "write_dng", "cat")
    print(f"load average after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
