# SPDX-License-Identifier: MIT
# The compiled part of the package, over the C library.
from os import PathLike
from typing import Any, Iterable, List, Optional, Tuple, Union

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
class PathPairs:
    def __init__(self, sources: List[bytes], targets: List[bytes]) -> None: ...
    # None when an item is not a tuple or list of two paths, or a path is refused
    @staticmethod
    def read(pairs: List[Any]) -> Optional[PathPairs]: ...
# ([the Report of each file saved, else its _FileResult, ...] in the order of the paths,
# [the indices of the _FileResults]); the paths are given up
def convert_files(paths: PathPairs, flags: int, threads: int,
                  check_signals: bool) -> Tuple[List[Union[Report, _FileResult]], List[int]]: ...
# (start code: 0 started, 1 SRC not opened, 2 DST not made, 3 DST inside SRC, 4 SRC inside
# DST; errno for 1 and 2; [(path, outcome, reason, input bytes, output bytes, report or
# None), ...] in the order of the walk, or None when it did not start)
def convert_tree(source: Union[str, bytes, PathLike[str], PathLike[bytes]],
                 target: Union[str, bytes, PathLike[str], PathLike[bytes]], flags: int,
                 update: bool, threads: int, check_signals: bool
                 ) -> Tuple[int, int, Optional[List[Tuple[bytes, str, Optional[str], int, int,
                                                          Optional[Report]]]]]: ...
# [output bytes, or the Report of one not converted, ...] in the order of datas
def convert_many(datas: Iterable[ReadableBuffer], flags: int, threads: int,
                 check_signals: bool) -> List[Union[bytes, Report]]: ...
def install_save_cleanup() -> None: ...
def reason_text(reason: int) -> str: ...
def reason_name(reason: int) -> str: ...
def outcome_name(outcome: int) -> str: ...
def version() -> str: ...
