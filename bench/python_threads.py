#!/usr/bin/python3
"""Times rawformat.unpack and rawformat.pack of eight frames, one thread
doing all eight against eight threads doing one each (started once, behind
a barrier), for a few layouts: random frames, into arrays made beforehand,
the two in turn for ROUNDS rounds. Prints the medians and their ratio, and one thread's samples per
second. Beside them, the same for hashlib.sha256 of 16 MiB and numpy.copyto
of 24 MB, which release the GIL as well: what this machine's CPUs and
memory give threads at all.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_threads.py [ROUNDS]
"""

import hashlib
import os
import statistics
import sys
import threading
import time

import numpy

import rawformat

THREADS = 8
FRAMES = [("msb16le", 12, 4480, 3348), ("msb16le", 14, 4480, 3348), ("mipi", 12, 4056, 3040), ("mipi", 14, 4056, 3040),
          ("u16le", 16, 4056, 3040)]


def seconds(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def compare(name, task, rounds, samples=0):
    def one_thread():
        for i in range(THREADS):
            task(i)

    start, done = threading.Barrier(THREADS + 1), threading.Barrier(THREADS + 1)

    def worker(i):
        for _ in range(rounds):
            start.wait()
            task(i)
            done.wait()

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()

    def eight_threads():
        start.wait()
        done.wait()

    times = [(seconds(one_thread), seconds(eight_threads)) for _ in range(rounds)]
    for thread in threads:
        thread.join()
    alone = statistics.median(one for one, _ in times)
    together = statistics.median(eight for _, eight in times)
    rate = f", one thread {THREADS * samples / alone / 1e6:.0f} Msamples/s" if samples else ""
    print(f"{name:30} one thread {alone * 1000:6.1f} ms, {THREADS} threads {together * 1000:5.1f} ms: "
          f"{alone / together:.1f}x{rate}")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 11
    print(f"{len(os.sched_getaffinity(0))} CPUs, load {os.getloadavg()[0]:.1f}, medians of {rounds} rounds")
    rng = numpy.random.default_rng(1)
    for layout, bits, width, height in FRAMES:
        samples = [rng.integers(0, 1 << bits, size=(height, width), dtype=numpy.uint16) for _ in range(THREADS)]
        packed = [rawformat.pack(s, layout, bits) for s in samples]
        outs = [numpy.ones_like(s) for s in samples]
        packed_outs = [numpy.ones_like(p) for p in packed]
        frame = f"{layout} {bits}-bit {width}x{height}"
        compare("unpack " + frame, lambda i: rawformat.unpack(packed[i], layout, bits, width, height, out=outs[i]),
                rounds, width * height)
        compare("pack " + frame, lambda i: rawformat.pack(samples[i], layout, bits, out=packed_outs[i]),
                rounds, width * height)
    data = [os.urandom(16 << 20) for _ in range(THREADS)]
    compare("hashlib.sha256 16 MiB", lambda i: hashlib.sha256(data[i]).digest(), rounds)
    sources = [numpy.ones(12_000_000, numpy.uint16) for _ in range(THREADS)]
    copies = [numpy.zeros_like(s) for s in sources]
    compare("numpy.copyto 24 MB", lambda i: numpy.copyto(copies[i], sources[i]), rounds)


if __name__ == "__main__":
    main()
