"""rawformat.dask.convert on a LocalCluster of worker processes, its outputs
compared byte for byte with the built rawframe's of the same inputs."""

import logging
import os
import pickle
import re
import shutil
import signal
import stat
import subprocess
import threading
import time

import numpy
import pytest

distributed = pytest.importorskip("distributed")
import dask  # noqa: E402  (after the skip: distributed brings it)

import rawformat.dask  # noqa: E402
from layout_model import frame_bytes  # noqa: E402

# Small frames, described: u16le 12-bit behind a header, rows padded.
WIDTH, HEIGHT, OFFSET, STRIDE = 64, 16, 4, 64 * 2 + 8
DESCRIPTION = dict(layout="u16le", bits=12, width=WIDTH, height=HEIGHT, stride=STRIDE, offset=OFFSET)
DESCRIPTION_ARGS = ["--layout", "u16le", "--bits", "12", "--size", f"{WIDTH}x{HEIGHT}", "--stride", str(STRIDE),
                    "--offset", str(OFFSET)]

# Generous for a loaded 2-CPU machine: none of these is a timing test.
TIMEOUTS = {"distributed.comm.timeouts.connect": "120s", "distributed.comm.timeouts.tcp": "120s",
            "distributed.scheduler.worker-ttl": "600s"}


def start_cluster():
    return distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=":0",
                                    silence_logs=logging.CRITICAL)


@pytest.fixture(scope="module")
def client():
    with dask.config.set(TIMEOUTS), start_cluster() as cluster, distributed.Client(cluster, timeout=120) as client:
        yield client


def write_frame(path, samples):
    """A u16le frame as DESCRIPTION tells it, header and padding filled with
    bytes that no sample may take for its own."""
    rows = numpy.full((HEIGHT, STRIDE), 0xA5, dtype=numpy.uint8)
    rows[:, :WIDTH * 2] = samples.astype("<u2").view(numpy.uint8).reshape(HEIGHT, WIDTH * 2)
    with open(path, "wb") as file:
        file.write(b"\x5a" * OFFSET + rows.tobytes())


def make_frames(directory, names, rng):
    directory.mkdir(exist_ok=True)
    paths = [str(directory / name) for name in names]
    for path in paths:
        write_frame(path, rng.integers(0, 4096, (HEIGHT, WIDTH), dtype=numpy.uint16))
    return paths


