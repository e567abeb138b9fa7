# SPDX-License-Identifier: MIT
"""tracmeld-batch on SIGINT and SIGTERM: no file is started after the
signal, the files in progress are finished, no temporary file is left, the
report holds every file done, and the status is 130 or 143; a second signal
ends the run at once, still without a temporary file.

The signals come at known points of the run: from this test while the
command writes an output into a FIFO that this test reads, or from strace,
which sends them when the command makes a given system call.

Usage: batch_signal_test.py TRACMELD_BATCH TRACMELD
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import batchlib  # noqa: E402
from batchlib import Checks, midigen, read_file  # noqa: E402

# The first file, and the largest, so that it is the first saved.
PIPE_FILLING_SONG = batchlib.long_song(3, 6000)
NAMES = ["1.mid", "2.mid", "3.mid", "4.mid", "5.mid", "6.mid"]
SKIPPED = 77  # the status CTest takes for a skipped test
# LeakSanitizer can't run under strace; the sanitizer build is otherwise unchanged.
STRACE_ENVIRONMENT = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")


def make_tree(work, first_name=None):
    source = os.path.join(work, "src")
    target = os.path.join(work, "dst")
    batchlib.write_tree(source, {name: midigen.small_song(index + 1)
                                 for index, name in enumerate(NAMES)})
    if first_name is not None:
        batchlib.write_tree(source, {first_name: PIPE_FILLING_SONG})
    return source, target


def wait_for_notice(stream, signal_name):
    """Reads standard error up to the line that tells of the stop."""
    seen = b""
    notice = b"tracmeld-batch: stopping on %s" % signal_name.encode()
    while notice not in seen:
        piece = os.read(stream.fileno(), 4096)
        if not piece:
            break
        seen += piece
    return seen


def check_stopped(checks, records, target, done, not_started, status, expected_status, err,
                  original=None):
    """done: paths that must be converted; not_started: paths that must not be."""
    checks.check(status == expected_status, "status %d, expected %d; stderr %r"
                 % (status, expected_status, err[-300:]))
    checks.check(batchlib.temporaries(target) == [], "temporary files left: %s"
                 % batchlib.temporaries(target))
    if done is not None:
        checks.check(set(records) == {os.fsencode(name) for name in done},
                     "the report names %s, expected %s" % (sorted(records), sorted(done)))
    for name in not_started:
        path = os.path.join(target, name)
        if original is None:
            checks.check(not os.path.exists(path), "%s was written after the signal" % name)
        else:
            checks.check(read_file(path) == original[name], "%s was changed" % name)


def converted_alone(tracmeld, data, work):
    path = os.path.join(work, "alone-input.mid")
    with open(path, "wb") as file:
        file.write(data)
    return batchlib.convert_alone(tracmeld, path, [], work)[1]


def signal_main_thread(pid, signal_number):
    """Sends the signal to the process's main thread, which waits in poll.
    A signal that lands on the thread blocked in write(2) waits, under
    ThreadSanitizer, until that write returns: here it never would, since
    the test holds the write until it sees the signal told of."""
    if ctypes.CDLL(None, use_errno=True).tgkill(pid, pid, signal_number) != 0:
        raise OSError(ctypes.get_errno(), "tgkill")


def wait_until_polling(pid, timeout=120):
    """True once the process's main thread waits in poll(2), its workers
    started. Under ThreadSanitizer a signal that comes while the main thread
    is still starting them is at times never handled (about 1 in 30 of the
    4-job cases under load, none in 800 of the plain build)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open("/proc/%d/task/%d/syscall" % (pid, pid)) as calls:
            if calls.read().startswith("7 "):  # poll
                return True
        time.sleep(0.001)
    return False


