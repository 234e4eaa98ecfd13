"""write and write_dng as root beside another user who may write the output's
directory: that user's links, FIFOs and devices at the name are refused
before anything is opened; the caller's own are used; an output is no more
readable than its sources, and a replaced file loses setuid and setgid."""

import errno
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile
import threading

import numpy
import pytest

import rawformat
from layout_model import frame_bytes, random_samples

ATTACKER = 65534

# 256 x 512 12-bit samples: more than a pipe holds, so that a write into a
# FIFO nobody reads would block.
HEIGHT, WIDTH, BITS = 512, 256, 12

WRITERS = {
    "write": lambda path, samples, **keywords: rawformat.write(path, samples, "mipi", BITS, **keywords),
    "write_dng": lambda path, samples, **keywords: rawformat.write_dng(path, samples, BITS, **keywords),
}

# A name that would drive a terminal if a message showed it raw, and how
# rawframe's messages show it.
ODD_NAME = "out\x1b]0;owned\x07\n\\.raw"
ODD_NAME_SHOWN = "out\\x1B]0;owned\\x07\\n\\\\.raw"


@pytest.fixture
def samples(rng):
    return random_samples(rng, HEIGHT, WIDTH, BITS)


@pytest.fixture
def attacker():
    """Runs Python code as another, unprivileged user."""
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        pytest.skip("needs root and setpriv to act as another user")

    def run(code, *arguments, wait=True):
        command = ["setpriv", f"--reuid={ATTACKER}", f"--regid={ATTACKER}", "--clear-groups", sys.executable, "-I",
                   "-c", code, *map(str, arguments)]
        if not wait:
            return subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        subprocess.run(command, check=True, timeout=60)
        return None

    return run


@pytest.fixture
def shared_dir():
    """A directory anyone may write, as a shared drop folder is; outside
    pytest's own, which only root may enter."""
    path = pathlib.Path(tempfile.mkdtemp(prefix="rawformat-shared-"))
    path.chmod(0o777)
    yield path
    shutil.rmtree(path)


def written_by(writer, samples, directory):
    """What `writer` writes of `samples` to a regular file."""
    path = directory / "expected.out"
    WRITERS[writer](path, samples)
    content = path.read_bytes()
    path.unlink()
    return content


def entries(directory):
    return sorted(os.listdir(directory))


