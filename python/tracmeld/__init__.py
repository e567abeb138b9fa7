# SPDX-License-Identifier: MIT
"""Standard MIDI Files of format 1 merged into format 0.

The tracks of a format 1 file are merged into the one track of a format 0
file, in time order, events at the same time grouped by track, lower track
first. A file of format 0, or of format 1 with one track, is copied. The
GIL is released while a file converts and saves, so threads convert at once;
convert_files converts a whole list of files on every core in one call,
convert_tree a whole folder as tracmeld-batch does, convert_many a list of
buffers in memory.

    >>> import tracmeld
    >>> with open("song.mid", "rb") as song:
    ...     data = tracmeld.convert(song.read(), running_status=True)
    >>> tracmeld.convert_file("song.mid", "song-format0.mid").outcome
    <Outcome.MERGED: 'merged'>
    >>> tracmeld.convert_files([("a.mid", "out/a.mid"), ("b.mid", "out/b.mid")])
    [Report(outcome=<Outcome.MERGED: 'merged'>, ...), FileNotFoundError(2, ...)]
    >>> [(r.path, r.outcome) for r in tracmeld.convert_tree("songs", "songs-format0")]
    [('a.mid', 'merged'), ('rock/b.mid', 'copied'), ('rock/c.mid', 'refused')]

A refused file raises RefusedError, any other failed conversion
ConversionError, both subclasses of Error (a ValueError); a file that cannot
be read or saved raises OSError.
"""

from __future__ import annotations

import dataclasses
import enum
import errno
import os
import threading
from typing import TYPE_CHECKING, Iterable, List, NamedTuple, Tuple, Union

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer

from . import _tracmeld
from ._words import Outcome, Reason, TrackEnding

__version__: str = _tracmeld.version()

__all__ = [
    "ConversionError",
    "Error",
    "Outcome",
    "Reason",
    "RefusedError",
    "Report",
    "TrackEnding",
    "TrackReport",
    "TreeResult",
    "__version__",
    "convert",
    "convert_file",
    "convert_files",
    "convert_many",
    "convert_tree",
    "convert_with_report",
    "install_save_cleanup",
]

StrPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


# Outcome, Reason and TrackEnding are made from the table the library's words
# come from; they are tracmeld's.
for _words_class in (Outcome, Reason, TrackEnding):
    _words_class.__module__ = __name__


# Indexed by the library's outcome codes, as the table lists them.
_OUTCOMES = tuple(Outcome)


class TrackReport(NamedTuple):
    """One input track of a merge."""

    events: int
    """Events of this track written to the output."""
    ending: TrackEnding
    """How the track ended."""
    bytes_passed_over: int
    """Bytes of its chunk not written: after End of Track, or of the
    incomplete event at its end."""


@dataclasses.dataclass(frozen=True)
class Report:
    """What a conversion did. Returned by convert_with_report and
    convert_file, and carried by every Error as its report attribute."""

    outcome: Outcome
    reason: Reason
    """Reason.NONE when merged or copied."""
    reason_track: int | None
    """The index in tracks of the track the reason is about, else None:
    reason_track_number - 1."""
    format: int
    """The header's format word (0 when there was no header)."""
    track_count: int
    """The header's track count."""
    division: int
    """The header's division word."""
    merge_ran: bool
    """Whether the merge ran to its end (also when it failed)."""
    merge_bytes: int
    """The merge's closing byte count."""
    events: int
    """Events the merge wrote, its closing End of Track not counted."""
    bytes_after_tracks: int
    """Bytes of the input behind the last track chunk read."""
    tracks_passed_over: int
    """Tracks that ended otherwise than at End of Track, or had bytes
    passed over."""
    tracks: Tuple[TrackReport, ...]
    """One entry per input track when the merge ran, else empty."""
    output_size: int
    """Bytes of the output (0 when it failed)."""

    @property
    def reason_track_number(self) -> int | None:
        """The number of the track the reason is about, counted from 1 as in
        every message, else None."""
        return None if self.reason_track is None else self.reason_track + 1


class Error(ValueError):
    """A file that tracmeld does not convert.

    Attributes: code (a Reason), name (its short name, e.g. "TRACK_MISSING"),
    reason (its words), track_number (the number of the track it is about,
    counted from 1 as in the message, or None), track (that track's index in
    report.tracks, track_number - 1), report (the Report) and filename (the
    input path for convert_file, else None).
    """

    def __init__(self, report: Report, filename: StrPath | None = None) -> None:
        self.report = report
        self.code = report.reason
        self.name: str = _tracmeld.reason_name(report.reason)
        self.reason: str = _tracmeld.reason_text(report.reason)
        self.track = report.reason_track
        self.track_number = report.reason_track_number
        self.filename = filename
        message = f"{self.reason} ({self.name}, reason {int(self.code)}"
        if self.track_number is not None:
            message += f", track {self.track_number}"
        message += ")"
        if filename is not None:
            message = f"{os.fsdecode(filename)}: {message}"
        super().__init__(message)

    def __reduce__(self):  # pickled with its report, e.g. back from a Dask worker
        return (type(self), (self.report, self.filename))


