"""Frames on a Dask cluster, one task per frame: many frame files
converted, a stream of frames as a lazy array, and an array's frames
written as DNGs.

    >>> import distributed, rawformat.dask
    >>> client = distributed.Client(distributed.LocalCluster(n_workers=3))
    >>> rawformat.dask.convert(["a.raw", "b.raw"], "out", client)
    ['out/a.dng', 'out/b.dng']
    >>> clip = rawformat.dask.read("clip.raw", "mipi", 12, 4056, 3040, stride=6112)
    >>> clip.shape, clip.chunksize
    ((30, 3040, 4056), (1, 3040, 4056))
    >>> rawformat.dask.to_dng(clip, "out", stem="clip", bits=12, fps=24)[:2]
    ['out/clip_000001.dng', 'out/clip_000002.dng']

Every worker imports rawformat and sees the inputs and the output directory
at the same paths as the caller: a shared file system on a cluster of
machines. Each task reads its frame from its file where it runs, and
writes its output whole as rawformat.write and rawformat.write_dng do, so
that a task run twice (its worker lost, a retry) leaves one whole file,
never a part.
"""

import errno
import math
import os
import uuid

import dask.array
import distributed
import numpy

from . import LAYOUTS, open_frames
from ._native import CAMERA_KEYWORDS as _CAMERA
from ._native import check_dng_settings, check_frame_outputs, convert_frame, find_temporaries, plan_outputs, read_stream_frames, remove_lost_temporaries
from ._native import printable as _printable
from ._native import write_dng, write_frame_dng, write_stream_frame_dng

__all__ = ["FramesFailed", "convert", "read", "to_dng"]

# read()'s keywords describing a frame; write_dng()'s camera settings are _CAMERA.
_DESCRIPTION = ("layout", "bits", "width", "height", "stride", "offset")


class FramesFailed(ExceptionGroup):
    """Some frames of a convert() failed; the others were written.

    exceptions: each failed frame's own error (OSError, ValueError, ...),
        with a note naming its input ("frame PATH", escaped as rawframe
        escapes names in its messages), in the order of the inputs.
    outputs: for every input in order, its output path, or None for a frame
        that failed.
    """

    def __new__(cls, message, errors, outputs):
        group = super().__new__(cls, message, errors)
        group.outputs = outputs
        return group

    def __init__(self, message, errors, outputs):
        super().__init__(message, errors)

    def derive(self, errors):
        return FramesFailed(self.message, errors, self.outputs)


def _target(to):
    """(layout, bits or None) of to="NAME[:BITS]", or None for "dng"."""
    if not isinstance(to, str):
        raise TypeError(f"to must be a str, not {_printable(type(to).__name__)}")
    if to == "dng":
        return None
    name, colon, bits = to.partition(":")
    if name not in LAYOUTS:
        raise ValueError(f"to='{_printable(to)}': neither 'dng' nor a layout; one of {', '.join(LAYOUTS)}, "
                         "then :BITS if the input's will not do")
    if not colon:
        return name, None
    if not (bits.isascii() and bits.isdigit()) or int(bits) not in LAYOUTS[name]:
        raise ValueError(f"to='{_printable(to)}': {name} has {', '.join(map(str, LAYOUTS[name]))} bits")
    return name, int(bits)


def _convert_frame(source, output, target, description, camera):
    """One task: streams the frame from its file into its output, written
    whole, replacing any earlier one, so that running it again leaves the
    same file."""
    if target is None:
        write_frame_dng(output, source, camera, **description)
    else:
        convert_frame(source, output, target, **description)
    return output


