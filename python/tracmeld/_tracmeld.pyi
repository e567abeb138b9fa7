# SPDX-License-Identifier: MIT
# The compiled part of the package, over the C library.
from typing import Optional, Tuple

from _typeshed import ReadableBuffer

_TrackTuple = Tuple[int, int, int]
# (outcome, reason, reason_track, format, track_count, division, merge_ran,
#  merge_bytes, events, bytes_after_tracks, tracks_passed_over, tracks)
_ReportTuple = Tuple[int, int, int, int, int, int, bool, int, int, int, int, Tuple[_TrackTuple, ...]]

RUNNING_STATUS: int
NOTE_OFF_AS_ON: int
SAVED: int
SAVE_ERROR: int
WRITE_ERROR: int

def convert(data: ReadableBuffer, flags: int) -> Tuple[_ReportTuple, Optional[bytes]]: ...
def convert_file(source: bytes, target: bytes, flags: int) -> Tuple[_ReportTuple, int, int, int]: ...
def reason_text(reason: int) -> str: ...
def reason_name(reason: int) -> str: ...
def outcome_name(outcome: int) -> str: ...
def version() -> str: ...
