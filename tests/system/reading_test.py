# SPDX-License-Identifier: MIT
"""Every front end (tracmeld, tracmeld-batch, Python's convert_file and
convert_files) reads an input file as the library reads it: opened once
without waiting, then looked at and read through that descriptor, its header
chunk first.

The races are forced with strace, which holds the input's open (or its first
read) while this test replaces the file, puts a FIFO in its place, or cuts it
short or lengthens it; whole outputs or the reasons of the library follow,
never a cut-short output reported as converted, nor a hang. A 2 GiB file of
zeros is refused from its header under a memory limit far below its size,
and read so little that its peak memory stays small; 32 tracmeld runs at once
converting a file in place leave it whole.

Usage: reading_test.py TRACMELD TRACMELD_BATCH [--sanitized]
The Python cases run where the module can be imported (PYTHONPATH).
"""

import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import batchlib  # noqa: E402
from batchlib import Checks, midigen, read_file  # noqa: E402

SKIPPED = 77  # the status CTest takes for a skipped test
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
# How long strace holds the call, and how long a run may take before it counts as hung.
HOLD_SECONDS = 1.0
HANG_SECONDS = 20
# LeakSanitizer can't run under strace.
STRACE_ENVIRONMENT = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
GIB = 1 << 30

ORIGINAL = midigen.small_song(1)


def format0_of(notes):
    """A format 0 file of about 8 * notes bytes, copied as it is."""
    events = [(0, midigen.tempo(500000))]
    for step in range(notes):
        midigen.note(events, step * 120, 100, step % 16, 40 + step % 48, 90)
    return midigen.smf(0, batchlib.DIVISION, [midigen.track_data(events)])


# Longer than ORIGINAL: read with ORIGINAL's size it is a prefix that is still
# "copied".
REPLACEMENT = format0_of(3000)

PYTHON_RUN = r"""
import json, sys, tracmeld
way, source, target = sys.argv[1:4]
try:
    if way == "convert_file":
        result = tracmeld.convert_file(source, target)
    else:
        (result,) = tracmeld.convert_files([(source, target)], threads=1)
        if isinstance(result, Exception):
            raise result
    print(json.dumps([result.outcome.value, None]))
except tracmeld.Error as error:
    print(json.dumps([error.report.outcome.value, error.name]))
except OSError as error:
    print(json.dumps(["failed", "errno %d" % error.errno]))
"""


class FrontEnd:
    """One way of converting one file: the command it runs and what it told."""

    def __init__(self, name, tracmeld=None, batch=None, python_way=None):
        self.name = name
        self.tracmeld = tracmeld
        self.batch = batch
        self.python_way = python_way

    def paths(self, work):
        """(input, output): batch converts SRC/in.mid into DST/in.mid."""
        if self.batch is not None:
            return os.path.join(work, "src", "in.mid"), os.path.join(work, "dst", "in.mid")
        return os.path.join(work, "in.mid"), os.path.join(work, "out.mid")

    def command(self, work):
        source, target = self.paths(work)
        if self.tracmeld is not None:
            return [self.tracmeld, source, target]
        if self.batch is not None:
            return [self.batch, "-q", "-j1", "--report", os.path.join(work, "report.jsonl"),
                    os.path.dirname(source), os.path.dirname(target)]
        return [PYTHON, "-c", PYTHON_RUN, self.python_way, source, target]

    def told(self, work, status, stdout, stderr):
        """(outcome, reason or None, the batch's report record or None)."""
        if self.tracmeld is not None:
            return batchlib.tracmeld_outcome(status, stdout), None, None
        if self.batch is not None:
            records = batchlib.report_records(read_file(os.path.join(work, "report.jsonl")))
            record = records.get(b"in.mid")
            if record is None:
                return "no record", stderr.decode(errors="replace"), None
            return record["outcome"], record["reason"], record
        try:
            outcome, reason = json.loads(stdout.decode())
        except ValueError:
            return "crashed", (stdout + stderr).decode(errors="replace"), None
        return outcome, reason, None


def prepare(front_end, work, data):
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    source, _ = front_end.paths(work)
    os.makedirs(os.path.dirname(source), exist_ok=True)
    with open(source, "wb") as out:
        out.write(data)
    return source


