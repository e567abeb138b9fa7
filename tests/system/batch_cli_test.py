# SPDX-License-Identifier: MIT
"""The command line of tracmeld-batch as a user meets it: usage errors, help
and version, the folders it can't use, --files-from, -n, -u, -q, the report's
fields, the progress bar on a terminal (and none elsewhere), the manual
page, which must format cleanly and name every option the help names, and
the bash completion, which must offer them.

Usage: batch_cli_test.py TRACMELD_BATCH PAGE VERSION COMPLETION
"""

import fcntl
import os
import pty
import re
import struct
import subprocess
import sys
import tempfile
import termios

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import batchlib  # noqa: E402
from batchlib import Checks, midigen, run  # noqa: E402

HINT = b"Try 'tracmeld-batch --help' for more information.\n"
SONG = midigen.small_song(1)
BROKEN = b"RIFF\x00\x00\x00\x04RMID"

# arguments (SRC and DST stand for two usable folders), the first line of the
# message on standard error
USAGE_ERRORS = [
    ([], "missing the folders SRC and DST"),
    (["SRC"], "missing the folder DST"),
    (["SRC", "DST", "third"], "unexpected argument 'third' after SRC and DST"),
    (["--bogus", "SRC", "DST"], "unknown option '--bogus'"),
    (["--bogus=1", "SRC", "DST"], "unknown option '--bogus'"),
    (["-x", "SRC", "DST"], "unknown option '-x'"),
    (["-rx", "SRC", "DST"], "unknown option '-x'"),
    (["SRC", "DST", "-j"], "option '-j' needs an argument"),
    (["SRC", "DST", "--jobs"], "option '--jobs' needs an argument"),
    (["SRC", "DST", "--report"], "option '--report' needs an argument"),
    (["SRC", "DST", "--files-from"], "option '--files-from' needs an argument"),
    (["-j", "0", "SRC", "DST"], "the number of jobs must be a whole number from 1 to 1024, "
                                "not '0'"),
    (["--jobs=two", "SRC", "DST"], "the number of jobs must be a whole number from 1 to 1024, "
                                   "not 'two'"),
    (["-j", "1025", "SRC", "DST"], "the number of jobs must be a whole number from 1 to 1024, "
                                   "not '1025'"),
    (["--quiet=yes", "SRC", "DST"], "option '--quiet' takes no argument"),
    (["--help=me"], "option '--help' takes no argument"),
    (["--", "SRC", "DST", "-r"], "unexpected argument '-r' after SRC and DST"),
]


def folders(work):
    source = os.path.join(work, "src")
    batchlib.write_tree(source, {"a.mid": SONG, "b/c.mid": SONG, "b/broken.mid": BROKEN,
                                 "notes.txt": b"text"})
    return source, os.path.join(work, "dst")


def check_usage_errors(checks, batch, work):
    source, target = folders(work)
    for arguments, message in USAGE_ERRORS:
        checks.case = "usage error %s" % arguments
        argv = [source if a == "SRC" else target if a == "DST" else a for a in arguments]
        result = run([batch, *argv])
        checks.check(result.returncode == 2, "status %d, expected 2" % result.returncode)
        expected = b"tracmeld-batch: " + message.encode() + b"\n" + HINT
        checks.check(result.stderr == expected, "stderr %r, expected %r"
                     % (result.stderr, expected))
        checks.check(result.stdout == b"" and not os.path.exists(target),
                     "something was written")


def check_cannot_start(checks, batch, work):
    source, target = folders(work)
    plain_file = os.path.join(work, "plain")
    with open(plain_file, "wb") as out:
        out.write(b"x")
    # arguments, the start of the message
    cases = [
        ("SRC missing", [os.path.join(work, "missing"), target], "cannot read SRC"),
        ("SRC a file", [plain_file, target], "cannot read SRC"),
        ("DST below a file", [source, os.path.join(plain_file, "dst")], "cannot make DST"),
        ("report in a missing folder",
         ["--report", os.path.join(work, "missing", "r.json"), source, target],
         "cannot write the report"),
        ("list missing", ["--files-from", os.path.join(work, "missing.txt"), source, target],
         "cannot read the list"),
    ]
    for name, arguments, message in cases:
        checks.case = name
        result = run([batch, *arguments])
        checks.check(result.returncode == 2, "status %d, expected 2" % result.returncode)
        checks.check(result.stderr.startswith(b"tracmeld-batch: " + message.encode()) and
                     result.stderr.count(b"\n") == 1, "stderr %r" % result.stderr)


