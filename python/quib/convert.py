"""Batch conversion between QUIB, PBM, PNG and TIFF on a Dask cluster.

A task, ``convert_files``, converts a batch of files, on any worker that sees
the input and output folders; the client streams the names to the scheduler a
few tasks at a time. Tasks are idempotent: an output is written under a
temporary name beside it and published with a hard link, which fails when the
output exists, so each output is created once, complete, whatever tasks are
rerun after a worker dies; an output present before the run is skipped, so
a rerun after a crash does only what is left. The temporary is synced before
the link and the folder after it, so that an output reported converted
survives a crash or a power failure (Settings.sync, --no-sync, trades that
for speed).
"""

from __future__ import annotations

import collections
import dataclasses
import errno
import importlib
import itertools
import os
import sys
import time
import uuid
import warnings
from typing import (Any, BinaryIO, Callable, Deque, Dict, Iterable, Iterator, List, Optional,
                    Sequence, Tuple)

import numpy as np

from . import _errors, _quib
from ._encode import _checked_options
from ._image import open as _open_quib

EXTENSIONS = {"quib": ".quib", "pbm": ".pbm", "png": ".png", "tiff": ".tif"}
TITLES = {"quib": "QUIB", "pbm": "PBM", "png": "PNG", "tiff": "TIFF"}
_READ_EXTENSIONS = (".quib", ".pbm", ".png", ".tif", ".tiff")
_PART = ".part"


@dataclasses.dataclass(frozen=True)
class Settings:
    """What every task needs besides its files."""

    target: str
    threshold: Optional[int] = None
    polarity: str = "black-first"
    order: int = 2
    pair_flag_word: Optional[int] = None
    interpolate: bool = False
    # Sync each output and its folder before reporting it converted.
    sync: bool = True


@dataclasses.dataclass
class Outcome:
    """One task's result: status "converted", "skipped" (there before the run)
    or "failed" (with the reason, one line naming the file)."""

    input: str
    output: str
    status: str
    bytes_in: int = 0
    bytes_out: int = 0
    failure: str = ""


class _Failure(Exception):
    """A reason to fail one file, already naming it."""


# ---- Reading --------------------------------------------------------------
#
# An input is opened as (width, height, blocks): its header read and checked,
# then an iterator of blocks of packed rows, 1 bits black and bits past the
# width 0. QUIB and PBM inputs are read a block of rows at a time, so that a
# page costs the rows in flight whatever it claims; Pillow reads the others
# whole, after its decompression-bomb check.

Input = Tuple[int, int, Iterator[np.ndarray]]
# Rows read at a time from a PBM: about 1 MB.
_BLOCK_BYTES = 1 << 20


def _clear_padding(ink: np.ndarray, width: int) -> np.ndarray:
    if width % 8:
        ink[:, -1] &= np.uint8((0xFF << (8 - width % 8)) & 0xFF)
    return ink


def _quib_input(image: Any) -> Input:
    def blocks() -> Iterator[np.ndarray]:
        try:
            for values in image._blocks():
                # Pixel value 1 is black in a white-first file, white otherwise.
                ink = values if image.white_first else np.bitwise_not(values, out=values)
                yield _clear_padding(ink, image.width)
        except _errors.Error as error:
            raise _Failure(str(error)) from error
        finally:
            image.close()

    return image.width, image.height, blocks()


def _pbm_header(path: str, data: bytes) -> Tuple[int, int, int]:
    """(width, height, offset of the first row) from the file's first bytes."""
    fields: List[int] = []
    i = 2
    while len(fields) < 2:
        while i < len(data) and (data[i] in b" \t\r\n\f\v" or data[i] == ord("#")):
            if data[i] == ord("#"):
                while i < len(data) and data[i] not in b"\r\n":
                    i += 1
            i += 1
        start = i
        while i < len(data) and 48 <= data[i] <= 57:
            i += 1
        if start == i or i == len(data):
            raise _Failure(f"{path}: PBM header: no {'height' if fields else 'width'}")
        fields.append(int(data[start:i]))
    width, height = fields
    if width == 0 or height == 0:
        raise _Failure(f"{path}: PBM of {width}x{height} pixels: nothing to convert")
    # Exactly one white-space character ends the header.
    return width, height, i + 1