def rawframe_outputs(tool, arguments, inputs, directory):
    """rawframe's outputs of `inputs`: {name: bytes}."""
    directory.mkdir()
    run = subprocess.run([tool, *arguments, "-o", str(directory), *inputs], capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stderr
    return {entry.name: entry.read_bytes() for entry in directory.iterdir()}


def files_in(directory):
    return {entry.name: entry.read_bytes() for entry in directory.iterdir()}


# Names whose extension rawframe's naming decides: more dots, a hidden name,
# none, a trailing dot, two dots in a row; and what rawframe keeps of them.
ODD_NAMES = ["shot.1.raw", ".hidden", "plain", "dot.", "two..dots"]
ODD_STEMS = ["shot.1", ".hidden", "plain", "dot", "two."]

CONVERSIONS = [
    pytest.param("dng", {}, ["dng"], ".dng", id="dng"),
    pytest.param("dng", dict(cfa="GBRG", black_level=[64, 64, 65, 66], white_level=4000,
                             color_matrix=[[0.9, -0.2, -0.1], [-0.4, 1.3, 0.1], [-0.1, 0.2, 0.6]],
                             as_shot_neutral=(0.5, 1, 0.75), make="Acme", model="One"),
                 ["dng", "--cfa", "GBRG", "--black", "64,64,65,66", "--white", "4000", "--color-matrix",
                  "0.9,-0.2,-0.1,-0.4,1.3,0.1,-0.1,0.2,0.6", "--neutral", "0.5,1,0.75", "--make", "Acme",
                  "--model", "One"], ".dng", id="dng-camera"),
    pytest.param("msb16le:10", {}, ["convert", "--to", "msb16le:10"], ".crw", id="crw"),
    pytest.param("mipi:10", {}, ["convert", "--to", "mipi:10"], ".raw", id="fewer-bits"),
    pytest.param("u16be:16", {}, ["convert", "--to", "u16be:16"], ".raw", id="more-bits"),
    pytest.param("lsb", {}, ["convert", "--to", "lsb"], ".raw", id="input-bits"),
]


@pytest.mark.parametrize("to, camera, arguments, extension", CONVERSIONS)
def test_outputs_are_rawframes(tmp_path, rng, rawframe_tool, client, to, camera, arguments, extension):
    inputs = make_frames(tmp_path / "in", ODD_NAMES, rng)
    expected = rawframe_outputs(rawframe_tool, arguments + DESCRIPTION_ARGS, inputs, tmp_path / "rawframe")
    out = tmp_path / "out"
    out.mkdir()

    outputs = rawformat.dask.convert(inputs, out, client, to=to, **DESCRIPTION, **camera)

    assert outputs == [str(out / (stem + extension)) for stem in ODD_STEMS]
    assert files_in(out) == expected


@pytest.mark.parametrize("to, arguments", [("dng", ["dng"]), ("msb16le", ["convert", "--to", "msb16le"]),
                                           ("mipi", ["convert", "--to", "mipi"])])
def test_a_frame_known_by_size(tmp_path, rng, rawframe_tool, client, to, arguments):
    # The 10-bit 3720 x 2772 frame: its size alone tells its depth, and so
    # whether msb16le makes a .crw.
    (tmp_path / "in").mkdir()
    frame = tmp_path / "in" / "known.frame"
    frame.write_bytes(rng.integers(0, 256, 12889800, dtype=numpy.uint8).tobytes())
    expected = rawframe_outputs(rawframe_tool, arguments, [str(frame)], tmp_path / "rawframe")
    out = tmp_path / "out"
    out.mkdir()

    assert rawformat.dask.convert([frame], out, client, to=to) == [str(out / next(iter(expected)))]
    assert files_in(out) == expected


def test_existing_outputs_are_kept_unless_forced(tmp_path, rng, rawframe_tool, client):
    inputs = make_frames(tmp_path / "in", ["a.raw", "b.raw", "c.raw"], rng)
    expected = rawframe_outputs(rawframe_tool, ["dng"] + DESCRIPTION_ARGS, inputs, tmp_path / "rawframe")
    out = tmp_path / "out"
    out.mkdir()
    (out / "b.dng").write_bytes(b"earlier")

    with pytest.raises(rawformat.dask.FramesFailed) as failed:
        rawformat.dask.convert(inputs, out, client, **DESCRIPTION)
    [kept] = failed.value.exceptions
    assert isinstance(kept, FileExistsError) and kept.filename == str(out / "b.dng")
    assert failed.value.outputs == [str(out / "a.dng"), None, str(out / "c.dng")]
    assert files_in(out) == {**expected, "b.dng": b"earlier"}

    rawformat.dask.convert(inputs, out, client, force=True, **DESCRIPTION)
    assert files_in(out) == expected


def test_a_bad_frame_fails_alone(tmp_path, rng, rawframe_tool, client):
    inputs = make_frames(tmp_path / "in", ["good1.raw", "short.raw", "above.raw", "good2.raw"], rng)
    with open(inputs[1], "r+b") as short:
        short.truncate(OFFSET + STRIDE * HEIGHT - 1)
    write_frame(inputs[2], numpy.full((HEIGHT, WIDTH), 4096, dtype=numpy.uint16))
    missing = str(tmp_path / "in" / "missing.raw")
    good = [inputs[0], inputs[3]]
    expected = rawframe_outputs(rawframe_tool, ["dng"] + DESCRIPTION_ARGS, good, tmp_path / "rawframe")
    out = tmp_path / "out"
    out.mkdir()

    with pytest.raises(rawformat.dask.FramesFailed) as failed:
        rawformat.dask.convert(inputs[:3] + [missing, inputs[3]], out, client, **DESCRIPTION)
    assert [type(error) for error in failed.value.exceptions] == [ValueError, ValueError, FileNotFoundError]
    assert "size does not match" in str(failed.value.exceptions[0])
    assert failed.value.exceptions[2].filename == missing
    assert [f"frame {path}" in error.__notes__ for path, error in
            zip([inputs[1], inputs[2], missing], failed.value.exceptions)] == [True] * 3
    assert failed.value.outputs == [str(out / "good1.dng"), None, None, None, str(out / "good2.dng")]
    assert files_in(out) == expected


def _set_time_zone(zone):
    if zone is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = zone
    time.tzset()


# Modification times that rawframe dng dates oddly: an offset in seconds
# (Monrovia's until 1972), one beyond 14:00, which it leaves out, and a time
# a tenth of a microsecond before a whole second, which it keeps.
@pytest.mark.parametrize("zone, mtime_ns", [
    ("Africa/Monrovia", -300_000_000 * 10**9),
    ("<-15>+15", 1_766_000_000 * 10**9),
    ("UTC", 1_766_000_000 * 10**9 + 999_999_900),
])
def test_dated_as_rawframe_dates_them(tmp_path, rng, rawframe_tool, client, zone, mtime_ns):
    inputs = make_frames(tmp_path / "in", ["a.raw"], rng)
    os.utime(inputs[0], ns=(mtime_ns, mtime_ns))
    (tmp_path / "rawframe").mkdir()
    run = subprocess.run([rawframe_tool, "dng", *DESCRIPTION_ARGS, "-o", str(tmp_path / "rawframe"), *inputs],
                         capture_output=True, text=True, timeout=300, env={**os.environ, "TZ": zone})
    assert run.returncode == 0, run.stderr
    out = tmp_path / "out"
    out.mkdir()
    zone_before = os.environ.get("TZ")
    client.run(_set_time_zone, zone)
    try:
        rawformat.dask.convert(inputs, out, client, **DESCRIPTION)
    finally:
        client.run(_set_time_zone, zone_before)
    assert files_in(out) == files_in(tmp_path / "rawframe")


class LeavesFiles(distributed.WorkerPlugin):
    """Puts `files` ({name: content}) into `directory` as a task starts, as a
    worker lost mid-write leaves its temporary file behind."""

    def __init__(self, directory, files):
        self.directory, self.files = directory, files

    def transition(self, key, start, finish, **kwargs):
        if finish == "executing":
            for name, content in self.files.items():
                (self.directory / name).write_bytes(content)


def convert_leaving(client, files, inputs, out):
    client.register_worker_plugin(LeavesFiles(out, files), name="leaves-files")
    try:
        return rawformat.dask.convert(inputs, out, client, **DESCRIPTION)
    finally:
        client.unregister_worker_plugin("leaves-files")


def test_a_lost_workers_temporary_files_are_removed(tmp_path, rng, client):
    inputs = make_frames(tmp_path / "in", ["a.raw"], rng)
    out = tmp_path / "out"
    out.mkdir()
    # The user's own files, some at names a temporary file could have.
    others = {".a.dng.notes": b"1", ".a.dng.Ab3dE9x": b"2", ".b.dng.Ab3dE9": b"3", ".a.dng": b"4",
              ".a.dng.backup": b"5", ".a.dng.Ab3dE8": b"6"}
    for name, content in others.items():
        (out / name).write_bytes(content)

    convert_leaving(client, {".a.dng.Ab3dE9": b"lost"}, inputs, out)

    assert set(files_in(out)) == {"a.dng", *others}
    assert {name: files_in(out)[name] for name in others} == others


def test_only_its_own_regular_temporaries_are_removed(tmp_path, rng, client):
    # Whoever else may write the output directory may put anything at a
    # temporary's name: a directory once made convert fail after every frame.
    inputs = make_frames(tmp_path / "in", ["a.raw"], rng)
    out = tmp_path / "out"
    out.mkdir()
    victim = tmp_path / "victim"
    victim.write_bytes(b"kept")
    (out / ".a.dng.Dir001").mkdir()
    (out / ".a.dng.Dir001" / "inside").write_bytes(b"kept")
    (out / ".a.dng.Lnk001").symlink_to(victim)
    (out / ".a.dng.Lnk002").symlink_to(tmp_path / "missing")
    os.mkfifo(out / ".a.dng.Fifo01")
    left = {".a.dng.Dir001", ".a.dng.Lnk001", ".a.dng.Lnk002", ".a.dng.Fifo01"}
    if os.geteuid() == 0:
        (out / ".a.dng.Other1").write_bytes(b"theirs")
        os.chown(out / ".a.dng.Other1", 65534, 65534)
        left.add(".a.dng.Other1")

    assert convert_leaving(client, {".a.dng.Lost01": b"lost"}, inputs, out) == [str(out / "a.dng")]

    assert set(os.listdir(out)) == {"a.dng", *left}
    assert (out / ".a.dng.Dir001" / "inside").read_bytes() == b"kept" and victim.read_bytes() == b"kept"


@pytest.mark.parametrize("to, extension", [("dng", ".dng"), ("mipi:10", ".raw")])
def test_outputs_are_no_more_readable_than_their_frames(tmp_path, rng, client, to, extension):
    inputs = make_frames(tmp_path / "in", ["new.raw", "earlier.raw"], rng)
    for path in inputs:
        os.chmod(path, 0o600)
    out = tmp_path / "out"
    out.mkdir()
    (out / f"earlier{extension}").write_bytes(b"earlier")
    (out / f"earlier{extension}").chmod(0o644)

    outputs = rawformat.dask.convert(inputs, out, client, to=to, force=True, **DESCRIPTION)

    assert [stat.S_IMODE(os.stat(output).st_mode) for output in outputs] == [0o600, 0o600]


def test_notes_show_paths_escaped(tmp_path, client):
    # Missing frames whose names would drive a terminal, and how rawframe's
    # messages show them: C0, C1 and DEL escaped, a stray byte as \xHH, a
    # backslash doubled, printable UTF-8 as it is.
    names = {
        "a\x1b[2J\n.raw": "a\\x1B[2J\\n.raw",
        "b\x1b]0;title\x07\r\t.raw": "b\\x1B]0;title\\x07\\r\\t.raw",
        "c\u0085\x7f\u00e9.raw": "c\\xC2\\x85\\x7F\u00e9.raw",
        os.fsdecode(b"d\xff\xc0\xaf.raw"): "d\\xFF\\xC0\\xAF.raw",
        "e\\f.raw": "e\\\\f.raw",
    }
    out = tmp_path / "out"
    out.mkdir()
    paths = [tmp_path / name for name in names]

    with pytest.raises(rawformat.dask.FramesFailed) as failed:
        rawformat.dask.convert(paths, out, client, **DESCRIPTION)

    assert [error.__notes__ for error in failed.value.exceptions] == [[f"frame {tmp_path}/{shown}"]
                                                                      for shown in names.values()]


@pytest.mark.parametrize("paths, to, options, error", [
    (["in/a.raw"], "bogus", {}, ValueError),
    (["in/a.raw"], "mipi:16", {}, ValueError),
    (["in/a.raw"], "mipi:x", {}, ValueError),
    (["in/a.raw"], 10, {}, TypeError),
    (["in/a.raw"], "mipi", dict(cfa="RGGB"), TypeError),
    (["in/a.raw"], "dng", dict(colour="red"), TypeError),
    (["in/a.raw", "in2/a.raw"], "dng", {}, ValueError),
    (["in/a.raw", "in/a.raw"], "dng", {}, ValueError),
    (["out/x.dng"], "dng", {}, ValueError),
    (["in/x.dng"], "dng", {}, ValueError),
    (["in/a.raw"], "dng", dict(output_dir="missing"), FileNotFoundError),
    (["in/a.raw"], "dng", dict(output_dir="in/a.raw"), NotADirectoryError),
    # A description is whole and of integers, as read() takes it.
    (["in/a.raw"], "mipi:10", dict(bits=12), ValueError),
    (["in/a.raw"], "mipi:10", dict(layout="mipi"), ValueError),
    (["in/a.raw"], "mipi:10", dict(offset=4), ValueError),
    (["in/a.raw"], "dng", dict(layout="u16le", bits="12", width=WIDTH, height=HEIGHT), TypeError),
    (["in/a.raw"], "dng", dict(layout="u16le", bits=12.0, width=WIDTH, height=HEIGHT), TypeError),
    (["in/a.raw"], "dng", dict(layout="u16le", bits=-1, width=WIDTH, height=HEIGHT), ValueError),
    (["in/a.raw"], "u16le", dict(layout="u16le", bits=2**40, width=WIDTH, height=HEIGHT), ValueError),
])
def test_refused_before_any_task(tmp_path, rng, client, paths, to, options, error):
    make_frames(tmp_path / "in", ["a.raw"], rng)
    make_frames(tmp_path / "in2", ["a.raw"], rng)
    out = tmp_path / "out"
    out.mkdir()
    (out / "x.dng").write_bytes(b"x")
    os.link(out / "x.dng", tmp_path / "in" / "x.dng")  # the output under another name
    output_dir = tmp_path / options.pop("output_dir", "out")

    with pytest.raises(error):
        rawformat.dask.convert([tmp_path / path for path in paths], output_dir, client, to=to, **options)
    assert files_in(out) == {"x.dng": b"x"}


@pytest.mark.parametrize("paths, to, command", [
    (["in/a.raw", "in2/a.raw", "in/x.dng"], "dng", ["dng"]),
    (["in/a.raw", "out/a.raw", "in2/a.raw"], "u16le", ["convert", "--to", "u16le"]),
])
def test_collisions_are_told_as_rawframe_tells_them(tmp_path, rng, client, rawframe_tool, paths, to, command):
    make_frames(tmp_path / "in", ["a.raw"], rng)
    make_frames(tmp_path / "in2", ["a.raw"], rng)
    out = tmp_path / "out"
    make_frames(out, ["a.raw"], rng)
    (out / "x.dng").write_bytes(b"x")
    os.link(out / "x.dng", tmp_path / "in" / "x.dng")  # the output under another name
    inputs = [str(tmp_path / path) for path in paths]
    told = subprocess.run([rawframe_tool, *command, *DESCRIPTION_ARGS, "-o", str(out), *inputs], capture_output=True,
                          text=True, timeout=300)
    assert told.returncode == 2, told.stderr

    with pytest.raises(ValueError) as refused:
        rawformat.dask.convert(inputs, str(out), client, to=to, **DESCRIPTION)
    prefix = f"rawframe {command[0]}: "
    assert str(refused.value) == "; ".join(line.removeprefix(prefix) for line in told.stderr.splitlines())


@pytest.mark.parametrize("to, extension", [("dng", ".dng"), ("mipi:10", ".raw")])
def test_a_link_to_nothing_onto_another_output_is_a_collision(tmp_path, rng, client, to, extension):
    inputs = make_frames(tmp_path / "s1", ["a.raw"], rng) + make_frames(tmp_path / "s2", ["b.raw"], rng)
    out = tmp_path / "out"
    out.mkdir()
    os.symlink("b" + extension, out / ("a" + extension))  # writing a's output would make b's

    with pytest.raises(ValueError, match=f"would both be written to {out}/"):
        rawformat.dask.convert(inputs, out, client, to=to, force=True, **DESCRIPTION)
    assert os.listdir(out) == ["a" + extension]
    assert os.path.islink(out / ("a" + extension))


class SlowTasks(distributed.WorkerPlugin):
    """Each task waits before it starts and before it reports, so that a
    worker is killed with frames in hand, some written and unreported."""

    def transition(self, key, start, finish, **kwargs):
        if "executing" in (start, finish):
            time.sleep(0.1)


def kill_a_worker_mid_run(write, out):
    """write(client)'s result on a cluster of its own, one of whose workers
    is killed once 3 outputs are in `out`, and how many files were there
    then."""
    with dask.config.set(TIMEOUTS), start_cluster() as cluster, distributed.Client(cluster, timeout=120) as client:
        client.register_worker_plugin(SlowTasks(), name="slow-tasks")
        pids = client.run(os.getpid)
        result = {}

        def run():
            try:
                result["outputs"] = write(client)
            except Exception as error:
                result["error"] = error

        writing = threading.Thread(target=run)
        writing.start()
        deadline = time.monotonic() + 300
        while len([name for name in os.listdir(out) if not name.startswith(".")]) < 3:
            assert time.monotonic() < deadline
            time.sleep(0.01)
        busy = [address for address, keys in client.processing().items() if keys]
        written_before_the_kill = len(os.listdir(out))
        os.kill(pids[busy[0]], signal.SIGKILL)
        writing.join(timeout=300)
        assert not writing.is_alive()
    return result, written_before_the_kill


def test_a_worker_killed_mid_run(tmp_path, rng, rawframe_tool):
    names = [f"frame{index:02}.raw" for index in range(24)]
    inputs = make_frames(tmp_path / "in", names, rng)
    expected = rawframe_outputs(rawframe_tool, ["dng"] + DESCRIPTION_ARGS, inputs, tmp_path / "rawframe")
    out = tmp_path / "out"
    out.mkdir()

    result, written_before_the_kill = kill_a_worker_mid_run(
        lambda client: rawformat.dask.convert(inputs, out, client, **DESCRIPTION), out)

    assert written_before_the_kill < len(inputs)
    assert result == {"outputs": [str(out / name.replace(".raw", ".dng")) for name in names]}
    assert files_in(out) == expected


def _status_bytes(field):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith(field + ":"))


