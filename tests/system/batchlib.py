# SPDX-License-Identifier: MIT
"""What the tests of tracmeld-batch share: fixture files for every outcome,
trees on disk, runs of both commands, the report parsed, checks collected.

Paths below a tree are bytes, since names need not be UTF-8.
"""

import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import midigen  # noqa: E402
from midigen import chunk, note, smf, tempo, track_data  # noqa: E402

UNPRIVILEGED = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
NOBODY = 65534

# tracmeld's option argument for each option set of the collection command.
OPTION_SETS = [([], []), (["-r"], ["-r"]), (["-o"], ["-o"]), (["-r", "-o"], ["-ro"])]

DIVISION = 480


def long_song(seed, notes, track_count=4):
    """A format 1 file of about 8 * notes * track_count bytes."""
    tracks = [track_data([(0, tempo(500000 + seed))], end_tick=notes * 120)]
    for index in range(1, track_count):
        events = []
        for step in range(notes):
            note(events, step * 120, 100, index, 40 + (seed + step * index) % 48, 90,
                 off_as_on=bool(step % 3 == 0))
        tracks.append(track_data(events, running_status=bool((seed + index) % 2)))
    return smf(1, DIVISION, tracks)


def one_track_format1(seed):
    events = [(0, tempo(500000))]
    for step in range(3):
        note(events, step * DIVISION, DIVISION, 0, 60 + seed + step, 80)
    return smf(1, DIVISION, [track_data(events)])


def header(format_word, track_count, division=DIVISION):
    return b"MThd\x00\x00\x00\x06" + bytes([format_word >> 8, format_word & 0xFF,
                                             track_count >> 8, track_count & 0xFF,
                                             division >> 8, division & 0xFF])


def damaged_tracks(kind):
    """Two-track files whose second track is damaged in one way."""
    good = track_data([(0, tempo(500000)), (0, bytes([0xC0, 5]))], end_tick=960)
    second = {
        # Bytes after End of Track, passed over.
        "after_end": chunk(b"MTrk", track_data([(0, b"\x90\x3c\x40"), (480, b"\x80\x3c\x40")])
                           + b"\x00\x90\x40\x40"),
        # The data ends between events without End of Track.
        "no_end": chunk(b"MTrk", b"\x00\x90\x3c\x40\x83\x60\x80\x3c\x40"),
        # The data ends inside an event.
        "inside_event": chunk(b"MTrk", b"\x00\x90\x3c\x40\x83\x60\x80\x3c"),
        # A running status before any status.
        "no_status": chunk(b"MTrk", b"\x00\x3c\x40\x00\xff\x2f\x00"),
        # A delta-time beyond the largest written form.
        "value_too_large": chunk(b"MTrk", b"\xff\xff\xff\xff\x7f\x90\x3c\x40\x00\xff\x2f\x00"),
        # A chunk tag that is not "MTrk".
        "not_mtrk": chunk(b"MTrX", b"\x00\xff\x2f\x00"),
        # A chunk length past the end of the file.
        "past_end": b"MTrk\x00\x01\x00\x00\x00\x90\x3c\x40",
        # The header counts two tracks; there is one.
        "missing": b"",
    }[kind]
    return header(1, 2) + chunk(b"MTrk", good) + second


# One file for every outcome and every way a merge passes bytes over.
FIXTURES = {
    "merged, 3 tracks": midigen.small_song(1),
    "merged, 24 tracks": midigen.small_song(2, track_count=24),
    "merged, player song": midigen.player_song(),
    "merged, long": long_song(3, 400),
    "merged, bytes after End of Track": damaged_tracks("after_end"),
    "merged, no End of Track": damaged_tracks("no_end"),
    "merged, data ends inside an event": damaged_tracks("inside_event"),
    "merged, bytes after the tracks": midigen.small_song(4) + b"trailing bytes",
    "copied, format 0": midigen.format0_song(5),
    "copied, format 0 with trailing bytes": midigen.format0_song(6) + b"\x00\x01",
    "copied, format 1 with one track": one_track_format1(7),
    "refused, no header": b"RIFF\x00\x00\x00\x04RMID",
    "refused, short": b"MThd\x00\x00",
    "refused, format 2": header(2, 2) + chunk(b"MTrk", b"\x00\xff\x2f\x00") * 2,
    "refused, 64 tracks": header(1, 64) + chunk(b"MTrk", b"\x00\xff\x2f\x00") * 64,
    "refused, no tracks": header(1, 0),
    "failed, empty": b"",
    "failed, running status without status": damaged_tracks("no_status"),
    "failed, delta-time too large": damaged_tracks("value_too_large"),
    "failed, chunk not MTrk": damaged_tracks("not_mtrk"),
    "failed, chunk past the end": damaged_tracks("past_end"),
    "failed, track missing": damaged_tracks("missing"),
}