def convert(paths, output_dir, client, to="dng", force=False, progress=False, **options):
    """Convert frames on the cluster behind `client`, one task per frame.

    paths: the input frames (str or os.PathLike).
    output_dir: where the outputs go, named as `rawframe convert -o DIR` and
        `rawframe dng -o DIR` name them: the input's name without its last
        extension, then ".dng" for to="dng", ".crw" for a 10-bit msb16le
        output, ".raw" for any other layout.
    client: a distributed.Client, of a LocalCluster or a scheduler's address.
    to: "dng", or a layout with bits as for `rawframe convert --to`
        ("mipi:10"; without bits, the input's). Fewer bits drop the low
        ones, more shift the samples left.
    force: replace existing outputs. Without it an output that exists when
        convert starts is kept and its frame fails with FileExistsError, as
        rawframe's does; every task replaces what it finds, so that a task
        run again replaces its own first output.
    progress: show distributed.progress's bar while the frames are written;
        the client's dashboard shows the tasks either way, as "rawformat-dng"
        or "rawformat-convert".
    options: read()'s description of every frame (layout, bits, width,
        height, stride, offset; none: frames known by size) and, for DNGs,
        write_dng()'s camera settings (cfa, black_level, white_level,
        color_matrix, as_shot_neutral, make, model, time, iso,
        exposure_time, f_number, focal_length, lens). A DNG takes its frame's
        sidecar (FRAME.profile) as rawframe dng does: its values under
        these, read only when it is the running user's, root's or the
        frame's owner's (another's is ignored with a UserWarning on the
        worker), a bad one failing the frame. Without time, a DNG is dated
        by its frame file's modification time, as rawframe dng dates it.

    Returns the output paths, in the order of `paths`, once every frame is
    written. Each output is no more readable than its frame, as rawframe's
    are: a 0600 frame makes a 0600 output (write()'s `sources`).

    A frame that fails does not stop the others: once all have finished,
    convert raises FramesFailed, an ExceptionGroup of each failed frame's own
    error (ValueError for a frame that is not what its description says,
    OSError for a file that cannot be read or written, FileExistsError for an
    output kept), whose `outputs` lists the outputs written. A failed frame's
    output is its earlier file or absent, never a part. A task whose worker
    is lost runs again on another worker, as Dask does; the hidden temporary
    file (`.NAME.XXXXXX`) that a worker lost mid-write leaves is removed once
    every frame has finished, so a run writing the same outputs at that very
    moment may fail them, its outputs kept whole. Only the running user's own
    regular files made while the run went on are removed so: a file there
    before it, whatever its name, a directory, a link, a FIFO or another
    user's file at such a name is left as it is. A frame's note and the
    messages quote paths escaped as rawframe's messages do (a control
    character as \\n or \\x1B, a backslash doubled).

    Raises before submitting any task: TypeError for one path in place of a
    list, an unknown option or camera settings without to="dng"; read()'s
    TypeError or ValueError for a description it refuses; ValueError for a
    `to` that is no layout or bits it lacks, or outputs that would overwrite
    an input or each other; OSError when output_dir is no directory.
    """
    target = _target(to)
    _refuse_unknown("convert", options, _DESCRIPTION + _CAMERA)
    camera = {key: value for key, value in options.items() if key in _CAMERA}
    if camera and target is not None:
        raise TypeError(f"camera settings ({', '.join(camera)}) are for to='dng' only")
    description = {key: value for key, value in options.items() if key in _DESCRIPTION}

    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be a list of paths, not one path")
    output_dir = os.fsdecode(output_dir)
    sources = [os.fsdecode(path) for path in paths]
    outputs = plan_outputs(sources, output_dir, target, **description)

    # Checked here rather than in the task: a task run again after its worker
    # was lost must replace the output its first run may have written.
    submitted, earlier_temporaries = _before_writing(output_dir, outputs, force)
    group = f"rawformat-{'dng' if target is None else 'convert'}-{uuid.uuid4().hex}"
    # One map, not a submit a frame: the client sends the scheduler one
    # graph and looks up its caller's code once, where a submit each time
    # cost more than some frames take to write.
    futures = dict(zip(submitted, client.map(
        _convert_frame, [os.path.abspath(sources[index]) for index in submitted],
        [os.path.abspath(outputs[index]) for index in submitted], key=[f"{group}-{index}" for index in submitted],
        pure=False, target=target, description=description, camera=camera)))
    return _after_writing(futures, outputs, [f"frame {_printable(source)}" for source in sources], output_dir,
                          earlier_temporaries, progress)


def _refuse_unknown(function, options, known):
    unknown = sorted(set(options) - set(known))
    if unknown:
        raise TypeError(f"{function}() got an unexpected keyword argument '{_printable(unknown[0])}'")


def _before_writing(output_dir, outputs, force):
    """The indexes of the outputs to write, those that exist kept unless
    forced, and the hidden temporaries already there."""
    # Checked here rather than in the task: a task run again after its worker
    # was lost must replace the output its first run may have written.
    kept = [] if force else [os.path.lexists(output) for output in outputs]
    earlier_temporaries = find_temporaries(output_dir, outputs)
    return [index for index in range(len(outputs)) if not (kept and kept[index])], earlier_temporaries