def _resident_bytes_from_now():
    """The resident memory now, its peak reset to it: the peak of a task run
    before does not count."""
    with open("/proc/self/clear_refs", "w") as clear_refs:
        clear_refs.write("5")
    return _status_bytes("VmRSS")


def _peak_resident_bytes():
    return _status_bytes("VmHWM")


def test_a_frame_is_streamed_from_its_file_not_held(tmp_path, rng, rawframe_tool, client):
    # A task holding the frame's samples would peak at least their size
    # above where its worker stood; a stream holds a few bands of rows.
    width, height, stride = 2048, 16384, 3104
    frame = tmp_path / "in" / "tall.raw"
    frame.parent.mkdir()
    rng.integers(0, 256, height * stride, dtype=numpy.uint8).tofile(frame)
    arguments = ["dng", "--layout", "mipi", "--bits", "12", "--size", f"{width}x{height}", "--stride", str(stride)]
    expected = rawframe_outputs(rawframe_tool, arguments, [str(frame)], tmp_path / "rawframe")
    out = tmp_path / "out"
    out.mkdir()

    before = client.run(_resident_bytes_from_now)
    rawformat.dask.convert([frame], out, client, layout="mipi", bits=12, width=width, height=height, stride=stride)
    after = client.run(_peak_resident_bytes)

    assert files_in(out) == expected
    # AddressSanitizer keeps freed memory aside, so its workers' peak tells nothing.
    if "address" not in os.environ.get("RAW12TO10_SANITIZE", ""):
        assert max(after[worker] - before[worker] for worker in before) < width * height * 2 // 2