def completions(script, words, cwd):
    """What the completion function offers for the last of words."""
    code = ('source "$1"; compopt() { :; }; shift; COMP_WORDS=("$@"); '
            'COMP_CWORD=$(($# - 1)); _tracmeld_batch; printf "%s\\n" "${COMPREPLY[@]}"')
    result = run(["bash", "-c", code, "bash", script, "tracmeld-batch", *words], cwd=cwd)
    return sorted(line for line in result.stdout.decode().split("\n") if line)


def check_completion(checks, script, help_options, work):
    checks.case = "bash completion"
    offered = completions(script, ["-"], work)
    expected = sorted(name for pair in help_options for name in pair if name)
    checks.check([name.rstrip("=") for name in offered] == expected,
                 "offers %s, the help lists %s" % (offered, expected))
    os.makedirs(os.path.join(work, "songs folder"))
    batchlib.write_tree(work, {"song.mid": SONG})
    checks.check(completions(script, ["-r", "so"], work) == ["songs folder"],
                 "SRC: %s" % completions(script, ["-r", "so"], work))
    checks.check(completions(script, ["--report", "so"], work) == ["song.mid", "songs folder"],
                 "--report FILE: %s" % completions(script, ["--report", "so"], work))


def check_help_and_version(checks, batch, page_text, version):
    checks.case = "--help"
    result = run([batch, "--help"])
    checks.check(result.returncode == 0 and result.stderr == b"", "status %d, stderr %r"
                 % (result.returncode, result.stderr))
    help_text = result.stdout.decode("ascii")
    checks.check(help_text.startswith("Usage: tracmeld-batch [OPTION]... SRC DST\n"),
                 "help starts %r" % help_text[:60])
    checks.check(max(len(line) for line in help_text.splitlines()) <= 80,
                 "a help line is wider than 80 columns")
    checks.check(run([batch, "-h"]).stdout == result.stdout, "-h does not show the help")
    options = re.findall(r"(?m)^  (?:(-\w), )?\s*(--[\w-]+)", help_text)
    checks.check(len(options) == 11, "help lists %d options: %s" % (len(options), options))
    for short, long in options:
        for name in (short, long):
            if name:
                checks.check(name in page_text, "the page does not mention %s" % name)
    for status in ("0", "1", "2", "130, 143"):
        checks.check(re.search(r"(?m)^ {7}%s(\s|$)" % status, page_text) is not None,
                     "the page's EXIT STATUS has no status %s" % status)
    checks.case = "--version"
    result = run([batch, "--version"])
    checks.check(result.returncode == 0 and result.stdout == b"tracmeld-batch %s\n"
                 % version.encode(), "status %d, stdout %r" % (result.returncode, result.stdout))
    # groff takes quotes in a macro's arguments for its own: the Python line must
    # come out whole.
    checks.check(re.search(r'encode\("utf-8", +"surrogateescape"\)', page_text) is not None,
                 "the page garbles the Python line that decodes a path")
    checks.check(("tracmeld-batch %s" % version) in page_text,
                 "the page does not show the version %s" % version)
    return options


def check_files_from(checks, batch, work):
    source, target = folders(work)
    listed = [b"./a.mid", b"b//c.mid", b"a.mid", b"notes.txt", b"/etc/passwd.mid",
              b"../src/a.mid", b"missing.mid", b""]
    expected = {b"a.mid": "merged", b"b/c.mid": "merged", b"notes.txt": "skipped",
                b"/etc/passwd.mid": "skipped", b"../src/a.mid": "skipped",
                b"missing.mid": "failed"}
    for name, arguments, text, stdin in [
            ("--files-from a file, one a line", ["--files-from", "LIST"],
             b"\n".join(listed) + b"\n", None),
            ("--files-from -, -0", ["-0", "--files-from", "-"], b"\0".join(listed), True)]:
        checks.case = name
        list_path = os.path.join(work, "list")
        with open(list_path, "wb") as out:
            out.write(text)
        argv = [list_path if a == "LIST" else a for a in arguments]
        result = run([batch, *argv, "--report", "-", source, target],
                     input=text if stdin else None)
        checks.check(result.returncode == 1, "status %d, expected 1" % result.returncode)
        records = batchlib.report_records(result.stdout)
        outcomes = {path: record["outcome"] for path, record in records.items()}
        checks.check(outcomes == expected, "outcomes %s, expected %s" % (outcomes, expected))
        checks.check(batchlib.files_below(target) == {b"a.mid", b"b/c.mid"},
                     "converted %s" % batchlib.files_below(target))
        for path in (b"notes.txt", b"../src/a.mid"):
            checks.check(b"tracmeld-batch: %s: skipped: " % path in result.stderr,
                         "no line for %r" % path)
        os.unlink(list_path)
        subprocess.run(["rm", "-rf", target], check=True)