def _after_writing(futures, outputs, notes, output_dir, earlier_temporaries, progress):
    """Waits for the tasks writing `outputs` (futures by index; an index
    without one was kept), removes what lost workers left, and returns the
    outputs, or raises FramesFailed, each error with its frame's note."""
    if progress:
        distributed.progress(list(futures.values()))
    distributed.wait(list(futures.values()))
    # Once every frame has finished, no task of this run writes any more.
    remove_lost_temporaries(output_dir, outputs, earlier_temporaries)

    errors = []
    written = []
    for index, (note, output) in enumerate(zip(notes, outputs)):
        try:
            if index not in futures:
                raise FileExistsError(errno.EEXIST, "exists (force=True replaces it)", output)
            # A finished task returned its output; asking the scheduler for
            # it again costs a round trip a frame.
            if futures[index].status != "finished":
                futures[index].result()
            written.append(output)
        except Exception as error:
            error.add_note(note)
            errors.append(error)
            written.append(None)
    if errors:
        raise FramesFailed(f"{len(errors)} of {len(outputs)} frames failed", errors, written)
    return outputs


def _read_frame(path, number, description, frames):
    """One chunk: frame `number` of the stream, read where the task runs."""
    return read_stream_frames(path, number, number, frames=frames, **description)


def read(path, layout=None, bits=None, width=None, height=None, stride=None, offset=0, frames=None):
    """A frame file's frames as a dask array, each read on the worker that
    needs it.

    The arguments are rawformat.read()'s: a stream of frames described, or a
    frame known by its size. The file is opened here to check its size (a
    tail after frames= told of here, once, with a UserWarning), and no frame
    is read: every chunk is read from the file by the task that makes it,
    on its worker, which must see the file at the same absolute path. No
    frame passes through the client. A task reads the file at the path when
    it runs, checked for its size alone: one renamed over the path since
    that holds whole frames of the description is read as it is.

    Returns a dask array of shape (frames, height, width), uint16, one chunk
    per frame; (1, height, width) for a file of one frame. Raises what
    rawformat.read() raises, here for the file's size and description and
    when a chunk is computed for what its frame holds (a u16 sample above
    the bits, naming the frame) or a file cut short since.
    """
    description = dict(layout=layout, bits=bits, width=width, height=height, stride=stride, offset=offset)
    count, rows, columns = open_frames(path, frames=frames, **description).shape
    path = os.path.abspath(os.fsdecode(path))
    name = f"rawformat-read-{uuid.uuid4().hex}"
    graph = {(name, index, 0, 0): (_read_frame, path, index + 1, description, frames) for index in range(count)}
    return dask.array.Array(graph, name, chunks=((1,) * count, (rows,), (columns,)), dtype=numpy.uint16)


def _frame_dng(frame, output, number, camera):
    """One task: the DNG of one frame, a chunk of shape (1, height, width),
    written whole."""
    write_dng(output, numpy.ascontiguousarray(frame[0]), frame=number, **camera)
    return output


def _stream_frame_dng(output, number, source, description, frames, camera):
    """One task: the DNG of frame `number` of a stream read() described,
    streamed from its file where the task runs, the same DNG as
    _frame_dng's of its chunk."""
    camera = dict(camera)
    del camera["bits"]
    write_stream_frame_dng(output, source, number, camera, camera.pop("white_balance", "neutral"), frames=frames,
                           **description)
    return output


def _is_read_task(task):
    """Whether `task` is one of read()'s, reading a frame from its file."""
    return isinstance(task, tuple) and task[:1] == (_read_frame,)


def _read_stream(array, bits):
    """(path, description, frames) of an array that read() made and nothing
    has changed since, whose frames a task may stream from their file into
    DNGs of `bits`, the stream's own; None for any other, a persisted one
    among them, whose chunks are no longer read() tasks."""
    graph = array.__dask_graph__()
    if not array.name.startswith("rawformat-read-") or len(graph) != array.numblocks[0] or not len(graph):
        return None
    task = graph[(array.name, 0, 0, 0)]
    if not _is_read_task(task):
        return None
    _, path, _, description, frames = task
    # A frame known by its size states no bits here: it is written from its
    # chunk, at the bits asked for.
    if description["bits"] is None or description["bits"] != bits:
        return None
    return path, description, frames


def _stream_files(array):
    """The files that read()'s tasks in `array`'s graph read its frames
    from, by path, when it is computed."""
    files = set()
    for name, layer in getattr(array.__dask_graph__(), "layers", {}).items():
        task = next(iter(layer.values()), None) if name.startswith("rawformat-read-") else None
        if _is_read_task(task):
            files.add(task[1])
    return sorted(files)