SIDECAR = "cfa = BGGR\nblack = 64\ntime = 2026-12-24T17:30:00+01:00\niso = 400\nexposure = 1/250\n"


@pytest.mark.parametrize("camera, arguments", [({}, []), (dict(black_level=60, iso=800), ["--black", "60", "--iso", "800"])])
def test_sidecars_are_taken_as_rawframe_dng_takes_them(tmp_path, rng, rawframe_tool, client, camera, arguments):
    inputs = make_frames(tmp_path / "in", ["a.raw", "b.raw"], rng)
    (tmp_path / "in" / "a.raw.profile").write_text(SIDECAR)
    expected = rawframe_outputs(rawframe_tool, ["dng", *arguments] + DESCRIPTION_ARGS, inputs, tmp_path / "rawframe")
    out = tmp_path / "out"
    out.mkdir()

    rawformat.dask.convert(inputs, out, client, **DESCRIPTION, **camera)

    assert files_in(out) == expected


def test_a_bad_sidecar_fails_its_frame(tmp_path, rng, client):
    inputs = make_frames(tmp_path / "in", ["a.raw", "b.raw"], rng)
    (tmp_path / "in" / "a.raw.profile").write_text("cfa = BGGR\nblack 64\n")
    out = tmp_path / "out"
    out.mkdir()

    with pytest.raises(rawformat.dask.FramesFailed) as failed:
        rawformat.dask.convert(inputs, out, client, **DESCRIPTION)
    [error] = failed.value.exceptions
    assert isinstance(error, ValueError) and "a.raw.profile:2" in str(error)
    assert failed.value.outputs == [None, str(out / "b.dng")]