class RefusedError(Error):
    """The header was refused: no "MThd" header chunk or fewer than 14 bytes,
    format 2 or above, 64 tracks or more, or format 1 with no tracks."""


class ConversionError(Error):
    """Any other failed conversion: a track chunk missing or reaching past the
    end, damaged track data, empty or too large input, no memory, a source
    that is not a regular file (a FIFO, device or socket, never opened for
    reading nor waited for) or one that changed while it was read."""


_RUNNING_STATUS = _tracmeld.RUNNING_STATUS
_NOTE_OFF_AS_ON = _tracmeld.NOTE_OFF_AS_ON
_SAVED = _tracmeld.SAVED


def _flags(running_status: bool, note_off_as_on: bool) -> int:
    return (_RUNNING_STATUS if running_status else 0) | (_NOTE_OFF_AS_ON if note_off_as_on else 0)


# Reports are made by the compiled part, as the generated __init__ would make
# them but without its object.__setattr__ per field: one is made for every
# file converted, with the GIL held.
_tracmeld.register_types(Report, TrackReport, _OUTCOMES, tuple(Reason), tuple(TrackEnding))


def _error(report: Report, filename: StrPath | None = None) -> Error:
    if report.outcome is Outcome.REFUSED:
        return RefusedError(report, filename)
    return ConversionError(report, filename)


def convert_with_report(data: ReadableBuffer, *, running_status: bool = False,
                        note_off_as_on: bool = False) -> tuple[bytes, Report]:
    """Converts a whole Standard MIDI File held in memory and tells what was
    done: returns (output bytes, Report).

    data is any bytes-like object (bytes, bytearray, memoryview, mmap...); it
    is read in place, never changed, and must not be changed while the call
    runs. running_status leaves out a channel status that repeats the one
    written before (option -r of the tracmeld command); note_off_as_on writes
    Note Off as Note On with velocity 0 (option -o).

    Raises RefusedError or ConversionError (with the report) when the file is
    not converted, TypeError when data is not bytes-like.
    """
    report, output = _tracmeld.convert(data, _flags(running_status, note_off_as_on))
    if output is None:
        raise _error(report)
    return output, report


def convert(data: ReadableBuffer, *, running_status: bool = False, note_off_as_on: bool = False) -> bytes:
    """Converts a whole Standard MIDI File held in memory and returns the
    output's bytes: the format 0 file, or the copy of a file that needs no
    merge. Takes and raises what convert_with_report does."""
    return convert_with_report(data, running_status=running_status,
                               note_off_as_on=note_off_as_on)[0]


def _os_error(number: int, filename: StrPath) -> OSError:
    number = number or errno.EIO
    return OSError(number, os.strerror(number), filename)


def convert_file(src: StrPath, dst: StrPath, *, running_status: bool = False,
                 note_off_as_on: bool = False) -> Report:
    """Converts the file src and saves the output as dst, as the tracmeld
    command does, and returns the Report (its outcome is Outcome.MERGED or
    Outcome.COPIED).

    src is opened once without waiting and read through what was opened, its
    header chunk first (a file the header refuses is not read further), and
    whole before dst is written, so both may name the same file.
    The output goes to a new temporary file beside dst that replaces it only
    once complete (synced to disk when it replaces a file); an existing dst
    keeps its permission bits, a symbolic link is followed. After a failure
    no output is written and an existing dst is as it was.

    Raises RefusedError or ConversionError (with filename set to src) when
    the file is not converted (ConversionError with Reason.NOT_REGULAR for a
    FIFO, device or socket, Reason.CHANGED for a file that changed while it
    was read); OSError, with errno and filename, when src
    cannot be read or dst cannot be written; TypeError for a path that is
    not str, bytes or os.PathLike.
    """
    # The paths are encoded by the compiled part, as the os module encodes
    # them: the less Python runs around the conversion, the less the GIL is
    # held, which is what limits threads.
    result = _file_result(_tracmeld.convert_file(
        src, dst, (_RUNNING_STATUS if running_status else 0) | (
            _NOTE_OFF_AS_ON if note_off_as_on else 0)), src, dst)
    if result.__class__ is Report:
        return result
    raise result


