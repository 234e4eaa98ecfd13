"""Times the paths that should run at the I/O floor against their floors, in
pairs run in turn (the order alternating), with fresh outputs in the same
directory and the inputs in the page cache:

- `rawframe dng --compress` of the large sample frame with sensor noise,
  against `cat` of the frame into a new file;
- `rawframe dng` (strips, embedded preview, EXIF) of the large sample frame;
- `rawframe dng` of a 12 MP mipi 12-bit frame (4056 x 3040, stride 6112);
- `rawframe convert --to mipi:10` of that frame;
- `rawformat.write_dng` of that frame's samples from a numpy array, against
  `cat` of the same DNG's bytes into a new file;
- `rawformat.read` of that frame, against `cat FILE > /dev/null` and a
  numpy.copy of as many bytes as read's output;

The Dask path, 48 frames on a cluster against `rawframe dng
-j 4`, is bench/python_dask.py's.

Each build is a build tree, holding tools/rawframe/rawframe and
python/rawformat. With two builds each pair times both, in turn,
beside the floor, so that one run gives the before and after. The Python
rows run in one child process per build, driven line by line, so that each
build imports its own module. Prints the medians and the median of the
per-pair ratios to the floor, with the load average first and last.

    /usr/bin/python3 bench/io_floor.py [--pairs N] BUILD [EARLIER]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy

WIDTH, HEIGHT, STRIDE = 4056, 3040, 6112
TWELVE_MP = ["--layout", "mipi", "--bits", "12", "--size", f"{WIDTH}x{HEIGHT}", "--stride", str(STRIDE)]

# Run in each build's child: reads "name" lines, answers the seconds taken.
CHILD = r"""
import os, sys, time, json
import numpy, rawformat
frame, dng_out, samples_file = sys.argv[1:4]
samples = numpy.load(samples_file)
def write_dng():
    if os.path.exists(dng_out):
        os.unlink(dng_out)
    rawformat.write_dng(dng_out, samples, 12)
def read():
    rawformat.read(frame, "mipi", 12, 4056, 3040, stride=6112)
for line in sys.stdin:
    call = {"write_dng": write_dng, "read": read}[json.loads(line)[0]]
    start = time.perf_counter()
    call()
    print(time.perf_counter() - start, flush=True)