class RemovesDirectory(distributed.WorkerPlugin):
    """Removes `directory` as the task of key `ending` starts, once `written` is."""

    def __init__(self, directory, ending, written):
        self.directory, self.ending, self.written = directory, ending, written

    def transition(self, key, start, finish, **kwargs):
        if finish == "executing" and str(key).endswith(self.ending):
            deadline = time.monotonic() + 120
            while not self.written.exists() and time.monotonic() < deadline:
                time.sleep(0.01)
            shutil.rmtree(self.directory)


def test_an_output_directory_gone_mid_run_fails_the_frames_left(tmp_path, rng, client):
    inputs = make_frames(tmp_path / "in", ["a.raw", "b.raw"], rng)
    out = tmp_path / "out"
    out.mkdir()
    client.register_worker_plugin(RemovesDirectory(out, "-1", out / "a.dng"), name="removes-directory")
    try:
        with pytest.raises(rawformat.dask.FramesFailed) as failed:
            rawformat.dask.convert(inputs, out, client, **DESCRIPTION)
    finally:
        client.unregister_worker_plugin("removes-directory")
    [error] = failed.value.exceptions
    assert isinstance(error, FileNotFoundError) and f"frame {inputs[1]}" in error.__notes__
    assert failed.value.outputs == [str(out / "a.dng"), None]


