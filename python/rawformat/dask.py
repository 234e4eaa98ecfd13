"""Converting many frames on a Dask cluster, one task per frame.

    >>> import distributed, rawformat.dask
    >>> client = distributed.Client(distributed.LocalCluster(n_workers=3))
    >>> rawformat.dask.convert(["a.raw", "b.raw"], "out", client)
    ['out/a.dng', 'out/b.dng']

Every worker imports rawformat and sees the inputs and the output directory
at the same paths as the caller: a shared file system on a cluster of
machines. Each task streams its frame from its file into its output, as
rawframe does, and writes it whole as rawformat.write and
rawformat.write_dng do, so that a task run twice (its worker lost, a retry)
leaves one whole file, never a part.
"""

import errno
import os
import uuid

import distributed

from . import LAYOUTS
from ._native import CAMERA_KEYWORDS as _CAMERA
from ._native import convert_frame, find_temporaries, plan_outputs, remove_lost_temporaries
from ._native import printable as _printable
from ._native import write_frame_dng

__all__ = ["FramesFailed", "convert"]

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
    unknown = sorted(set(options) - set(_DESCRIPTION) - set(_CAMERA))
    if unknown:
        raise TypeError(f"convert() got an unexpected keyword argument '{_printable(unknown[0])}'")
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
    kept = [] if force else [os.path.lexists(output) for output in outputs]
    earlier_temporaries = find_temporaries(output_dir, outputs)
    group = f"rawformat-{'dng' if target is None else 'convert'}-{uuid.uuid4().hex}"
    submitted = [index for index in range(len(sources)) if not (kept and kept[index])]
    # One map, not a submit a frame: the client sends the scheduler one
    # graph and looks up its caller's code once, where a submit each time
    # cost more than some frames take to write.
    futures = dict(zip(submitted, client.map(
        _convert_frame, [os.path.abspath(sources[index]) for index in submitted],
        [os.path.abspath(outputs[index]) for index in submitted], key=[f"{group}-{index}" for index in submitted],
        pure=False, target=target, description=description, camera=camera)))
    if progress:
        distributed.progress(list(futures.values()))
    distributed.wait(list(futures.values()))
    # Once every frame has finished, no task of this run writes any more.
    remove_lost_temporaries(output_dir, outputs, earlier_temporaries)

    errors = []
    written = []
    for index, (source, output) in enumerate(zip(sources, outputs)):
        try:
            if index not in futures:
                raise FileExistsError(errno.EEXIST, "exists (force=True replaces it)", output)
            # A finished task returned its output; asking the scheduler for
            # it again costs a round trip a frame.
            if futures[index].status != "finished":
                futures[index].result()
            written.append(output)
        except Exception as error:
            error.add_note(f"frame {_printable(source)}")
            errors.append(error)
            written.append(None)
    if errors:
        raise FramesFailed(f"{len(errors)} of {len(sources)} frames failed", errors, written)
    return outputs
