"""The module in fresh interpreters: threads racing into its first calls,
and threads still in its calls while Python exits."""

import os
import signal
import subprocess
import sys
import textwrap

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