# A stream of frames as DESCRIPTION tells each, back to back after one header.
def make_stream(path, count, rng):
    frames = rng.integers(0, 4096, (count, HEIGHT, WIDTH), dtype=numpy.uint16)
    rows = numpy.full((count, HEIGHT, STRIDE), 0xA5, dtype=numpy.uint8)
    rows[:, :, :WIDTH * 2] = frames.astype("<u2").view(numpy.uint8).reshape(count, HEIGHT, WIDTH * 2)
    path.parent.mkdir(exist_ok=True)
    path.write_bytes(b"\x5a" * OFFSET + rows.tobytes())
    return frames


def test_a_stream_as_a_lazy_array(tmp_path, rng, client):
    frames = make_stream(tmp_path / "clip.raw", 30, rng)
    array = rawformat.dask.read(tmp_path / "clip.raw", **DESCRIPTION)

    assert array.shape == frames.shape and array.dtype == numpy.uint16
    assert array.chunks[0] == (1,) * 30 and array.chunksize == (1, HEIGHT, WIDTH)
    # The graph holds where each frame is, never its samples.
    assert len(pickle.dumps(dict(array.__dask_graph__()))) < frames[0].nbytes
    numpy.testing.assert_array_equal(client.compute(array).result(), frames)
    numpy.testing.assert_array_equal(client.compute(array[::7, 3:9]).result(), frames[::7, 3:9])


def test_a_streams_bad_frame_fails_its_chunk(tmp_path, rng, client):
    make_stream(tmp_path / "clip.raw", 3, rng)
    with open(tmp_path / "clip.raw", "r+b") as file:
        file.seek(OFFSET + STRIDE * HEIGHT * 2 + 1)
        file.write(b"\xff")
    array = rawformat.dask.read(tmp_path / "clip.raw", **DESCRIPTION)
    client.compute(array[:2]).result()
    with pytest.raises(ValueError, match="^frame 3: a sample above 4095, the largest 12-bit one, at row 0, column 0$"):
        client.compute(array).result()


STREAM_DNG = dict(time="2026-12-24T17:30:00+01:00", cfa="GRBG", black_level=64)
STREAM_DNG_ARGS = ["--time", "2026-12-24T17:30:00+01:00", "--cfa", "GRBG", "--black", "64"]


