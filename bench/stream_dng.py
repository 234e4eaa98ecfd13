"""Times `rawframe dng -o DIR` of a stream of frames against `cat` of the
stream into a new file in the same directory, in pairs run in turn (the
order alternating), the outputs removed before each side, the stream in the
page cache; then the peak memory of `rawframe dng` on a long stream against
a short one of the same frames.

The streams are laid out as the Raspberry Pi HQ camera's (mipi 12-bit,
4056 x 3040, stride 6112), and for the memory also 1920 x 1080 frames: a
smooth picture with noise, each frame a little different (its rows drawn
from a pool of noisy rows and shifted), made here by the standard library
alone.

    /usr/bin/python3 bench/stream_dng.py [--pairs N] [--frames N] [--jobs J]... BUILD

BUILD is a build tree holding tools/rawframe/rawframe. Each --jobs J times
and measures `-j J` beside the default; the memory is measured with `-j 1`
too. Prints the medians and the median of the per-pair ratios, then the
peak memory (the maximum resident set, by GNU time) on 2 frames, on as many
frames as CPUs (the most written side by side by default) and on the long
stream, with the load average before, after the timing and last.
"""

import argparse
import math
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time

HQ = (4056, 3040, 6112)
FULL_HD = (1920, 1080, 2880)


def description(width, height, stride):
    return ["--layout", "mipi", "--bits", "12", "--size", f"{width}x{height}", "--stride", str(stride)]


def mipi12(samples):
    """Packs 12-bit samples two to three bytes, as MIPI CSI-2 RAW12 does."""
    out = bytearray()
    for i in range(0, len(samples), 2):
        a, b = samples[i], samples[i + 1]
        out += bytes((a >> 4, b >> 4, (b & 0x0F) << 4 | (a & 0x0F)))
    return bytes(out)