def convert_files(pairs: Iterable[Tuple[StrPath, StrPath]], *, running_status: bool = False,
                  note_off_as_on: bool = False,
                  threads: int | None = None) -> List[Report | Exception]:
    """Converts many files at once: each (src, dst) of pairs as
    convert_file(src, dst) converts and saves it, on threads native threads
    (default: one per core this process may run on; 1 converts in the calling
    thread), with the GIL released until every file is done.

    Returns a list in the order of pairs holding, for each file, the Report
    that convert_file returns or the exception it would raise: RefusedError,
    ConversionError or OSError with its filename. A file that fails does not
    stop the others. Python threads may each call convert_files on a share of
    a collection at once.

    Raises only for the call itself, before any file is read: TypeError when
    an item is not a pair of str, bytes or os.PathLike paths, ValueError for
    a path with a null byte or threads below 1. Ctrl-C (or any signal handler
    that raises) stops the batch within about 0.1 s: the files being saved
    are finished, no other is started, and the exception propagates. Every
    signal that comes before the call returns has its handler run by the
    call: Ctrl-C pressed again while the batch stops raises no second
    KeyboardInterrupt.
    """
    pairs = list(pairs)
    # Tuples and lists of two paths are read in one call; any other item
    # goes through the checks that name it, as a pair of any iterable.
    given = pairs
    paths = _tracmeld.PathPairs.read(pairs)
    if paths is None:
        sources, targets, given = _pair_paths(pairs)
        paths = _tracmeld.PathPairs(sources, targets)
    threads = _threads(threads)
    results, failed = _tracmeld.convert_files(
        paths, _flags(running_status, note_off_as_on), threads,
        threading.current_thread() is threading.main_thread())
    for index in failed:
        src, dst = given[index]
        results[index] = _file_result(results[index], src, dst)
    return results


def _pair_paths(pairs: List) -> Tuple[List[bytes], List[bytes], List[Tuple[StrPath, StrPath]]]:
    """The encoded sources and targets of pairs, and each pair as a tuple;
    TypeError or ValueError for the first item that is not a pair of paths."""
    sources = []
    targets = []
    given = []
    for index, pair in enumerate(pairs):
        if isinstance(pair, (str, bytes, os.PathLike)):
            raise TypeError(f"item {index} of pairs is a path, not a (src, dst) pair")
        try:
            src, dst = pair
        except (TypeError, ValueError):
            raise TypeError(f"item {index} of pairs is not a (src, dst) pair: {pair!r}") from None
        sources.append(_path_bytes(os.fspath(src)))
        targets.append(_path_bytes(os.fspath(dst)))
        given.append((src, dst))
    return sources, targets, given


def _threads(threads: int | None) -> int:
    if threads is None:
        return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (
            os.cpu_count() or 1)
    if isinstance(threads, bool) or not isinstance(threads, int):
        raise TypeError(f"threads must be an int or None, not {type(threads).__name__}")
    if threads < 1:
        raise ValueError(f"threads must be at least 1, not {threads}")
    return threads


def convert_many(datas: Iterable[ReadableBuffer], *, running_status: bool = False,
                 note_off_as_on: bool = False,
                 threads: int | None = None) -> List[bytes | Error]:
    """Converts many Standard MIDI Files held in memory at once: each
    bytes-like object of datas as convert converts it, on threads native
    threads (default: one per core this process may run on), with the GIL
    released until every one is done.

    Returns a list in the order of datas holding, for each, the output bytes
    that convert returns or, in its place, the RefusedError or
    ConversionError (with its report) that convert would raise: one that is
    not converted does not stop the others. The buffers are read in place
    and must not be changed while the call runs.

    Raises only for the call itself, before anything is converted: TypeError
    when an item is not bytes-like, TypeError or ValueError for threads.
    Ctrl-C stops the call as it stops convert_files.
    """
    threads = _threads(threads)
    raws = _tracmeld.convert_many(datas, _flags(running_status, note_off_as_on), threads,
                                  threading.current_thread() is threading.main_thread())
    return [raw if raw.__class__ is bytes else _error(raw) for raw in raws]


class TreeResult(NamedTuple):
    """What convert_tree did with one entry of the tree: what a line of
    tracmeld-batch's --report says of it."""

    path: str | bytes
    """The path below src (and dst) with "/" between folders; bytes when src
    was given as bytes, else decoded as os.fsdecode decodes (a name that is
    not UTF-8 keeps its bytes as surrogates). "." for src itself."""
    outcome: str
    """The word of the report line: one of "merged", "copied", "refused",
    "failed" and "skipped", and in place "unchanged" (already format 0: left
    as it is, not written)."""
    reason: str | None
    """Why it was refused, failed or skipped, in tracmeld-batch's words;
    None when merged or copied (and for an output that was current with
    update)."""
    input_bytes: int
    """The size of the input, as far as it was looked at."""
    output_bytes: int
    """Bytes written to the output (0 when none was written)."""
    report: Report | None
    """The library's Report when it read the input, else None."""


