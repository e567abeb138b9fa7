# SPDX-License-Identifier: MIT
"""Standard MIDI File bytes for the tests, and the tracmeld command to hold the
module's output against."""

import os
import struct
import subprocess
import tempfile

COMMAND = os.environ["TRACMELD_COMMAND"]

END_OF_TRACK = "FF 2F 00"

# Keyword options of the module and the option argument of the command.
OPTION_SETS = [
    ({}, []),
    ({"running_status": True}, ["-r"]),
    ({"note_off_as_on": True}, ["-o"]),
    ({"running_status": True, "note_off_as_on": True}, ["-ro"]),
]


def hex_bytes(text):
    """Bytes from hex pairs; spaces and commas are for the eye."""
    return bytes.fromhex(text.replace(",", " "))


def varlen(value):
    """The shortest variable-length quantity for value."""
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def chunk(tag, data):
    return tag + struct.pack(">I", len(data)) + data


def header(format_word, track_count, division=480):
    return chunk(b"MThd", struct.pack(">HHH", format_word, track_count, division))


def smf(format_word, tracks, division=480):
    """A whole file; each track is bytes or hex text of its chunk data."""
    datas = [hex_bytes(t) if isinstance(t, str) else t for t in tracks]
    return header(format_word, len(datas), division) + b"".join(chunk(b"MTrk", d) for d in datas)


def format0(track):
    """The format 0 file the merge writes: header of length 6, one track chunk."""
    return smf(0, [track])


def run_command(data, option_argument, folder=None):
    """What the tracmeld command writes for data: (exit status, output bytes or
    None when it wrote no file)."""
    with tempfile.TemporaryDirectory(dir=folder) as work:
        source = os.path.join(work, "in.mid")
        target = os.path.join(work, "out.mid")
        with open(source, "wb") as out:
            out.write(data)
        status = subprocess.run([COMMAND, *option_argument, source, target],
                                stdout=subprocess.DEVNULL, check=False).returncode
        if not os.path.exists(target):
            return status, None
        with open(target, "rb") as result:
            return status, result.read()