def check_dry_run_and_update(checks, batch, work):
    source, target = folders(work)
    checks.case = "-n"
    result = run([batch, "-n", source, target])
    checks.check(result.returncode == 0, "status %d" % result.returncode)
    checks.check(result.stdout == b"a.mid\nb/broken.mid\nb/c.mid\n", "listed %r" % result.stdout)
    checks.check(result.stderr == b"3 files: 3 to convert, 0 failed, 0 skipped\n",
                 "stderr %r" % result.stderr)
    checks.check(not os.path.exists(target), "-n made DST")
    result = run([batch, "-n", "-0", "--report", os.path.join(work, "r.json"), source, target])
    checks.check(result.stdout == b"a.mid\0b/broken.mid\0b/c.mid\0", "-n -0 listed %r"
                 % result.stdout)
    checks.check(not os.path.exists(os.path.join(work, "r.json")), "-n wrote the report")

    checks.case = "-u"
    run([batch, "-q", source, target])
    result = run([batch, "-u", "--report", "-", source, target])
    outcomes = {path: record["outcome"]
                for path, record in batchlib.report_records(result.stdout).items()}
    checks.check(outcomes == {b"a.mid": "skipped", b"b/c.mid": "skipped",
                              b"b/broken.mid": "refused"}, "second run: %s" % outcomes)
    changed = os.path.join(source, "b", "c.mid")
    output = os.path.join(target, "b", "c.mid")
    later = os.stat(output).st_mtime_ns + 10**9
    os.utime(changed, ns=(later, later))
    result = run([batch, "-n", "-u", source, target])
    checks.check(result.stdout == b"b/broken.mid\nb/c.mid\n", "-n -u listed %r" % result.stdout)
    result = run([batch, "-u", "--report", "-", source, target])
    outcomes = {path: record["outcome"]
                for path, record in batchlib.report_records(result.stdout).items()}
    checks.check(outcomes == {b"a.mid": "skipped", b"b/c.mid": "merged",
                              b"b/broken.mid": "refused"}, "after a change: %s" % outcomes)
    checks.check(b"3 files: 1 merged, 0 copied, 1 refused, 0 failed, 1 skipped in " in
                 result.stderr, "summary %r" % result.stderr)

    checks.case = "-q"
    result = run([batch, "-q", source, target])
    checks.check(result.returncode == 1 and result.stderr ==
                 b"tracmeld-batch: b/broken.mid: refused: no \"MThd\" header chunk\n",
                 "status %d, stderr %r" % (result.returncode, result.stderr))


def check_report_fields(checks, batch, work):
    checks.case = "report fields"
    fixtures = batchlib.FIXTURES
    source = os.path.join(work, "fields")
    target = os.path.join(work, "fields-out")
    batchlib.write_tree(source, {
        "after-end.mid": fixtures["merged, bytes after End of Track"],
        "inside.mid": fixtures["merged, data ends inside an event"],
        "trailing.mid": fixtures["merged, bytes after the tracks"],
        "past-end.mid": fixtures["failed, chunk past the end"],
        b"\xff\xfe-\xc3\xa9.mid": SONG,
    })
    os.mkfifo(os.path.join(source, "fifo.mid"))
    result = run([batch, "--report", "-", source, target])
    records = batchlib.report_records(result.stdout)
    keys = ["path", "outcome", "input_bytes", "output_bytes", "reason", "bytes_after_tracks",
            "tracks_passed_over"]
    for path, record in records.items():
        checks.check(list(record) == keys, "%r: fields %s" % (path, list(record)))
    line = [line for line in result.stdout.split(b"\n") if line.startswith(b"{\"path\":\"\\udc")]
    checks.check(line and line[0].startswith(b"{\"path\":\"\\udcff\\udcfe-\xc3\xa9.mid\""),
                 "the path that is not UTF-8 is written %r" % line)
    checks.check(b"\xff\xfe-\xc3\xa9.mid" in records, "its bytes don't come back: %s"
                 % sorted(records))
    expected = {
        b"after-end.mid": (0, [{"track": 2, "ending": "end_of_track", "bytes_passed_over": 4}]),
        b"inside.mid": (0, [{"track": 2, "ending": "inside_event", "bytes_passed_over": 2}]),
        b"trailing.mid": (14, []),
        b"past-end.mid": (0, []),
        b"fifo.mid": (None, None),
    }
    for path, (after, tracks) in expected.items():
        record = records.get(path, {})
        checks.check((record.get("bytes_after_tracks"), record.get("tracks_passed_over")) ==
                     (after, tracks), "%r: %s" % (path, record))
    size = len(fixtures["merged, bytes after the tracks"])
    checks.check(records.get(b"trailing.mid", {}).get("input_bytes") == size,
                 "input_bytes of trailing.mid")
    checks.check(records.get(b"past-end.mid", {}).get("reason") ==
                 "track chunk reaching past the end of the file (track 2)",
                 "reason %r" % records.get(b"past-end.mid", {}).get("reason"))