class _TreeStart(enum.IntEnum):
    STARTED = 0
    SOURCE_ERROR = 1
    TARGET_ERROR = 2
    TARGET_INSIDE = 3
    SOURCE_INSIDE = 4


def convert_tree(src: StrPath, dst: StrPath, *, running_status: bool = False,
                 note_off_as_on: bool = False, threads: int | None = None,
                 update: bool = False) -> List[TreeResult]:
    """Converts every MIDI file below the folder src into the same place
    below dst, making the folders of dst it needs, as tracmeld-batch src dst
    does, on threads native threads (default: one per core this process may
    run on) with the GIL released until every file is done.

    The rules are the command's: a file counts by its name (.mid, .midi,
    .kar, .smf, in any case); a symbolic link to a file is read, a link to a
    folder is not followed, a FIFO, device or socket is skipped unopened; a
    folder that cannot be read fails alone. Every folder is opened from src's
    and dst's own descriptors, never through a link, and nothing is written
    through a link in dst. Each output is saved as convert_file saves it.
    dst the same folder as src converts in place. update (the command's -u)
    skips a file whose output is not older than it.

    Returns a TreeResult for every entry the walk found, in the order of the
    walk: folder by folder, each folder's names in byte order. A file that is
    not converted does not stop the others.

    Raises before anything is converted: OSError (FileNotFoundError,
    NotADirectoryError, PermissionError...) with filename src when src cannot
    be opened as a folder, or with filename dst when dst cannot be made;
    ValueError when dst lies inside src or src inside dst (by their resolved
    paths); TypeError for a path that is not str, bytes or os.PathLike.
    Ctrl-C stops the call as it stops convert_files: the files being saved are
    finished, no other is started.
    """
    threads = _threads(threads)
    started, number, raws = _tracmeld.convert_tree(
        src, dst, _flags(running_status, note_off_as_on), bool(update), threads,
        threading.current_thread() is threading.main_thread())
    if started == _TreeStart.SOURCE_ERROR:
        raise _os_error(number, src)
    if started == _TreeStart.TARGET_ERROR:
        raise _os_error(number, dst)
    if started == _TreeStart.TARGET_INSIDE:
        raise ValueError(f"dst {os.fsdecode(dst)!r} lies inside src {os.fsdecode(src)!r}; "
                         "choose a folder outside it, or src itself to convert in place")
    if started == _TreeStart.SOURCE_INSIDE:
        raise ValueError(f"src {os.fsdecode(src)!r} lies inside dst {os.fsdecode(dst)!r}; "
                         "choose a dst outside it, or src itself to convert in place")
    as_bytes = isinstance(os.fspath(src), bytes)
    return [TreeResult(path if as_bytes else os.fsdecode(path), *rest)
            for path, *rest in raws]


def _file_result(raw: tuple, src: StrPath, dst: StrPath) -> Report | Exception:
    """The Report of a conversion and save, or the exception it ends in."""
    report, saved, error_number = raw
    if saved == _SAVED:
        return report
    # The errors name the paths as they were given, as the os module's do.
    if report.reason is Reason.READ_ERROR:
        return _os_error(error_number, src)
    if saved < 0:
        return _error(report, src)
    return _os_error(error_number, dst)


def install_save_cleanup() -> None:
    """Makes SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM and the other signals
    that end a process by default (and SIGINT and SIGPIPE, when they are at
    their default action) remove the temporary files of the saves in
    progress before they end the process as they would have ended it.

    Without it, such a signal during convert_file or convert_files can leave
    a temporary file (named .tracmeld-...) beside the target. A signal with a
    handler keeps it: Python's own SIGINT handler stays, so Ctrl-C raises
    KeyboardInterrupt once the saves in progress have finished, and a
    handler set with signal.signal before or after this call is called as
    usual, and is never swapped out meanwhile, not even for a moment. An ignored signal (SIGPIPE, as Python sets it) stays ignored.
    signal.getsignal still tells SIG_DFL for the signals taken over. Call it
    once, before converting; raises OSError when the handlers cannot be
    installed.
    """
    _tracmeld.install_save_cleanup()


def _path_bytes(path: str | bytes) -> bytes:
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("embedded null byte")
    return encoded
