"""The module in fresh interpreters: threads racing into its first calls,
threads still in its calls while Python exits, and Ctrl-C in a write that
cannot go on."""

import os
import signal
import stat
import subprocess
import sys
import textwrap
import time

import pytest


def run_python(code, tmp_path, timeout=30):
    """Runs `code` in a new interpreter from tmp_path; a hang fails the test."""
    try:
        return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=tmp_path, capture_output=True,
                              text=True, timeout=timeout, env={**os.environ, "PYTHONFAULTHANDLER": "1"})
    except subprocess.TimeoutExpired as hung:
        pytest.fail(f"hung: {hung.stderr}")


@pytest.mark.parametrize("call", ["rawformat.read('frame.raw', 'mipi', 12, 16, 2)",
                                  "rawformat.unpack(bytes(48), 'mipi', 12, 16, 2)"])
def test_threads_whose_first_calls_overlap_before_numpy_is_imported(tmp_path, call):
    (tmp_path / "frame.raw").write_bytes(bytes(48))
    code = f"""
        import concurrent.futures, sys
        import rawformat
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            shapes = list(pool.map(lambda _: {call}.shape, range(16)))
        print(shapes == [(2, 16)] * 16)
        """
    for _ in range(3):
        run = run_python(code, tmp_path)
        assert (run.returncode, run.stdout) == (0, "True\n"), run.stderr


def test_daemon_threads_in_calls_when_python_exits(tmp_path):
    code = """
        import threading
        import numpy, rawformat
        samples = numpy.arange(512 * 256, dtype=numpy.uint16).reshape(512, 256) & 4095

        def loop(index):
            while True:
                rawformat.write(f"frame{index}.raw", samples, "mipi", 12)
                rawformat.read(f"frame{index}.raw", "mipi", 12, 256, 512)

        for index in range(4):
            threading.Thread(target=loop, args=(index,), daemon=True).start()
        threading.Event().wait(0.2)
        """
    for _ in range(10):
        run = run_python(code, tmp_path)
        assert run.returncode == 0, f"{signal.Signals(-run.returncode).name if run.returncode < 0 else run.returncode}: {run.stderr}"


@pytest.mark.parametrize("write", ["open('fifo', 'wb').write(bytes(samples.nbytes))",
                                   "rawformat.write('fifo', samples, 'mipi', 12)",
                                   "rawformat.write_dng('fifo', samples, 12)"],
                         ids=["python's own write", "write", "write_dng"])
def test_ctrl_c_ends_a_write_into_a_fifo_nobody_reads(tmp_path, write):
    # Python's own file write is the model: it gets out with KeyboardInterrupt.
    os.mkfifo(tmp_path / "fifo")
    code = f"""
        import os
        import numpy, rawformat
        reader = os.open("fifo", os.O_RDONLY | os.O_NONBLOCK)  # opened, never read
        samples = numpy.zeros((1024, 1024), numpy.uint16)  # many times what a pipe holds
        print("writing", flush=True)
        try:
            {write}
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
        """
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], cwd=tmp_path, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "writing\n", child.stderr.read()
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        rest, errors = child.communicate(timeout=5)
    except subprocess.TimeoutExpired:
        pytest.fail("still writing 5 s after SIGINT")
    finally:
        child.kill()
        child.wait()
    assert (child.returncode, rest) == (0, "KeyboardInterrupt\n"), errors
    assert os.listdir(tmp_path) == ["fifo"] and stat.S_ISFIFO(os.lstat(tmp_path / "fifo").st_mode)