def check_no_bar_off_a_terminal(checks, batch, work):
    checks.case = "standard error not a terminal"
    source, target = folders(work)
    result = run([batch, source, target])
    checks.check(b"\r" not in result.stderr and b"\x1b" not in result.stderr,
                 "a bar on a pipe: %r" % result.stderr)


def check_bar_on_a_terminal(checks, batch, work):
    """While the first file's report line waits for room in its pipe the run
    waits, so the bar must be drawn; it is read from the terminal, then the
    run let go."""
    checks.case = "progress bar on a terminal"
    columns = 60
    source = os.path.join(work, "bar")
    target = os.path.join(work, "bar-out")
    batchlib.write_tree(source, {"0.mid": batchlib.long_song(3, 6000), "1.mid": BROKEN,
                                 "2.mid": SONG})
    leader, follower = pty.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    held = batchlib.HeldReport()
    process = subprocess.Popen([batch, "-j", "1", "--report", "-", source, target],
                               stdout=held.write_fd, stderr=follower)
    os.close(follower)
    seen = b""
    held.wait_until_held(process.pid)
    while b"files" not in seen.rsplit(b"\r", 1)[-1] or not seen.endswith(b"left"):
        piece = os.read(leader, 4096)
        if not piece:
            break
        seen += piece
    with os.fdopen(held.release(), "rb") as reader:
        reader.read()
    while True:
        try:
            piece = os.read(leader, 4096)
        except OSError:  # the terminal is gone once the command has ended
            break
        if not piece:
            break
        seen += piece
    process.wait(timeout=300)
    os.close(leader)
    seen = seen.replace(b"\r\n", b"\n")  # the terminal's own line ends
    lines = seen.split(b"\n")
    checks.check(lines[-1] == b"" and re.match(
        rb"3 files: 2 merged, 0 copied, 1 refused, 0 failed, 0 skipped in",
        lines[-2].split(b"\r\x1b[K")[-1]),
        "no summary at the end: %r" % seen[-200:])
    bars = [draw for line in lines for draw in line.split(b"\r\x1b[K") if draw]
    checks.check(any(re.match(rb"\[ +\]  0/3 files  \d+\.\d MB/s  0 failed  -:-- left$", b)
                     for b in bars) or any(b.startswith(b"0/3 files") for b in bars),
                 "no bar of the file in progress: %r" % bars)
    for draw in bars:
        if draw.startswith(b"tracmeld-batch: ") or draw.startswith(b"3 files: "):
            continue
        checks.check(len(draw) <= columns - 1, "a bar wider than the terminal: %r" % draw)
        checks.check(re.search(rb"\d+/3 files", draw) is not None, "not a bar: %r" % draw)
    checks.check(b"tracmeld-batch: 1.mid: refused: no \"MThd\" header chunk\n" in seen,
                 "the refused file's line is not on a line of its own: %r" % seen)


def main(argv):
    if len(argv) != 5:
        sys.exit("usage: batch_cli_test.py TRACMELD_BATCH PAGE VERSION COMPLETION")
    batch, page, version = os.path.abspath(argv[1]), argv[2], argv[3]
    completion = os.path.abspath(argv[4])
    checks = Checks()
    checks.case = "manual page"
    formatted = run(["groff", "-man", "-Tutf8", "-ww", "-P-cbou", "-rLL=160n", page])
    checks.check(formatted.returncode == 0 and formatted.stderr == b"",
                 "groff: %r" % formatted.stderr)
    page_text = formatted.stdout.decode("utf-8")
    for words in ("\\udcXX", "surrogateescape", "SIGINT", "SIGTERM", "--files-from"):
        checks.check(words in page_text, "the page does not mention %s" % words)
    help_options = check_help_and_version(checks, batch, page_text, version)
    with tempfile.TemporaryDirectory(prefix="tracmeld-batch-cli-") as work:
        check_completion(checks, completion, help_options, work)
    steps = [check_usage_errors, check_cannot_start, check_files_from, check_dry_run_and_update,
             check_report_fields, check_no_bar_off_a_terminal, check_bar_on_a_terminal]
    for step in steps:
        with tempfile.TemporaryDirectory(prefix="tracmeld-batch-cli-") as work:
            step(checks, batch, work)
    return checks.finish("tracmeld-batch: command line, report, progress bar, manual page and "
                         "completion agree")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