def held_run(front_end, work, call, action):
    """Runs the front end under strace, which holds the first call of kind
    call on the input for HOLD_SECONDS; action runs once strace has logged
    the call's start. Returns (told, output, late) or None when the run hung;
    late: the call had run before action did, so nothing was forced."""
    source, target = front_end.paths(work)
    log = os.path.join(work, "strace.log")
    strace = [shutil.which("strace"), "-f", "-qq", "-o", log, "-P", source, "-e", "trace=" + call,
              "-e", "inject=%s:delay_enter=%d:when=1" % (call, HOLD_SECONDS * 1000000)]
    if front_end.batch is not None:
        # tracmeld-batch opens the input by its name in SRC's folder, which
        # strace sees as that name alone.
        strace[5:5] = ["-P", os.path.basename(source)]
    process = subprocess.Popen(strace + front_end.command(work), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=STRACE_ENVIRONMENT,
                               start_new_session=True)
    started = time.monotonic()
    text = ""
    while call + "(" not in text and process.poll() is None and time.monotonic() - started < 60:
        time.sleep(0.002)
        text = read_file(log).decode(errors="replace") if os.path.exists(log) else ""
    action(source)
    text = read_file(log).decode(errors="replace")
    late = any(call + "(" in line and "= " in line for line in text.splitlines())
    try:
        stdout, stderr = process.communicate(timeout=HANG_SECONDS)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return None
    told = front_end.told(work, process.returncode, stdout, stderr)
    output = read_file(target) if os.path.exists(target) else None
    return told, output, late


def replace_with(data):
    def action(source):
        replacement = source + ".new"
        with open(replacement, "wb") as out:
            out.write(data)
        os.rename(replacement, source)
    return action


def replace_with_fifo(source):
    os.mkfifo(source + ".new")
    os.rename(source + ".new", source)


