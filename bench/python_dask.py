"""Times rawformat.dask.convert(..., to="dng") of 48 frame files on a
LocalCluster of 4 single-threaded worker processes against `rawframe dng
-j 4` of the same files; with --stream, rawformat.dask.to_dng of
rawformat.dask.read of one stream of 30 frames against `rawframe dng -j 4`
of the stream. In pairs run in turn, the order alternating, each side into
a directory emptied before it is timed. The frames are 12 MP mipi 12-bit
(4056 x 3040, stride 6112, the Raspberry Pi HQ camera's) of random bytes,
in the page cache. Beside them, as many tasks that do nothing on the same
cluster: what Dask itself costs.

Prints each side's median and the median of the per-pair ratios.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_dask.py RAWFRAME [PAIRS] [--stream]
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import distributed
import numpy

import rawformat.dask

WORKERS = 4
WIDTH, HEIGHT, STRIDE = 4056, 3040, 6112
DESCRIPTION = dict(layout="mipi", bits=12, width=WIDTH, height=HEIGHT, stride=STRIDE)


def seconds(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def emptied(directory):
    shutil.rmtree(directory, ignore_errors=True)
    os.mkdir(directory)
    return directory


def nothing(index):
    return index


def main():
    stream = "--stream" in sys.argv
    arguments = [argument for argument in sys.argv[1:] if argument != "--stream"]
    tool = arguments[0]
    pairs = int(arguments[1]) if len(arguments) > 1 else 11
    frame_count = 30 if stream else 48
    print(f"load average before: {os.getloadavg()}")
    rng = numpy.random.default_rng(0)
    with tempfile.TemporaryDirectory(dir=".") as directory, \
            distributed.LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True,
                                     dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        frames = []
        for index in range(1 if stream else frame_count):
            frames.append(os.path.join(directory, f"frame{index:02}.raw"))
            rng.integers(0, 256, HEIGHT * STRIDE * (frame_count if stream else 1), dtype=numpy.uint8).tofile(frames[-1])
        dask_out = os.path.join(directory, "dask")
        tool_out = os.path.join(directory, "rawframe")
        # Dated alike: rawframe dates a DNG by its frame file unless told.
        command = [tool, "dng", "-j", str(WORKERS), "-o", tool_out, "--layout", "mipi", "--bits", "12",
                   "--size", f"{WIDTH}x{HEIGHT}", "--stride", str(STRIDE), "--time", "2026-12-24T17:30:00",
                   "--fps", "24", *frames]

        def convert():
            if stream:
                rawformat.dask.to_dng(rawformat.dask.read(frames[0], **DESCRIPTION), dask_out, stem="frame00",
                                      fps=24, client=client, bits=12, time="2026-12-24T17:30:00")
            else:
                rawformat.dask.convert(frames, dask_out, client, time="2026-12-24T17:30:00", fps=24, **DESCRIPTION)

        def rawframe():
            subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

        emptied(dask_out), emptied(tool_out)
        convert(), rawframe()  # the workers' imports, and the frames into the page cache
        for name in sorted(os.listdir(tool_out)):
            with open(os.path.join(tool_out, name), "rb") as ours, open(os.path.join(dask_out, name), "rb") as theirs:
                if ours.read() != theirs.read():
                    sys.exit(f"{name}: Dask's DNG differs from rawframe's")
        times = []
        for index in range(pairs):
            emptied(dask_out), emptied(tool_out)
            if index % 2:
                b, a = seconds(rawframe), seconds(convert)
            else:
                a, b = seconds(convert), seconds(rawframe)
            times.append((a, b))
        idle = [seconds(lambda: distributed.wait(client.map(nothing, range(frame_count), pure=False)))
                for _ in range(pairs)]
    a = statistics.median(t[0] for t in times)
    b = statistics.median(t[1] for t in times)
    ratio = statistics.median(t[0] / t[1] for t in times)
    side = "rawformat.dask.to_dng" if stream else "rawformat.dask.convert"
    print(f"{frame_count} frames {'of a stream ' if stream else ''}to DNG: {side} {a * 1e3:.0f} ms, rawframe dng "
          f"-j {WORKERS} {b * 1e3:.0f} ms, Dask / rawframe {ratio:.3f} (median of {pairs} pairs)")
    print(f"{frame_count} tasks doing nothing: {statistics.median(idle) * 1e3:.0f} ms (median of {pairs})")
    print(f"load average after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