def write_tree(root, files):
    """files: relative path (bytes or str) -> contents."""
    for relative, data in files.items():
        path = os.path.join(os.fsencode(root), os.fsencode(relative))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)


def files_below(root):
    """Relative paths (bytes) of everything below root that is not a folder."""
    root = os.fsencode(root)
    found = set()
    for folder, folders, names in os.walk(root):
        for name in names + [name for name in folders
                             if os.path.islink(os.path.join(folder, name))]:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def temporaries(root):
    return sorted(path for path in files_below(root)
                  if os.path.basename(path).startswith(b".tracmeld-"))


def read_file(path):
    with open(path, "rb") as file:
        return file.read()


def run(command, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    kwargs.setdefault("timeout", 300)  # a hang is a failure, never a slow pass
    return subprocess.run(command, **kwargs)


def tracmeld_outcome(status, console):
    """The outcome tracmeld's console bytes and status tell."""
    if b"!This File is Format Type 0 Already" in console and status == 0:
        return "copied"
    if b"\nError\n" in console:
        return "refused"
    return "merged" if status == 0 else "failed"


def convert_alone(tracmeld, source, option_argument, work):
    """(outcome, output bytes or None) of tracmeld run on one file."""
    target = os.path.join(work, "alone.mid")
    if os.path.exists(target):
        os.unlink(target)
    result = run([tracmeld, *option_argument, source, target])
    outcome = tracmeld_outcome(result.returncode, result.stdout)
    output = read_file(target) if os.path.exists(target) else None
    return outcome, output


def report_records(text):
    """The report's records by path (bytes); every line must be a whole object."""
    records = {}
    for line in text.split(b"\n")[:-1]:
        record = json.loads(line.decode("utf-8"))
        path = record["path"].encode("utf-8", "surrogateescape")
        if path in records:
            raise ValueError("the report names %r twice" % path)
        records[path] = record
    if text and not text.endswith(b"\n"):
        raise ValueError("the report ends inside a line: %r" % text[-80:])
    return records


# The unchanged count is there in place only.
SUMMARY = re.compile(rb"(\d+) files?: (\d+) merged, (\d+) copied, (?:(\d+) unchanged, )?"
                     rb"(\d+) refused, (\d+) failed, (\d+) skipped in \d+\.\d\d s")


class Checks:
    """Failures collected by case, printed at the end."""

    def __init__(self):
        self.failures = []
        self.case = ""

    def check(self, condition, message):
        if not condition:
            self.failures.append("%s: %s" % (self.case, message) if self.case else message)
        return condition

    def finish(self, done_message):
        for failure in self.failures:
            print("FAILED " + failure)
        if not self.failures:
            print(done_message)
        return 1 if self.failures else 0


def make_readable_by_nobody(path):
    """Hands a work folder and all below it to the unprivileged user."""
    for folder, folders, names in os.walk(path):
        for name in folders + names:
            os.lchown(os.path.join(folder, name), NOBODY, NOBODY)
    os.chown(path, NOBODY, NOBODY)


class HeldReport:
    """A pipe for the command's standard output (its report, --report -) that
    is full before the command starts, so that the command waits at its first
    report line: after the first file is saved, before it is counted. The
    test then changes what it likes and lets the command go on."""

    SIZE = 4096  # a pipe holds no less than a page

    def __init__(self):
        self.read_fd, self.write_fd = os.pipe()
        F_SETPIPE_SZ = 1031
        import fcntl
        fcntl.fcntl(self.write_fd, F_SETPIPE_SZ, self.SIZE)
        os.write(self.write_fd, b"\0" * self.SIZE)

    def wait_until_held(self, pid, timeout=120):
        """Returns once a thread of pid waits to write on its standard output."""
        import time
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                for task in os.listdir("/proc/%d/task" % pid):
                    with open("/proc/%d/task/%s/syscall" % (pid, task)) as calls:
                        if calls.read().startswith("1 0x1 "):  # write(1, ...)
                            return True
            except OSError:
                return False  # the process has ended
            time.sleep(0.01)
        return False

    def release(self):
        """Takes the filling out, closes the test's write end, and returns the
        descriptor the report is read from."""
        os.close(self.write_fd)
        taken = b""
        while len(taken) < self.SIZE:
            taken += os.read(self.read_fd, self.SIZE - len(taken))
        return self.read_fd


def tree_state(folder):
    """Every name below folder with its bytes, owner, mode and time of change:
    equal before and after a run when the run changed nothing there."""
    state = {}
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(root, name)
            status = os.lstat(path)
            contents = read_file(path) if os.path.isfile(path) else None
            state[path] = (contents, status.st_uid, status.st_gid, status.st_mode,
                           status.st_mtime_ns)
    return state
