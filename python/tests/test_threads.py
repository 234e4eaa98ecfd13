"""The GIL is released while rows are unpacked, so threads scale."""

import os
import threading
import time

import numpy
import pytest

import rawformat

THREADS = 8
CPUS = len(os.sched_getaffinity(0))
SANITIZERS = os.environ.get("RAW12TO10_SANITIZE")
# CTest runs this with every row held to its portable code.
VARIANTS = os.environ.get("RAWFORMAT_VARIANTS")

pytestmark = [pytest.mark.alone,
              pytest.mark.skipif(bool(SANITIZERS), reason=f"built with -fsanitize={SANITIZERS}, whose checks the "
                                 "threads would time as much as the rows (RAW12TO10_SANITIZE)")]


def _idle_cpus(seconds=0.5):
    """The machine's CPUs that were idle over the last `seconds`, from /proc/stat."""

    def sample():
        with open("/proc/stat") as stat:
            times = [int(field) for field in stat.readline().split()[1:9]]
        return times[3] + times[4], sum(times)  # idle and iowait, all

    idle_before, all_before = sample()
    time.sleep(seconds)
    idle_after, all_after = sample()
    return os.cpu_count() * (idle_after - idle_before) / max(1, all_after - all_before)


def _seconds(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


@pytest.mark.skipif(CPUS < THREADS, reason=f"timing {THREADS} threads needs {THREADS} CPUs; this process may use {CPUS}")
@pytest.mark.skipif(VARIANTS != "portable", reason="the vector rows are bound by the memory's bandwidth, which "
                    "threads share: timing threads needs RAWFORMAT_VARIANTS=portable")
def test_eight_threads_unpack_eight_frames_four_times_faster(rng):
    # Others' work on a shared machine takes CPUs that affinity still counts.
    idle = _idle_cpus()
    if idle < THREADS:
        pytest.skip(f"other work leaves {idle:.2f} of the machine's {os.cpu_count()} CPUs idle, fewer than {THREADS}")
    # Eight 4480 x 3348 msb16le 14-bit frames, unpacked into arrays made
    # beforehand, so that the threads time the unpacking alone. Their rows,
    # held to the portable code, cost more time than memory traffic.
    width, height = 4480, 3348
    frames = [rng.integers(0, 256, size=width * height * 14 // 8, dtype=numpy.uint8) for _ in range(THREADS)]
    outs = [numpy.ones((height, width), numpy.uint16) for _ in range(THREADS)]

    def unpack(i):
        rawformat.unpack(frames[i], "msb16le", 14, width, height, out=outs[i])

    def one_thread():
        for i in range(THREADS):
            unpack(i)

    # The threads are started once and wait at a barrier, so that a round
    # times the unpacking, not the starting of threads.
    start, done = threading.Barrier(THREADS + 1), threading.Barrier(THREADS + 1)
    rounds = 9

    def worker(i):
        try:
            for _ in range(rounds):
                start.wait()
                unpack(i)
                done.wait()
        except threading.BrokenBarrierError:
            pass

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()

    def eight_threads():
        start.wait()
        done.wait()

    # The best of each, taken in turn, so that a moment of the machine's
    # other work counts less.
    try:
        times = [(_seconds(one_thread), _seconds(eight_threads)) for _ in range(rounds)]
    finally:
        # A failure leaves no thread waiting.
        start.abort()
        done.abort()
        for thread in threads:
            thread.join()
    alone = min(one for one, _ in times)
    together = min(eight for _, eight in times)
    print(f"one thread {alone * 1000:.1f} ms, {THREADS} threads {together * 1000:.1f} ms: {alone / together:.1f}x")
    # Work that began elsewhere during the rounds says nothing of the module.
    if alone / together < 4 and (idle := _idle_cpus()) < THREADS:
        pytest.skip(f"{alone / together:.1f}x while other work came to leave {idle:.2f} CPUs idle")
    assert alone / together >= 4