def cut_short(source):
    os.truncate(source, len(ORIGINAL) // 2)


def lengthen(source):
    with open(source, "ab") as out:
        out.write(b"\x00" * 64)


def not_converted(front_end, python_reason, batch_outcome, batch_reason):
    """What each front end tells of an input that the library does not read
    or convert."""
    if front_end.tracmeld is not None:
        return ("failed", None)
    if front_end.batch is not None:
        return (batch_outcome, batch_reason)
    return ("failed", python_reason)


def forced_cases(checks, front_ends, root):
    converted_original = {}  # what each whole ORIGINAL gives, to tell a late run
    for front_end in front_ends:
        work = os.path.join(root, front_end.name)
        prepare(front_end, work, ORIGINAL)
        subprocess.run(front_end.command(work), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=60, check=False)
        converted_original[front_end.name] = read_file(front_end.paths(work)[1])

    changed = "the file changed while it was read"
    cases = [
        # name, call held, action, what is expected of a front end, input_bytes
        ("a longer file renamed over the input while it is opened", "openat",
         replace_with(REPLACEMENT), lambda front_end: ("copied", None), len(REPLACEMENT)),
        ("a FIFO renamed over the input while it is opened", "openat", replace_with_fifo,
         lambda front_end: not_converted(front_end, "NOT_REGULAR", "skipped",
                                         "not a regular file (a FIFO)"), 0),
        ("the input cut short while it is read", "read", cut_short,
         lambda front_end: not_converted(front_end, "CHANGED", "failed", changed), len(ORIGINAL)),
        ("the input lengthened while it is read", "read", lengthen,
         lambda front_end: not_converted(front_end, "CHANGED", "failed", changed), len(ORIGINAL)),
    ]
    for name, call, action, expected_of, input_bytes in cases:
        for front_end in front_ends:
            checks.case = "%s, %s" % (name, front_end.name)
            work = os.path.join(root, front_end.name)
            prepare(front_end, work, ORIGINAL)
            result = held_run(front_end, work, call, action)
            if not checks.check(result is not None, "hung"):
                continue
            (outcome, reason, record), output, late = result
            if late:
                # The call ran before the file changed: the original was read.
                print("note: %s: the change came too late to be forced" % checks.case)
                continue
            expected = expected_of(front_end)
            checks.check((outcome, reason) == expected,
                         "told %r, expected %r" % ((outcome, reason), expected))
            if expected[0] == "copied":
                checks.check(output == REPLACEMENT,
                             "output of %s bytes, not the replacement's %d" % (
                                 None if output is None else len(output), len(REPLACEMENT)))
            else:
                checks.check(output is None, "an output was saved")
            if record is not None:
                checks.check(record["input_bytes"] == input_bytes,
                             "input_bytes %r, expected %d" % (record["input_bytes"], input_bytes))
                checks.check((record["bytes_after_tracks"] is None) == (expected[0] != "copied"),
                             "bytes_after_tracks %r" % record["bytes_after_tracks"])


def measured_run(command, work, limit=None):
    """(status, stdout, stderr, seconds, peak resident MiB) of one run, its
    address space limited to limit bytes when given. The peak is at least
    this test's own: a child's count starts from its parent's
    (bench/header_first.py measures it alone)."""
    def limited():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    with open(os.path.join(work, "stdout"), "w+b") as stdout, \
            open(os.path.join(work, "stderr"), "w+b") as stderr:
        started = time.monotonic()
        process = subprocess.Popen(command, stdout=stdout, stderr=stderr, preexec_fn=limited)
        _, wait_status, usage = os.wait4(process.pid, 0)
        seconds = time.monotonic() - started
        process.returncode = os.waitstatus_to_exitcode(wait_status)
        stdout.seek(0)
        stderr.seek(0)
        return process.returncode, stdout.read(), stderr.read(), seconds, usage.ru_maxrss / 1024


def zeros_case(checks, front_ends, root, sanitized):
    """2 GiB of zeros, a hole, refused from its first 14 bytes: under a limit
    of memory far below its size (but in the sanitizers' builds, which need
    more address space than that), and with a peak of memory that reading it
    could never have."""
    for front_end in front_ends:
        checks.case = "2 GiB of zeros, %s" % front_end.name
        work = os.path.join(root, front_end.name)
        source = prepare(front_end, work, b"")
        os.truncate(source, 2 * GIB)
        if front_end.tracmeld is not None:
            expected = ("refused", None)
        elif front_end.batch is not None:
            expected = ("refused", 'no "MThd" header chunk')
        else:
            expected = ("refused", "NO_HEADER")
        status, stdout, stderr, seconds, peak = measured_run(
            front_end.command(work), work, None if sanitized else 512 << 20)
        told = front_end.told(work, status, stdout, stderr)
        checks.check(told[:2] == expected, "told %r, expected %r" % (told[:2], expected))
        if told[2] is not None:
            checks.check(told[2]["input_bytes"] == 2 * GIB and
                         told[2]["bytes_after_tracks"] == 0, "record %r" % told[2])
        checks.check(not os.path.exists(front_end.paths(work)[1]), "an output was saved")
        checks.check(peak < 256, "a peak of %.0f MiB" % peak)
        print("%s: refused in %.3f s, at a peak of at most %.1f MiB" % (
            checks.case, seconds, peak))


def in_place_runs(checks, tracmeld, root, rounds=200, runs=32):
    """32 tracmeld f f at once, round after round: f is always whole."""
    checks.case = "%d tracmeld f f at once" % runs
    work = os.path.join(root, "in place")
    os.makedirs(work)
    song = batchlib.long_song(3, 2000)
    path = os.path.join(work, "f.mid")
    with open(path, "wb") as out:
        out.write(song)
    subprocess.run([tracmeld, path, path], stdout=subprocess.DEVNULL, check=True)
    whole = read_file(path)
    broken = 0
    for _ in range(rounds):
        with open(path, "wb") as out:
            out.write(song)
        processes = [subprocess.Popen([tracmeld, "f.mid", "f.mid"], cwd=work,
                                      stdout=subprocess.DEVNULL) for _ in range(runs)]
        for process in processes:
            process.wait(timeout=HANG_SECONDS)
        broken += read_file(path) != whole
    checks.check(broken == 0, "f was not whole after %d of %d rounds" % (broken, rounds))


def python_available():
    return subprocess.run([PYTHON, "-c", "import tracmeld"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, check=False).returncode == 0


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    tracmeld, batch = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    sanitized = "--sanitized" in argv[3:]
    front_ends = [FrontEnd("command", tracmeld=tracmeld), FrontEnd("batch", batch=batch)]
    if python_available():
        front_ends += [FrontEnd("convert_file", python_way="convert_file"),
                       FrontEnd("convert_files", python_way="convert_files")]
    else:
        print("note: the Python module can't be imported; its cases are left out")
    checks = Checks()
    root = tempfile.mkdtemp(prefix="tracmeld-reading-")
    try:
        zeros_case(checks, front_ends, root, sanitized)
        in_place_runs(checks, tracmeld, root)
        has_strace = shutil.which("strace") is not None
        if has_strace:
            forced_cases(checks, front_ends, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    status = checks.finish("every front end read its inputs whole or told why not")
    if status == 0 and not has_strace:
        print("skipped: strace is not installed (Debian package strace): the races were not forced")
        return SKIPPED
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
