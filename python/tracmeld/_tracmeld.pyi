# SPDX-License-Identifier: MIT
# The compiled part of the package, over the C library.
from os import PathLike
from typing import Any, List, Optional, Tuple, Union

from _typeshed import ReadableBuffer

from . import Report

# (report, save result or -1 when nothing was saved, errno of the failed read or save or 0)
_FileResult = Tuple[Report, int, int]

RUNNING_STATUS: int
NOTE_OFF_AS_ON: int
SAVED: int
SAVE_ERROR: int
WRITE_ERROR: int

def register_types(report: type, track: type, outcomes: Tuple[Any, ...],
                   reasons: Tuple[Any, ...], endings: Tuple[Any, ...]) -> None: ...
def convert(data: ReadableBuffer, flags: int) -> Tuple[Report, Optional[bytes]]: ...
def convert_file(source: Union[str, bytes, PathLike[str], PathLike[bytes]],
                 target: Union[str, bytes, PathLike[str], PathLike[bytes]],
                 flags: int) -> _FileResult: ...
def convert_files(sources: List[bytes], targets: List[bytes], flags: int, threads: int,
                  check_signals: bool) -> List[_FileResult]: ...
def install_save_cleanup() -> None: ...
def reason_text(reason: int) -> str: ...
def reason_name(reason: int) -> str: ...
def outcome_name(outcome: int) -> str: ...
def version() -> str: ...