def to_dng(array, directory, stem="frame", fps=None, client=None, force=False, progress=False, **camera):
    """Write each frame of `array` as a DNG, one task per frame, made as
    `rawframe dng` makes those of a stream.

    array: a dask array (or anything dask.array.asarray takes) of uint16
        samples of shape (frames, height, width); rechunked to one frame a
        chunk, so that each task holds one frame.
    directory: where the DNGs go: frame K (from 1) as
        directory/<stem>_00000K.dng, six digits at least, more past 999999.
    stem: the names' start; not empty, no "/" and no NUL.
    fps: the stream's frame rate, as for write_dng(): each DNG states it and
        its frame's time code, and frame K is dated (K - 1) / fps seconds
        after time. None: every frame has time's date.
    client: a distributed.Client; None: the current one.
    force, progress: as for convert().
    camera: write_dng()'s settings of every frame, bits among them
        (required): cfa, black_level, white_level, color_matrix,
        as_shot_neutral, make, model, time, iso, exposure_time, f_number,
        focal_length, lens, white_balance. Given as `rawframe dng` is given
        them, a frame's DNG is byte for byte that of `rawframe dng` of the
        stream of those samples stored as u16le frames of those bits.

    Returns the DNGs' paths in frame order once every frame is written.
    Every worker must see `directory` at the same absolute path. A frame
    that fails does not stop the others: FramesFailed tells each failed
    frame's error, with the note "frame K", once all have finished. A task
    whose worker is lost runs again on another, and the hidden temporary
    files lost workers leave are removed, as for convert().

    Raises before submitting any task: TypeError for an unknown keyword, a
    stem that is no str, or an array that is not three-dimensional uint16;
    ValueError for a bad stem, an array of frames not counted yet (nan in
    its shape: compute_chunk_sizes() counts them), settings write_dng()
    refuses (checked on the first frame's settings here), or DNGs that
    would overwrite each other (through a link) or a file that read() reads
    frames of `array` from, as rawframe dng refuses them, even with force;
    OSError when directory is no directory.
    """
    _refuse_unknown("to_dng", camera, _CAMERA + ("bits", "white_balance"))
    if "bits" not in camera:
        raise TypeError("to_dng() missing required keyword argument: 'bits'")
    if not isinstance(stem, str):
        raise TypeError(f"stem must be a str, not {_printable(type(stem).__name__)}")
    if not stem or "/" in stem or "\0" in stem:
        raise ValueError(f"stem '{_printable(stem)}': not a name's start (empty, or with '/' or NUL)")
    array = dask.array.asarray(array)
    if array.ndim != 3 or array.dtype != numpy.uint16:
        raise TypeError(f"array must be uint16 of shape (frames, height, width), not {array.dtype} of "
                        f"shape {array.shape}")
    if any(math.isnan(size) for size in array.shape):
        raise ValueError(f"array of shape {array.shape}: its frames are not counted yet (compute_chunk_sizes() "
                         "counts them)")
    directory = os.fsdecode(directory)
    if not os.path.isdir(directory):
        raise NotADirectoryError(errno.ENOTDIR, "not a directory", directory)
    count, rows, columns = array.shape
    camera = dict(camera, fps=fps)
    # Checked once here, for the first and last frames' dates, so that a bad
    # setting fails before any task rather than in every one.
    check_dng_settings(rows, columns, camera["bits"], max(count, 1),
                       {key: value for key, value in camera.items() if key in _CAMERA},
                       camera.get("white_balance", "neutral"))
    outputs = [os.path.join(directory, f"{stem}_{number:06}.dng") for number in range(1, count + 1)]
    # A frame's DNG renamed over the stream would leave the frames after it
    # read from a DNG.
    check_frame_outputs(directory, outputs, _stream_files(array))
    client = client if client is not None else distributed.get_client()
    submitted, earlier_temporaries = _before_writing(directory, outputs, force)
    group = f"rawformat-to-dng-{uuid.uuid4().hex}"
    keys = [f"{group}-{index}" for index in submitted]
    stream = _read_stream(array, camera["bits"])
    if stream is not None:
        # Straight from the file into the DNG where the task runs, as
        # convert() writes one: no frame is held as an array, nor passed on.
        source, description, frames = stream
        futures = dict(zip(submitted, client.map(
            _stream_frame_dng, [os.path.abspath(outputs[index]) for index in submitted],
            [index + 1 for index in submitted], key=keys, pure=False, source=source, description=description,
            frames=frames, camera=camera)))
    else:
        frames = array.rechunk((1, -1, -1)).to_delayed().ravel()
        writes = [dask.delayed(_frame_dng, pure=False)(frames[index], os.path.abspath(outputs[index]), index + 1,
                                                       camera, dask_key_name=key)
                  for index, key in zip(submitted, keys)]
        futures = dict(zip(submitted, client.compute(writes)))
    return _after_writing(futures, outputs, [f"frame {number}" for number in range(1, count + 1)], directory,
                          earlier_temporaries, progress)