def write_stream(path, geometry, frames, seed=1):
    """`frames` frames of a smooth picture with noise: a pool of noisy rows
    at a few levels, each frame's row y taken from its level's pool and
    shifted by a few groups, different from frame to frame."""
    width, height, stride = geometry
    rng = random.Random(seed)
    levels, variants = 24, 12
    # Red and green sites on even rows, green and blue on odd (RGGB), at
    # the gains of a daylight scene.
    gains = ((0.55, 1.0), (1.0, 0.7))
    pool = []
    for parity in (0, 1):
        for level in range(levels):
            base = 256 + 2800 * level / (levels - 1)
            rows = []
            for _ in range(variants):
                samples = []
                for x in range(width):
                    smooth = base * gains[parity][x % 2] * (0.6 + 0.4 * math.sin(3.1 * x / width) ** 2)
                    value = smooth + rng.gauss(0, 2.5 + math.sqrt(smooth) * 0.5)
                    samples.append(min(4095, max(0, round(value))))
                rows.append(mipi12(samples) + bytes(stride - width * 3 // 2))
            pool.append(rows)
    with open(path, "wb") as out:
        for frame in range(frames):
            for y in range(height):
                level = min(levels - 1, int(levels * (0.5 + 0.5 * math.cos(2.7 * y / height + frame * 0.05))))
                row = pool[(y % 2) * levels + level][(y * 7 + frame * 5) % variants]
                shift = 6 * ((y + frame * 11) % 64)
                packed = width * 3 // 2
                out.write(row[shift:packed] + row[:shift] + row[packed:])


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def cat_into(source, target):
    """`cat SOURCE > TARGET` as a shell runs it, the file opened and closed
    within the time."""
    if os.path.exists(target):
        os.unlink(target)
    start = time.perf_counter()
    with open(target, "wb") as output:
        subprocess.run(["cat", source], stdout=output, check=True)
    return time.perf_counter() - start


def peak_memory(command):
    """The command's maximum resident set in MB, as GNU time tells it: the
    rusage of a child forked from this process would start from this
    process's own size."""
    measured = subprocess.run(["/usr/bin/time", "-f", "%M", *command], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, check=True)
    return int(measured.stderr.split()[-1]) / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pairs", type=int, default=41)
    parser.add_argument("--frames", type=int, default=30, help="frames of the timed 4056x3040 stream")
    parser.add_argument("--long", type=int, default=200, help="frames of the long 1920x1080 stream")
    parser.add_argument("--jobs", type=int, action="append", default=[], help="also time and measure -j JOBS")
    parser.add_argument("--scratch", default="/tmp")
    parser.add_argument("build")
    arguments = parser.parse_args()
    rawframe = os.path.join(os.path.abspath(arguments.build), "tools", "rawframe", "rawframe")
    cpus = len(os.sched_getaffinity(0))
    print(f"load average before: {os.getloadavg()}, {cpus} CPUs usable")
    with tempfile.TemporaryDirectory(prefix="perf-stream-", dir=arguments.scratch) as scratch:
        path = lambda name: os.path.join(scratch, name)  # noqa: E731
        # Of each geometry: 2 frames, as many as the CPUs (the most written
        # side by side by default) and the long stream.
        streams = {(geometry, count): path(f"{geometry[0]}-{count}.raw")
                   for geometry, long_count in ((HQ, arguments.frames), (FULL_HD, arguments.long))
                   for count in sorted({2, cpus, long_count})}
        started = time.perf_counter()
        for (geometry, count), name in streams.items():
            write_stream(name, geometry, count)
            subprocess.run(["cat", name], stdout=subprocess.DEVNULL, check=True)
        print(f"streams made in {time.perf_counter() - started:.1f} s")

        out, copy = path("out"), path("copy")
        jobs = [[]] + [["-j", str(count)] for count in arguments.jobs]

        def export(geometry, count, extra):
            return [rawframe, "dng", *extra, *description(*geometry), "-o", out, streams[geometry, count]]

        def side(extra):
            def run():
                shutil.rmtree(out, ignore_errors=True)
                return timed(export(HQ, arguments.frames, extra))
            return " ".join(extra) or "default -j", run

        timed_stream = streams[HQ, arguments.frames]
        sides = [side(extra) for extra in jobs]
        rows = []
        for index in range(arguments.pairs):
            times = {}
            order = sides if index % 2 == 0 else list(reversed(sides))
            if index % 2:
                times["cat"] = cat_into(timed_stream, copy)
            for name, run in order:
                times[name] = run()
            if not index % 2:
                times["cat"] = cat_into(timed_stream, copy)
            rows.append(times)
        os.unlink(copy)
        size = os.path.getsize(timed_stream)
        floor = statistics.median(r["cat"] for r in rows)
        print(f"rawframe dng -o DIR, {arguments.frames} frames of 4056x3040 mipi 12-bit ({size / 1e6:.0f} MB), "
              f"against cat of the stream into a new file ({len(rows)} pairs): cat median {floor * 1e3:.1f} ms")
        for name, _ in sides:
            median = statistics.median(r[name] for r in rows)
            ratios = sorted(r[name] / r["cat"] for r in rows)
            print(f"  dng {name:10} median {median * 1e3:7.1f} ms, median ratio {statistics.median(ratios):.3f} "
                  f"(quartiles {ratios[len(ratios) // 4]:.3f} to {ratios[3 * len(ratios) // 4]:.3f})")

        print(f"load average after the timing: {os.getloadavg()}")
        print("peak memory of rawframe dng (max RSS, the largest of 3 runs), and its ratio to 2 frames':")
        for extra in [["-j", "1"]] + [extra for extra in jobs if extra != ["-j", "1"]]:
            for geometry in (HQ, FULL_HD):
                counts = sorted(count for g, count in streams if g == geometry)
                peaks = {count: 0.0 for count in counts}
                for _ in range(3):
                    for count in counts:
                        shutil.rmtree(out, ignore_errors=True)
                        peaks[count] = max(peaks[count], peak_memory(export(geometry, count, extra)))
                shutil.rmtree(out, ignore_errors=True)
                told = ", ".join(f"{count} frames {peaks[count]:.1f} MB ({peaks[count] / peaks[2]:.3f})"
                                 for count in counts)
                print(f"  {' '.join(extra) or 'default -j':10} {geometry[0]}x{geometry[1]}: {told}")
    print(f"load average after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