def held_case(checks, batch, tracmeld, work, signal_number, jobs):
    """The signal comes while the first file is being finished: its report
    line waits for room in the report's pipe, and the main thread waits."""
    source, target = make_tree(work, first_name="0.mid")
    name = signal.Signals(signal_number).name
    held = batchlib.HeldReport()
    process = subprocess.Popen([batch, "-j", str(jobs), "--report", "-", source, target],
                               stdout=held.write_fd, stderr=subprocess.PIPE)
    held.wait_until_held(process.pid)
    checks.check(wait_until_polling(process.pid), "the main thread never waited in poll")
    signal_main_thread(process.pid, signal_number)
    err = wait_for_notice(process.stderr, name)
    with os.fdopen(held.release(), "rb") as reader:
        out = reader.read()
    _, rest = process.communicate(timeout=300)
    err += rest
    records = batchlib.report_records(out)
    checks.check(read_file(os.path.join(target, "0.mid")) ==
                 converted_alone(tracmeld, PIPE_FILLING_SONG, work),
                 "the file in progress was not finished as tracmeld converts it")
    # With one job nothing but the file in progress is converted; with more,
    # every file done is in the report and no other file has an output.
    converted = [] if jobs == 1 else [name for name in NAMES
                                      if os.path.exists(os.path.join(target, name))]
    check_stopped(checks, records, target, ["0.mid"] + converted,
                  [name for name in NAMES if name not in converted], process.returncode,
                  128 + signal_number, err)
    # Those were left, copied, for the save of the file in progress to finish.
    for converted_name in converted:
        checks.check(read_file(os.path.join(target, converted_name)) ==
                     converted_alone(tracmeld, read_file(os.path.join(source, converted_name)),
                                     work),
                     "%s is not converted as tracmeld converts it" % converted_name)
    checks.check(b"; stopped by %s, %d not started" % (name.encode(), len(NAMES) + 1 - len(records))
                 in err, "summary in %r" % err[-200:])


def run_or_kill(command):
    """Runs strace and the command in a session of their own: a hang fails the
    case within a minute, and nothing of it is left running."""
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=STRACE_ENVIRONMENT, start_new_session=True) as process:
        try:
            out, err = process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, err = process.communicate()
            err += b"\n(killed after 60 s: it hung)"
        return subprocess.CompletedProcess(command, process.returncode, out, err)


def startup_unlinks(batch):
    """Whether the command removes files of its own before it does any work."""
    result = batchlib.run(["strace", "-f", "-qq", "-o", "/dev/stdout", "-e",
                           "trace=unlink,unlinkat", batch, "--version"], env=STRACE_ENVIRONMENT)
    return b"unlink(" in result.stdout or b"unlinkat(" in result.stdout


def strace_case(checks, batch, tracmeld, work, injections, expected_status, done):
    """In place, one job: strace sends each signal when the command makes the
    given system call for the given time."""
    source, _ = make_tree(work)
    original = {name: read_file(os.path.join(source, name)) for name in NAMES}
    command = ["strace", "-f", "-qq", "-o", os.devnull]
    for syscall, signal_name, when in injections:
        command += ["-e", "inject=%s:signal=%s:when=%d" % (syscall, signal_name, when)]
    command += [batch, "-j", "1", "--report", "-", source, source]
    result = run_or_kill(command)
    records = batchlib.report_records(result.stdout)
    check_stopped(checks, records, source, done, [name for name in NAMES if name not in done],
                  result.returncode, expected_status, result.stderr, original)
    for name in done:
        checks.check(read_file(os.path.join(source, name)) ==
                     converted_alone(tracmeld, original[name], work),
                     "%s is not converted as tracmeld converts it" % name)


def handles_sigterm(pid):
    """Whether the process has its SIGTERM handler yet."""
    with open("/proc/%d/status" % pid) as status:
        caught = next(int(line.split()[1], 16) for line in status if line.startswith("SigCgt:"))
    return caught & (1 << (signal.SIGTERM - 1)) != 0


def list_wait_case(checks, batch, work, from_fifo):
    """--files-from waits for its list: from a FIFO no writer has opened, or
    from standard input whose writer writes nothing. SIGTERM ends the wait."""
    source, target = make_tree(work)
    if from_fifo:
        listed = os.path.join(work, "list")
        os.mkfifo(listed)
    else:
        listed = "-"
    with subprocess.Popen([batch, "--files-from", listed, source, target], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          start_new_session=True) as process:
        while not handles_sigterm(process.pid):
            time.sleep(0.01)
        process.send_signal(signal.SIGTERM)
        # Waited for with standard input still open: its writer stays silent.
        # What the command writes is far less than a pipe holds.
        note = b""
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            note = b"\n(killed after 30 s: it hung)"
        process.stdin.close()
        out, err = process.stdout.read(), process.stderr.read() + note
    checks.check((process.returncode, out) == (143, b""), "status %d, stdout %r, stderr %r"
                 % (process.returncode, out, err[-300:]))
    checks.check(b"; stopped by SIGTERM, 0 not started" in err, "summary in %r" % err[-200:])
    checks.check(not os.listdir(target), "written: %s" % os.listdir(target))