"""


class Build:
    def __init__(self, root, scratch, name, samples_file):
        self.root = os.path.abspath(root)
        self.name = name
        self.rawframe = os.path.join(self.root, "tools", "rawframe", "rawframe")
        self.out = os.path.join(scratch, f"out-{name}")
        os.mkdir(self.out)
        env = dict(os.environ, PYTHONPATH=os.path.join(self.root, "python"))
        self.child = subprocess.Popen(
            [sys.executable, "-c", CHILD, os.path.join(scratch, "mp12.raw"), os.path.join(self.out, "py.dng"),
             samples_file], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

    def ask(self, *request):
        self.child.stdin.write(json.dumps(request) + "\n")
        self.child.stdin.flush()
        return float(self.child.stdout.readline())

    def close(self):
        self.child.stdin.close()
        self.child.wait()


def seconds(command, stdout=None):
    start = time.perf_counter()
    subprocess.run(command, stdout=stdout, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def fresh(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
        os.mkdir(path)
    elif os.path.exists(path):
        os.unlink(path)


def cat_into(source, target):
    """`cat SOURCE > TARGET` as a shell runs it: the output opened and, what
    can start its writeback on ext4, closed within the time."""
    fresh(target)
    start = time.perf_counter()
    with open(target, "wb") as output:
        subprocess.run(["cat", source], stdout=output, check=True)
    return time.perf_counter() - start


def time_row(pairs, floor, sides):
    """Per pair: [floor, side...], the sides in turn, the floor first or last."""
    rows = []
    for index in range(pairs):
        order = sides if index % 2 == 0 else list(reversed(sides))
        times = {}
        if index % 2:
            times["floor"] = floor()
        for name, call in order:
            times[name] = call()
        if not index % 2:
            times["floor"] = floor()
        rows.append(times)
    return rows


def report(title, rows, names):
    floor = statistics.median(r["floor"] for r in rows)
    print(f"{title} ({len(rows)} pairs), floor median {floor * 1e3:.2f} ms")
    for name in names:
        ratio = statistics.median(r[name] / r["floor"] for r in rows)
        median = statistics.median(r[name] for r in rows)
        print(f"  {name:8} median {median * 1e3:8.2f} ms, ratio to the floor {ratio:.3f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pairs", type=int, default=21)
    parser.add_argument("builds", nargs="+")
    arguments = parser.parse_args()
    print(f"load average before: {os.getloadavg()}, {len(os.sched_getaffinity(0))} CPUs usable")
    with tempfile.TemporaryDirectory(dir=".") as scratch:
        maker = os.path.join(arguments.builds[0], "tools", "sample_frame", "make_sample_frame")
        path = lambda name: os.path.join(scratch, name)  # noqa: E731
        subprocess.run([maker, path("large.raw"), "large"], check=True)
        subprocess.run([maker, path("noisy.raw"), "large", "RGGB", "noise"], check=True)
        rng = numpy.random.default_rng(0)
        rng.integers(0, 256, STRIDE * HEIGHT, dtype=numpy.uint8).tofile(path("mp12.raw"))
        groups = numpy.fromfile(path("mp12.raw"), dtype=numpy.uint8).reshape(HEIGHT, STRIDE)[:, :WIDTH * 3 // 2]
        groups = groups.reshape(HEIGHT, WIDTH // 2, 3).astype(numpy.uint16)
        samples = numpy.empty((HEIGHT, WIDTH // 2, 2), dtype=numpy.uint16)
        samples[..., 0] = groups[..., 0] << 4 | groups[..., 2] & 0x0F
        samples[..., 1] = groups[..., 1] << 4 | groups[..., 2] >> 4
        numpy.save(path("samples.npy"), samples.reshape(HEIGHT, WIDTH))
        builds = [Build(root, scratch, name, path("samples.npy"))
                  for root, name in zip(arguments.builds, ["new", "earlier"])]
        for name in ("large.raw", "noisy.raw", "mp12.raw"):
            subprocess.run(["cat", path(name)], stdout=subprocess.DEVNULL, check=True)
        copy = path("copy")
        names = [b.name for b in builds]

        def tool_row(title, frame, arguments_of, floor_source=None):
            def side(build):
                def run():
                    fresh(build.out)
                    return seconds([build.rawframe, *arguments_of(build), path(frame)])
                return build.name, run
            rows = time_row(arguments.pairs, lambda: cat_into(path(floor_source or frame), copy),
                            [side(b) for b in builds])
            report(title, rows, names)

        tool_row("rawframe dng --compress, noisy large frame, against cat of the frame", "noisy.raw",
                 lambda b: ["dng", "--compress", "-o", b.out])
        tool_row("rawframe dng, large frame, against cat of the frame", "large.raw",
                 lambda b: ["dng", "-o", b.out])
        tool_row("rawframe dng, 12 MP mipi 12-bit stride 6112, against cat of the frame", "mp12.raw",
                 lambda b: ["dng", *TWELVE_MP, "-o", b.out])
        tool_row("rawframe convert --to mipi:10, 12 MP frame, against cat of the frame", "mp12.raw",
                 lambda b: ["convert", "--to", "mipi:10", *TWELVE_MP, "-o", b.out])

        subprocess.run([builds[0].rawframe, "dng", *TWELVE_MP, "-o", scratch, path("mp12.raw")], check=True)
        dng = path("mp12.dng")
        rows = time_row(arguments.pairs, lambda: cat_into(dng, copy),
                        [(b.name, lambda b=b: b.ask("write_dng")) for b in builds])
        report("rawformat.write_dng, 12 MP frame from numpy, against cat of the DNG", rows, names)

        as_many_bytes = numpy.zeros(WIDTH * HEIGHT * 2, dtype=numpy.uint8)

        def read_floor():
            took = seconds(["cat", path("mp12.raw")], stdout=subprocess.DEVNULL)
            start = time.perf_counter()
            numpy.copy(as_many_bytes)
            return took + time.perf_counter() - start
        rows = time_row(arguments.pairs, read_floor, [(b.name, lambda b=b: b.ask("read")) for b in builds])
        report("rawformat.read, 12 MP frame, against cat > /dev/null and numpy.copy of the output", rows, names)

        for build in builds:
            build.close()
    print(f"load average after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