# An array straight from read() is written from its file; any other from its
# chunks, one persisted among them, whose chunks are read() tasks' results.
HELD = {"streamed": lambda array: array, "held": lambda array: array.map_blocks(numpy.copy),
        "persisted": lambda array: array.persist()}


@pytest.mark.parametrize("fps", ["24", None])
@pytest.mark.parametrize("held", HELD)
def test_a_streams_dngs_are_rawframe_dngs(tmp_path, rng, rawframe_tool, client, fps, held):
    make_stream(tmp_path / "in" / "clip.raw", 12, rng)
    rate = ["--fps", fps] if fps else []
    expected = rawframe_outputs(rawframe_tool, ["dng", *DESCRIPTION_ARGS, *STREAM_DNG_ARGS, *rate],
                                [str(tmp_path / "in" / "clip.raw")], tmp_path / "rawframe")
    out = tmp_path / "out"
    out.mkdir()

    array = HELD[held](rawformat.dask.read(tmp_path / "in" / "clip.raw", **DESCRIPTION))
    outputs = rawformat.dask.to_dng(array, out, stem="clip", fps=fps, client=client, bits=12, **STREAM_DNG)

    assert outputs == [str(out / f"clip_{number:06}.dng") for number in range(1, 13)]
    assert files_in(out) == expected


def test_a_packed_stream_streamed_or_held(tmp_path, rng, client):
    """The same DNGs whichever way the frames come, and those streamed from a
    file no more readable than it is."""
    width, height, stride, offset = 32, 6, 32 * 12 // 8 + 16, 100
    frames = rng.integers(0, 4096, (5, height, width), dtype=numpy.uint16)
    path = tmp_path / "clip.raw"
    path.write_bytes(bytes(offset) + b"".join(frame_bytes(frame, "mipi", 12, stride) for frame in frames))
    path.chmod(0o600)
    description = dict(layout="mipi", bits=12, width=width, height=height, stride=stride, offset=offset)
    written = {}
    for held, make in HELD.items():
        (tmp_path / held).mkdir()
        rawformat.dask.to_dng(make(rawformat.dask.read(path, **description)), tmp_path / held, client=client,
                              bits=12, white_balance="gray-world", fps=25, time="2026-12-24T17:30:00")
        written[held] = files_in(tmp_path / held)
    assert written["streamed"] == written["held"] and len(written["held"]) == 5
    assert stat.S_IMODE(os.stat(tmp_path / "streamed" / "frame_000005.dng").st_mode) == 0o600


@pytest.mark.parametrize("held", HELD)
def test_a_dngs_depth_is_bits_whichever_way_frames_come(tmp_path, rng, rawframe_tool, client, held):
    """bits= is the DNGs' depth, not the stream's: more bits are the samples
    as they are, fewer fail the frames holding samples above them."""
    frames = make_stream(tmp_path / "in" / "clip.raw", 3, rng)
    (tmp_path / "words" / "clip.raw").parent.mkdir()
    (tmp_path / "words" / "clip.raw").write_bytes(frames.astype("<u2").tobytes())
    expected = rawframe_outputs(rawframe_tool, ["dng", "--layout", "u16le", "--bits", "14", "--size",
                                                f"{WIDTH}x{HEIGHT}", *STREAM_DNG_ARGS],
                                [str(tmp_path / "words" / "clip.raw")], tmp_path / "rawframe")
    array = HELD[held](rawformat.dask.read(tmp_path / "in" / "clip.raw", **DESCRIPTION))
    for bits in (14, 10):
        (tmp_path / f"out{bits}").mkdir()
    rawformat.dask.to_dng(array, tmp_path / "out14", stem="clip", client=client, bits=14, **STREAM_DNG)
    assert files_in(tmp_path / "out14") == expected

    with pytest.raises(rawformat.dask.FramesFailed) as failed:
        rawformat.dask.to_dng(array, tmp_path / "out10", client=client, bits=10)
    assert [str(error) for error in failed.value.exceptions] == [
        f"a sample above 1023, the largest 10-bit one, at row {row}, column {column}"
        for row, column in (numpy.argwhere(frame > 1023)[0] for frame in frames)]
    assert os.listdir(tmp_path / "out10") == []