# In place, every save replaces a file: it makes a file without a name, sets
# its owner and mode (fchown, fchmod), writes it, syncs it (fsync), links it in
# under a temporary name (linkat), renames that over the target (renameat) and
# syncs the folder (fsync). The n-th call of each falls in a known file.
STRACE_CASES = [
    ("SIGTERM while the second file is saved: it is finished",
     [("fchmod", "SIGTERM", 2)], 143, ["1.mid", "2.mid"]),
    ("SIGINT while the second file is saved: it is finished",
     [("fchmod", "SIGINT", 2)], 130, ["1.mid", "2.mid"]),
    ("a second signal while the second file's temporary file is synced: removed, stop at once",
     [("fchmod", "SIGTERM", 2), ("fsync", "SIGINT", 3)], 130, ["1.mid"]),
    # The second SIGTERM comes as the second file's temporary name is to be
    # renamed; its cleanup removes that name, and a SIGHUP then waits until the
    # process ends instead of running inside that cleanup.
    ("SIGTERM, a second SIGTERM before the rename, then SIGHUP while its cleanup removes the file",
     [("fchmod", "SIGTERM", 2), ("renameat:error=EINTR", "SIGTERM", 2), ("unlinkat", "SIGHUP", 1)],
     143, ["1.mid"]),
    # The signals that end the process remove the temporary files first.
    ("SIGUSR1 while the second file is saved: its temporary file removed",
     [("fchmod", "SIGUSR1", 2)], -signal.SIGUSR1, ["1.mid"]),
    ("SIGALRM while the second file's temporary file is synced: removed",
     [("fsync", "SIGALRM", 3)], -signal.SIGALRM, ["1.mid"]),
    ("SIGTERM while SRC is listed: nothing is converted",
     [("getdents64", "SIGTERM", 1)], 143, []),
]


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: batch_signal_test.py TRACMELD_BATCH TRACMELD")
    batch, tracmeld = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    checks = Checks()
    for signal_number in (signal.SIGINT, signal.SIGTERM):
        for jobs in (1, 4):
            checks.case = "%s from outside, %d job%s" % (signal.Signals(signal_number).name, jobs,
                                                         "s" if jobs > 1 else "")
            with tempfile.TemporaryDirectory(prefix="tracmeld-batch-signal-") as work:
                held_case(checks, batch, tracmeld, work, signal_number, jobs)
    for from_fifo in (True, False):
        checks.case = ("SIGTERM while --files-from waits for a FIFO's writer" if from_fifo
                       else "SIGTERM while --files-from - waits for its writer to write")
        with tempfile.TemporaryDirectory(prefix="tracmeld-batch-signal-") as work:
            list_wait_case(checks, batch, work, from_fifo)
    if shutil.which("strace") is None:
        status = checks.finish("tracmeld-batch: 6 signal cases from outside: stopped cleanly")
        print("strace is not installed: the %d cases it signals skipped" % len(STRACE_CASES))
        return status or SKIPPED
    # strace counts each thread's calls: a runtime that removes a file of its
    # own at startup (ThreadSanitizer's) takes the main thread's first unlink.
    own_unlinks = startup_unlinks(batch)
    cases = [case for case in STRACE_CASES
             if not own_unlinks or all(call not in ("unlink", "unlinkat")
                                       for call, _, _ in case[1])]
    for name, injections, status, done in cases:
        checks.case = name
        with tempfile.TemporaryDirectory(prefix="tracmeld-batch-signal-") as work:
            strace_case(checks, batch, tracmeld, work, injections, status, done)
    if len(cases) < len(STRACE_CASES):
        print("this build removes files at startup: %d case(s) signalled at unlink skipped"
              % (len(STRACE_CASES) - len(cases)))
    return checks.finish("tracmeld-batch: %d signal cases: stopped cleanly"
                         % (6 + len(cases)))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