def _pbm_input(path: str, f: BinaryIO) -> Input:
    width, height, offset = _pbm_header(path, f.read(4096))
    stride = (width + 7) // 8

    def blocks() -> Iterator[np.ndarray]:
        f.seek(offset)
        buffer = np.empty((max(1, min(height, _BLOCK_BYTES // stride)), stride), np.uint8)
        y = 0
        while y < height:
            block = buffer[:min(len(buffer), height - y)]
            got = f.readinto(memoryview(block).cast("B"))
            if got < block.size:
                raise _Failure(f"{path}: truncated after row {y + got // stride} of {height}")
            y += len(block)
            yield _clear_padding(block, width)
        _check_nothing_follows(path, f)

    return width, height, blocks()


def _check_nothing_follows(path: str, f: BinaryIO) -> None:
    """White space may follow a PBM's one image; another image or anything
    else is refused, as quib convert refuses it, so that no page is dropped."""
    while True:
        chunk = f.read(4096)
        rest = chunk.lstrip(b" \t\r\n\f\v")
        if len(rest) == 1:
            rest += f.read(1)
        if rest.startswith(b"P4"):
            raise _Failure(f"{path}: a PBM stream of more than one image; quib encode "
                           "--page N chooses one")
        if rest:
            raise _Failure(f"{path}: what follows image 1 is not a binary PBM (P4) image")
        if len(chunk) < 4096:
            return


def _pillow_input(path: str, threshold: Optional[int]) -> Input:
    from PIL import Image, UnidentifiedImageError

    try:
        with Image.open(path) as picture:
            picture.load()
            if picture.mode == "1":
                black = ~np.asarray(picture)
            elif threshold is None:
                raise _Failure(f"{path}: a {picture.mode} image: --threshold N makes pixels "
                               "darker than N black")
            else:
                grey = picture.convert("LA" if "A" in picture.mode else "L")
                if grey.mode == "LA":
                    # Alpha over a white page.
                    white = Image.new("L", grey.size, 255)
                    white.paste(grey.convert("L"), mask=grey.getchannel("A"))
                    grey = white
                black = np.asarray(grey) < threshold
    except UnidentifiedImageError as error:
        raise _Failure(f"{path}: not a QUIB, PBM, PNG or TIFF file") from error
    except (OSError, Image.DecompressionBombError) as error:
        raise _Failure(f"{path}: {error}") from error
    height, width = black.shape
    return width, height, iter([np.packbits(black, axis=1)])


def open_input(path: str, f: BinaryIO, threshold: Optional[int] = None) -> Input:
    """The input at path, open as f (whose name is path): (width, height,
    blocks of ink rows).

    The format is told by the contents: QUIB, binary PBM (P4), else whatever
    Pillow reads (1-bit as it is; greyscale and colour need a threshold).
    """
    try:
        return _quib_input(_open_quib(f))
    except _errors.NotQuibError:
        pass
    except _errors.Error as error:
        raise _Failure(str(error)) from error
    f.seek(0)
    if f.read(2) == b"P4":
        f.seek(0)
        return _pbm_input(path, f)
    return _pillow_input(path, threshold)


# ---- Writing --------------------------------------------------------------


def _bomb_check(path: str, width: int, height: int) -> None:
    """Pillow's decompression-bomb check on a page that Pillow is to hold
    whole: a warning past Image.MAX_IMAGE_PIXELS, an error past twice it."""
    from PIL import Image

    limit = Image.MAX_IMAGE_PIXELS
    pixels = width * height
    if limit is None or pixels <= limit:
        return

    def exceeds(bound: int) -> str:
        return (f"Image size ({pixels} pixels) exceeds limit of {bound} pixels, could be "
                "decompression bomb DOS attack.")

    if pixels > 2 * limit:
        raise _Failure(f"{path}: {width}x{height} pixels: {exceeds(2 * limit)}")
    warnings.warn(f"{path}: {exceeds(limit)}", Image.DecompressionBombWarning)


def write_output(source: str, page: Input, settings: Settings, f: BinaryIO) -> None:
    """The page in the format of settings.target, written to f.
    QUIB and PBM are written a block of rows at a time; PNG and TIFF are made
    by Pillow from the whole page, within its decompression-bomb limit."""
    width, height, blocks = page
    if settings.target == "quib":
        if not (width <= 65535 and height <= 65535):
            raise _Failure(f"{source}: {width}x{height} pixels: a QUIB file holds 1 to 65535 "
                           "a side")
        options = _checked_options(settings.polarity, settings.order, settings.pair_flag_word,
                                   settings.interpolate)
        encoder = _quib.Encoder(width, height, *options, f)
        white_first = options[0]
        for ink in blocks:
            # A set bit is pixel value 1: black when white-first, white otherwise.
            encoder.rows(ink if white_first else np.bitwise_not(ink, out=ink))
        encoder.finish()
        return
    if settings.target == "pbm":
        f.write(b"P4\n%d %d\n" % (width, height))
        for ink in blocks:
            f.write(ink)
        return
    from PIL import Image

    _bomb_check(source, width, height)
    whole = np.empty((height, (width + 7) // 8), np.uint8)
    y = 0
    for ink in blocks:
        whole[y:y + len(ink)] = ink
        y += len(ink)
    picture = Image.frombytes("1", (width, height), whole, "raw", "1;I")
    del whole
    if settings.target == "png":
        picture.save(f, "PNG", optimize=False)
    else:
        picture.save(f, "TIFF", compression="group4")


# An attempt at an output writes the first of these temporaries that no other
# attempt holds, so that those left by attempts that died are found by name,
# without listing a folder of millions of outputs.
_ATTEMPTS = 16


def _part(output: str, attempt: int) -> str:
    directory, name = os.path.split(output)
    return os.path.join(directory, f".{name}.{attempt}{_PART}")


def _remove_parts(output: str) -> None:
    """Temporaries of output left by attempts that died. Once the output exists
    a live attempt's link fails anyway, so none of them is needed."""
    for attempt in range(_ATTEMPTS):
        try:
            os.unlink(_part(output, attempt))
        except FileNotFoundError:
            pass


def _sync_folder(directory: str) -> None:
    fd = os.open(directory or ".", os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    except OSError as error:
        # A file system that cannot sync a folder has nothing to sync there.
        if error.errno != errno.EINVAL:
            raise
    finally:
        os.close(fd)


def _create_part(output: str) -> Tuple[str, BinaryIO]:
    for attempt in range(_ATTEMPTS):
        part = _part(output, attempt)
        try:
            return part, open(part, "xb")
        except FileExistsError:
            continue
    raise OSError(errno.EEXIST, f"{_ATTEMPTS} temporaries of attempts at it exist", output)


def _publish(write: Callable[[BinaryIO], None], output: str, sync: bool = True) -> bool:
    """Writes output once, through write(file) to a temporary beside it:
    False when it exists already. With sync, the temporary is on disk before
    it is linked; its folder is the caller's to sync."""
    part, f = _create_part(output)
    try:
        with f:
            write(f)
            f.flush()
            if sync:
                os.fsync(f.fileno())
        try:
            os.link(part, output)
        except FileExistsError:
            return False
        except FileNotFoundError:
            # Removed by another attempt, which removes temporaries only once
            # the output exists.
            if os.path.exists(output):
                return False
            raise
        return True
    finally:
        try:
            os.unlink(part)
        except FileNotFoundError:
            pass


def _size(path: str) -> int:
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def _convert(source: str, output: str, settings: Settings, run_started: float) -> Outcome:
    try:
        if os.path.exists(output):
            _remove_parts(output)
            made_now = os.path.getmtime(output) >= run_started
            return Outcome(source, output, "converted" if made_now else "skipped",
                           _size(source), _size(output))
        try:
            f = open(source, "rb")
        except OSError as error:
            raise _Failure(f"{source}: cannot open: {error.strerror or error}") from error
        with f:
            page = open_input(source, f, settings.threshold)
            _publish(lambda f: write_output(source, page, settings, f), output, settings.sync)
        _remove_parts(output)
        return Outcome(source, output, "converted", _size(source), _size(output))
    except _Failure as failure:
        return Outcome(source, output, "failed", failure=str(failure))
    except _errors.Error as error:
        return Outcome(source, output, "failed", failure=f"{source}: {error}")
    except OSError as error:
        where = error.filename or output
        return Outcome(source, output, "failed",
                       failure=f"{where}: cannot write: {error.strerror or error}")
    except Exception as error:  # one bad file must not end the run
        return Outcome(source, output, "failed", failure=f"{source}: {error}")


def convert_files(pairs: Sequence[Tuple[str, str]], settings: Settings,
                  run_started: float) -> List[Outcome]:
    """Converts each (input, output) pair; the task of a run. Never raises: a
    failure is an Outcome.

    An output that exists is left alone: "converted" when it was made after
    run_started (by an earlier attempt at this task, on a worker since lost),
    else "skipped". With settings.sync, the folders of the outputs are synced
    once, after the last, so that every output converted is on disk when the
    outcomes are given.
    """
    outcomes = [_convert(source, output, settings, run_started) for source, output in pairs]
    if settings.sync:
        folders = {os.path.dirname(o.output) for o in outcomes if o.status == "converted"}
        for folder in folders:
            try:
                _sync_folder(folder)
            except OSError as error:
                cause = f"{folder or '.'}: cannot sync: {error.strerror or error}"
                for o in outcomes:
                    if o.status == "converted" and os.path.dirname(o.output) == folder:
                        o.status, o.failure = "failed", cause
    return outcomes


def convert_file(source: str, output: str, settings: Settings, run_started: float) -> Outcome:
    """Converts one file, as convert_files converts a task's."""
    return convert_files([(source, output)], settings, run_started)[0]


# ---- The run ----------------------------------------------------------------

# A second input of an output name is refused when it comes within this many
# names of the first (the outputs of a folder's inputs always do: a folder is
# listed sorted), so that the client's memory is bounded however many names it
# is given.
DUPLICATE_WINDOW = 1 << 16


def _inputs(files: Iterable[str], target: str) -> Iterator[Any]:
    """Each input path; an Outcome for a folder that cannot be listed. A
    folder stands for the files directly in it with an extension read here,
    except those already in the target format; its names are listed whole."""
    for given in files:
        if not os.path.isdir(given):
            yield given
            continue
        try:
            names = sorted(os.listdir(given))
        except OSError as error:
            yield Outcome(given, "", "failed", failure=f"{given}: cannot list: {error.strerror}")
            continue
        for name in names:
            path = os.path.join(given, name)
            extension = os.path.splitext(name)[1].lower()
            if (extension in _READ_EXTENSIONS and os.path.isfile(path) and
                    not (extension in (".tif", ".tiff") if target == "tiff"
                         else extension == EXTENSIONS[target])):
                yield path


def plan(files: Iterable[str], out_dir: str, target: str) -> Iterator[Any]:
    """(input, output) pairs, in the order given, and in their place an Outcome
    for each input that fails before any work: a folder that cannot be
    listed, a second input of the same output name (within DUPLICATE_WINDOW
    names). Lazy: files may be a generator of any number of names."""
    producer: "collections.OrderedDict[str, str]" = collections.OrderedDict()
    for source in _inputs(files, target):
        if isinstance(source, Outcome):
            yield source
            continue
        stem = os.path.splitext(os.path.basename(source))[0]
        output = os.path.join(out_dir, stem + EXTENSIONS[target])
        first = producer.setdefault(output, source)
        if first != source:
            yield Outcome(source, output, "failed",
                          failure=f"{output}: also the output of {first}; "
                          "convert one of them apart")
            continue
        if len(producer) > DUPLICATE_WINDOW:
            producer.popitem(last=False)
        yield source, output


@dataclasses.dataclass
class Summary:
    seconds: float
    workers: int
    target: str
    count: int = 0
    converted: int = 0
    skipped: int = 0
    bytes_in: int = 0
    bytes_out: int = 0
    # The failures, in the order of the inputs.
    failed: List[Outcome] = dataclasses.field(default_factory=list)
    # Every outcome in the order of the inputs, when the run kept them.
    outcomes: List[Outcome] = dataclasses.field(default_factory=list)
    # The workers that the scheduler lost during the run, each with the
    # number of tasks it had in hand (run again elsewhere).
    lost_workers: List[Tuple[str, int]] = dataclasses.field(default_factory=list)

    def add(self, outcome: Outcome) -> None:
        self.count += 1
        if outcome.status == "converted":
            self.converted += 1
            self.bytes_in += outcome.bytes_in
            self.bytes_out += outcome.bytes_out
        elif outcome.status == "skipped":
            self.skipped += 1

    def text(self) -> str:
        """The summary line, then each failure with its reason, as quib convert
        ends, then the workers lost. The sizes are those of the files converted."""
        count = self.count
        rate = count / self.seconds if self.seconds > 0 else 0.0
        line = (f"quib convert: {count} {'file' if count == 1 else 'files'} to "
                f"{TITLES[self.target]} in {self.seconds:.2f} s ({rate:.1f} files/s), "
                f"{self.workers} {'worker' if self.workers == 1 else 'workers'}: "
                f"{self.converted} converted ({_size_text(self.bytes_in)} in, "
                f"{_size_text(self.bytes_out)} out), {self.skipped} skipped, "
                f"{len(self.failed)} failed")
        lost = [f"  worker {worker}: lost during the run with {tasks} "
                f"{'task' if tasks == 1 else 'tasks'} in hand, run again elsewhere"
                for worker, tasks in self.lost_workers]
        return "\n".join([line] + [f"  {o.failure}" for o in self.failed] + lost)

def _size_text(size: int) -> str:
    return f"{size / 1e3:.1f} kB" if size < 1000000 else f"{size / 1e6:.1f} MB"


class Progress:
    """quib convert's progress bar on standard error: count, rate, time left."""

    def __init__(self, total: Optional[int], enabled: bool) -> None:
        self.total, self.enabled = total, enabled
        self.done = self.failed = 0
        self.start = time.monotonic()
        self.drawn = 0.0
        if enabled:
            self.draw()

    def step(self, failed: bool) -> None:
        self.done += 1
        self.failed += failed
        if self.enabled and time.monotonic() - self.drawn >= 0.2:
            self.draw()

    def line(self, columns: int) -> str:
        seconds = time.monotonic() - self.start
        rate = self.done / seconds if seconds > 0 else 0.0
        if self.total is None:  # names streamed: no end known
            tail = f" {self.done} files  {rate:.1f} files/s"
        else:
            left = ("--:--" if self.done == 0 or rate <= 0
                    else _clock((self.total - self.done) / rate))
            tail = f" {self.done}/{self.total}  {rate:.1f} files/s  {left} left"
        if self.failed:
            tail += f"  {self.failed} failed"
        room = columns - 1 - len(tail) - 2
        if room < 10 or self.total is None:
            return tail[1:]
        width = min(room, 50)
        filled = width if self.total == 0 else width * self.done // self.total
        return "[" + "#" * filled + "." * (width - filled) + "]" + tail

    def draw(self) -> None:
        import shutil

        self.drawn = time.monotonic()
        columns = shutil.get_terminal_size((80, 24)).columns
        sys.stderr.write("\r" + self.line(max(columns, 20)) + "\033[K")
        sys.stderr.flush()

    def stop(self) -> None:
        if self.enabled:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


def _clock(seconds: float) -> str:
    s = round(seconds)
    if s >= 3600:
        return f"{s // 3600}:{s // 60 % 60:02d}:{s % 60:02d}"
    return f"{s // 60}:{s % 60:02d}"


def stderr_is_terminal() -> bool:
    return sys.stderr.isatty() and os.environ.get("TERM") != "dumb"


def run(client: Any, files: Iterable[str], out_dir: str, settings: Settings,
        on_outcome: Optional[Callable[[Outcome], None]] = None,
        progress: bool = False, window: Optional[int] = None,
        files_per_task: Optional[int] = None, keep_outcomes: bool = True) -> Summary:
    """Converts files into out_dir on the cluster of a distributed.Client.

    files may be a generator: its names are read as tasks are submitted, so
    that the client holds the tasks in flight, not the archive (a folder's
    names are listed whole). A task converts files_per_task files (default:
    sized from the first names read, 1 to 32, so that each worker has 8 tasks
    or more of them). Each task's outcomes are taken from the cluster as soon
    as it ends (and on_outcome called with each), so that a worker lost
    later costs no rework. At most window tasks are out at a time (default: 4
    per worker, at least 8), so that the scheduler holds a few per worker. An
    output there before the run is counted as skipped, with no task, however
    recently it was made. The Summary keeps every outcome when keep_outcomes
    (memory by the number of files), else counts and failures alone.
    """
    from distributed import as_completed

    os.makedirs(out_dir, exist_ok=True)
    total = None
    if progress and isinstance(files, Sequence):
        total = sum(1 for _ in plan(files, out_dir, settings.target))
    # The workers import the converter (numpy, the extension) before the clock
    # starts, as a tool's start-up comes before its first file.
    client.run(importlib.import_module, __name__)
    bar = Progress(total, progress)
    started = time.time()
    clock = time.monotonic()
    # Rounded down: a file system's coarse timestamps must not make an output
    # of this run look older than it.
    run_started = float(int(started) - 1)
    workers = len(client.scheduler_info().get("workers", {}))
    seen_before = _worker_losses(client, None)[1]
    run_id = uuid.uuid4().hex
    summary = Summary(0.0, workers, settings.target)
    kept: Dict[int, Outcome] = {}
    failed: Dict[int, Outcome] = {}

    def report(i: int, outcome: Outcome) -> None:
        summary.add(outcome)
        if outcome.status == "failed":
            failed[i] = outcome
        if keep_outcomes:
            kept[i] = outcome
        bar.step(outcome.status == "failed")
        if on_outcome is not None:
            on_outcome(outcome)

    # The pairs that need a task, with their place in the order of the inputs.
    def waiting() -> Iterator[Tuple[int, Tuple[str, str]]]:
        for i, item in enumerate(plan(files, out_dir, settings.target)):
            if isinstance(item, Outcome):
                report(i, item)
            elif os.path.exists(item[1]):
                # There before the run: skipped here, whenever it was made, with
                # no task. Its publisher removed the temporaries of attempts
                # that died before it.
                report(i, Outcome(item[0], item[1], "skipped", _size(item[0]), _size(item[1])))
            else:
                yield i, item

    pending = waiting()
    slots = max(1, workers)
    # Sized from the names read ahead: 8 tasks a worker, of 1 to 32 files, and
    # smaller tasks at the end, so that the workers finish together.
    lookahead = 0 if files_per_task is not None else 32 * 8 * slots
    ahead: Deque[Tuple[int, Tuple[str, str]]] = collections.deque(
        itertools.islice(pending, lookahead))
    largest = files_per_task or max(1, min(32, len(ahead) // (8 * slots)))

    def batch() -> List[Tuple[int, Tuple[str, str]]]:
        ahead.extend(itertools.islice(pending, lookahead - len(ahead)))
        size = largest if not lookahead else max(1, min(largest, len(ahead) // (8 * slots)))
        taken = [ahead.popleft() for _ in range(min(size, len(ahead)))]
        taken.extend(itertools.islice(pending, size - len(taken)))
        return taken

    places: Dict[str, List[Tuple[int, Tuple[str, str]]]] = {}  # task key -> its pairs
    count = itertools.count()

    def submit() -> Optional[Any]:
        pairs = batch()
        if not pairs:
            return None
        future = client.submit(convert_files, [pair for _, pair in pairs], settings, run_started,
                               key=f"quib-convert-{run_id}-{next(count)}")
        places[future.key] = pairs
        return future

    first = [f for f in (submit() for _ in range(window or max(8, 4 * slots))) if f is not None]
    done = as_completed(first, with_results=True, raise_errors=False)
    for future, result in done:
        pairs = places.pop(future.key)
        future.release()
        if not isinstance(result, list):
            # A task that raised (one run on too many workers that died): its
            # error, as the scheduler gives it, for each of its files.
            error = result[1] if isinstance(result, tuple) and len(result) > 1 else result
            result = [Outcome(source, output, "failed", failure=f"{source}: {error!r}")
                      for _, (source, output) in pairs]
        for (i, _), outcome in zip(pairs, result):
            report(i, outcome)
        following = submit()
        if following is not None:
            done.add(following)
    bar.stop()
    summary.seconds = time.monotonic() - clock
    summary.failed = [failed[i] for i in sorted(failed)]
    summary.outcomes = [kept[i] for i in sorted(kept)]
    summary.lost_workers = _worker_losses(client, seen_before)[0]
    return summary


def _worker_losses(client: Any, after: Optional[float]) -> Tuple[List[Tuple[str, int]], float]:
    """The workers the scheduler removed after its event time after (all
    when None), with the number of tasks each had in hand; and the time of
    the scheduler's last event, to give as after later. Scheduler times
    only, so that no two hosts' clocks are compared."""
    try:
        events = client.get_events("all")
    except Exception:  # a scheduler that keeps no events: nothing to report
        return [], 0.0
    last = max((stamp for stamp, _ in events), default=0.0)
    lost = [(message["worker"], len(message.get("processing-tasks", ())))
            for stamp, message in events
            if (after is None or stamp > after) and isinstance(message, dict)
            and message.get("action") == "remove-worker" and "worker" in message]
    return lost, last