@pytest.mark.parametrize("held", ["streamed", "held"])
@pytest.mark.parametrize("place, message", [
    # The stream itself where frame 1's DNG goes: frames 2 on would be read from that DNG.
    pytest.param(lambda out, clip: os.replace(clip, out / "clip_000001.dng"),
                 "{out}/clip_000001.dng is an input and an output", id="stream"),
    pytest.param(lambda out, clip: os.symlink(clip, out / "clip_000002.dng"),
                 "{out}/clip_000002.dng is an input and an output", id="link-to-stream"),
    # Frame 1's DNG written through a link to nothing where frame 2's goes.
    pytest.param(lambda out, clip: os.symlink("clip_000002.dng", out / "clip_000001.dng"),
                 "frame 1 and frame 2 would both be written to {out}/clip_000002.dng", id="link-to-frame"),
])
def test_dngs_onto_their_stream_or_each_other_are_refused(tmp_path, rng, client, held, place, message):
    make_stream(tmp_path / "in" / "clip.raw", 3, rng)
    out = tmp_path / "out"
    out.mkdir()
    place(out, tmp_path / "in" / "clip.raw")
    clip = next(path for path in (tmp_path / "in" / "clip.raw", out / "clip_000001.dng") if path.is_file())
    stream = clip.read_bytes()
    listing = sorted(os.listdir(out))

    array = HELD[held](rawformat.dask.read(clip, **DESCRIPTION))
    with pytest.raises(ValueError, match=f"^{re.escape(message.format(out=out))}$"):
        rawformat.dask.to_dng(array, out, stem="clip", client=client, force=True, bits=12)
    assert sorted(os.listdir(out)) == listing and clip.read_bytes() == stream


@pytest.mark.parametrize("held", ["streamed", "held"])
def test_a_worker_killed_mid_stream(tmp_path, rng, rawframe_tool, held):
    make_stream(tmp_path / "in" / "clip.raw", 24, rng)
    expected = rawframe_outputs(rawframe_tool, ["dng", *DESCRIPTION_ARGS, *STREAM_DNG_ARGS, "--fps", "30000/1001"],
                                [str(tmp_path / "in" / "clip.raw")], tmp_path / "rawframe")
    out = tmp_path / "out"
    out.mkdir()

    def write(client):
        array = HELD[held](rawformat.dask.read(tmp_path / "in" / "clip.raw", **DESCRIPTION))
        return rawformat.dask.to_dng(array, out, stem="clip", fps="30000/1001", client=client, bits=12, **STREAM_DNG)

    result, written_before_the_kill = kill_a_worker_mid_run(write, out)

    assert written_before_the_kill < 24
    assert result == {"outputs": [str(out / f"clip_{number:06}.dng") for number in range(1, 25)]}
    assert files_in(out) == expected


UNCOUNTED = dask.array.zeros((2, 4, 8), dtype=numpy.uint16, chunks=(1, 4, 8))
UNCOUNTED = UNCOUNTED[UNCOUNTED[:, 0, 0] == 0]


@pytest.mark.parametrize("array, directory, keywords, error, message", [
    (numpy.zeros((2, 4, 8), numpy.uint16), "out", dict(), TypeError, "missing required keyword argument: 'bits'"),
    (numpy.zeros((2, 4, 8), numpy.uint16), "out", dict(bits=12, colour="red"), TypeError,
     "unexpected keyword argument 'colour'"),
    (numpy.zeros((4, 8), numpy.uint16), "out", dict(bits=12), TypeError, "shape"),
    (numpy.zeros((2, 4, 8), numpy.float32), "out", dict(bits=12), TypeError, "must be uint16"),
    (numpy.zeros((2, 4, 8), numpy.uint16), "out", dict(bits=12, stem="a/b"), ValueError, "^stem 'a/b'"),
    (numpy.zeros((2, 4, 8), numpy.uint16), "out", dict(bits=12, stem=""), ValueError, "^stem ''"),
    (numpy.zeros((2, 4, 8), numpy.uint16), "out", dict(bits=12, fps=0), ValueError, "^fps '0': not a frame rate"),
    (numpy.zeros((2, 4, 8), numpy.uint16), "out", dict(bits=13), ValueError, "^--bits '13'"),
    (numpy.zeros((2, 4, 8), numpy.uint16), "out", dict(bits=12, white_level=5000), ValueError, "^white_level"),
    # The last frame dated past the year 9999, the first not.
    (numpy.zeros((3, 4, 8), numpy.uint16), "out", dict(bits=12, fps=1, time="9999-12-31T23:59:58"), ValueError,
     "^frame 3 of the stream, at the rate 1, is dated past the year 9999$"),
    (numpy.zeros((2, 4, 8), numpy.uint16), "missing", dict(bits=12), NotADirectoryError, "not a directory"),
    # Frames chosen by their samples: how many, dask knows only once they are computed.
    (UNCOUNTED, "out", dict(bits=12), ValueError, r"^array of shape \(nan, 4, 8\): its frames are not counted yet"),
])
def test_to_dng_refuses_before_any_task(tmp_path, client, array, directory, keywords, error, message):
    (tmp_path / "out").mkdir()
    with pytest.raises(error, match=message):
        rawformat.dask.to_dng(array, tmp_path / directory, client=client, **keywords)
    assert os.listdir(tmp_path / "out") == []