LINK = "is another user's link: not followed"
FIFO = "is another user's FIFO: not used"


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize("planted, refusal", [
    ("link to a file", LINK),
    ("link to nothing", LINK),
    ("FIFO", FIFO),
    ("FIFO with a reader", FIFO),
    ("device", "is another user's device: not used"),
])
def test_another_users_object_at_the_name_is_refused(attacker, shared_dir, samples, writer, planted, refusal):
    victim = shared_dir / "victim"
    victim.write_bytes(b"root's file")
    output = shared_dir / ODD_NAME
    reader = None
    if planted.startswith("link"):
        target = victim if planted == "link to a file" else shared_dir / "missing"
        attacker("import os, sys; os.symlink(sys.argv[1], sys.argv[2])", target, output)
    elif planted == "FIFO":
        attacker("import os, sys; os.mkfifo(sys.argv[1])", output)
    elif planted == "FIFO with a reader":
        # Holds the FIFO open and never reads: a writer that opened it would
        # fill the pipe and wait for ever.
        reader = attacker("import os, sys, time; os.mkfifo(sys.argv[1]); os.open(sys.argv[1], os.O_RDONLY | "
                          "os.O_NONBLOCK); print('ready', flush=True); time.sleep(300)", output, wait=False)
        assert reader.stdout.readline() == "ready\n"
    else:
        try:
            os.mknod(output, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # /dev/null's
        except PermissionError:
            pytest.skip("no device nodes may be made here")
        os.chown(output, ATTACKER, ATTACKER)
    before = entries(shared_dir)
    outcome = {}

    def run():
        try:
            WRITERS[writer](output, samples)
        except Exception as error:
            outcome["error"] = error

    try:
        writing = threading.Thread(target=run, daemon=True)
        writing.start()
        writing.join(timeout=60)
        assert not writing.is_alive(), "waited on the FIFO"
    finally:
        if reader:
            reader.kill()
            reader.wait()

    error = outcome.get("error")
    assert isinstance(error, PermissionError) and error.errno == errno.EPERM
    assert error.filename == output
    assert error.strerror == f"{shared_dir}/{ODD_NAME_SHOWN} {refusal}"
    assert entries(shared_dir) == before, "nothing made, no temporary left"
    assert victim.read_bytes() == b"root's file"
    if planted.startswith("link"):
        assert os.readlink(output) == str(target)


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize("own", ["link to a file", "link to nothing", "FIFO"])
def test_the_callers_own_link_and_fifo_are_used(tmp_path, samples, writer, own):
    expected = written_by(writer, samples, tmp_path)
    output = tmp_path / "out"
    target = tmp_path / "target"
    if own == "FIFO":
        os.mkfifo(output)
        # A reader from the start, so that the write never finds none, which
        # fails it at once; the thread's reader takes every byte.
        holder = os.open(output, os.O_RDONLY | os.O_NONBLOCK)
        got = {}
        reading = threading.Thread(target=lambda: got.update(content=output.read_bytes()), daemon=True)
        reading.start()
        try:
            WRITERS[writer](output, samples)
            reading.join(timeout=60)
        finally:
            os.close(holder)
        assert got["content"] == expected
        return
    if own == "link to a file":
        target.write_bytes(b"earlier")
    output.symlink_to(target)
    WRITERS[writer](output, samples)
    assert output.is_symlink() and target.read_bytes() == expected


@pytest.mark.parametrize("mode", [0o4755, 0o6755, 0o2775, 0o1644])
def test_a_replaced_file_loses_setuid_setgid_and_sticky(tmp_path, samples, mode):
    output = tmp_path / "out.raw"
    output.write_bytes(b"earlier")
    output.chmod(mode)
    assert stat.S_IMODE(output.stat().st_mode) == mode
    rawformat.write(output, samples, "mipi", BITS)
    assert stat.S_IMODE(output.stat().st_mode) == mode & 0o777
    assert output.read_bytes() == frame_bytes(samples, "mipi", BITS)


def permissions_model(source_modes, earlier_mode, umask):
    """The output's bits: a new file 0666 less the group and other bits any
    source lacks, less the umask; a replaced file its own 0777 bits less the
    group and other read bits any source lacks."""
    if earlier_mode is None:
        mode = 0o666
        for source in source_modes:
            mode &= ~(~source & 0o066)
        return mode & ~umask
    mode = earlier_mode & 0o777
    for source in source_modes:
        mode &= ~(~source & 0o044)
    return mode


@pytest.fixture
def umask():
    before = os.umask(0o002)
    yield 0o002
    os.umask(before)


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize("source_modes, earlier_mode", [
    ([], None),
    ([0o600], None),
    ([0o640], None),
    ([0o644, 0o660], None),
    ([0o666, 0o400], None),
    ([0o600], 0o644),
    ([0o640], 0o775),
    ([0o644], 0o664),
])
def test_an_output_is_no_more_readable_than_its_sources(tmp_path, samples, umask, writer, source_modes,
                                                        earlier_mode):
    sources = []
    for index, mode in enumerate(source_modes):
        source = tmp_path / f"source{index}"
        source.write_bytes(b"frame")
        source.chmod(mode)
        # Each way a path is given.
        sources.append([source, str(source), os.fsencode(source)][index % 3])
    output = tmp_path / "out"
    if earlier_mode is not None:
        output.write_bytes(b"earlier")
        output.chmod(earlier_mode)
    WRITERS[writer](output, samples, sources=sources)
    assert stat.S_IMODE(output.stat().st_mode) == permissions_model(source_modes, earlier_mode, umask)


@pytest.mark.parametrize("writer", WRITERS)
def test_a_sources_status_counts_however_its_path_is_repointed_since(tmp_path, samples, umask, writer):
    frame = tmp_path / "frame"
    frame.write_bytes(b"frame")
    frame.chmod(0o600)
    with open(frame, "rb") as held:
        status = os.fstat(held.fileno())
        # The path now names a file anyone may read; the status is of the one held.
        decoy = tmp_path / "decoy"
        decoy.write_bytes(b"decoy")
        decoy.chmod(0o666)
        os.replace(decoy, frame)
        output = tmp_path / "out"
        WRITERS[writer](output, samples, sources=[status, frame])
    assert stat.S_IMODE(output.stat().st_mode) == permissions_model([0o600, 0o666], None, umask)


@pytest.mark.parametrize("directory_owner, source_owner, source_mode, owner_after", [
    (ATTACKER, 0, 0o600, 0),  # the earlier owner could not read it
    (ATTACKER, 0, 0o644, ATTACKER),
    (ATTACKER, ATTACKER, 0o600, ATTACKER),  # the earlier owner's own
    (0, 0, 0o644, 0),  # planted in a directory its owner does not own
])
def test_a_replaced_files_owner_is_kept_only_if_it_could_read_the_sources(tmp_path, samples, directory_owner,
                                                                          source_owner, source_mode, owner_after):
    if os.geteuid() != 0:
        pytest.skip("needs root to give files to another user")
    source = tmp_path / "frame"
    source.write_bytes(b"frame")
    source.chmod(source_mode)
    os.chown(source, source_owner, source_owner)
    directory = tmp_path / "theirs"
    directory.mkdir()
    os.chown(directory, directory_owner, directory_owner)
    output = directory / "out.raw"
    output.write_bytes(b"earlier")
    os.chown(output, ATTACKER, ATTACKER)
    rawformat.write(output, samples, "mipi", BITS, sources=[source])
    assert output.stat().st_uid == owner_after
    assert output.read_bytes() == frame_bytes(samples, "mipi", BITS)


@pytest.mark.parametrize("writer", WRITERS)
def test_sources_that_are_no_files_are_refused_before_the_output(tmp_path, samples, writer):
    output = tmp_path / "out"
    missing = tmp_path / "missing"
    (tmp_path / "frame").write_bytes(b"frame")
    with pytest.raises(FileNotFoundError) as caught:
        WRITERS[writer](output, samples, sources=[tmp_path / "frame", missing])
    assert caught.value.filename == missing
    with pytest.raises(TypeError, match="not one path"):
        WRITERS[writer](output, samples, sources=str(tmp_path / "frame"))
    assert entries(tmp_path) == ["frame"]


def test_camera_values_are_shown_escaped(samples):
    with pytest.raises(ValueError) as caught:
        rawformat.write_dng("/nonexistent/out.dng", samples, BITS, make="Acme\x1b[2J\u0085")
    assert str(caught.value).startswith("make 'Acme\\x1B[2J\\xC2\\x85': ")
