# SPDX-License-Identifier: MIT
"""tracmeld-batch on hostile trees and faults: links, special files,
unreadable files and folders (run as an unprivileged user), awkward names, a
deep tree, files removed and grown during the run, a full disk, DST inside
SRC and an empty SRC. Each case is a row of the table at the end: the tree,
the status, and the outcome and reason of every file the report names.

Usage: batch_hostile_test.py TRACMELD_BATCH TRACMELD
"""

import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import batchlib  # noqa: E402
from batchlib import Checks, midigen, read_file  # noqa: E402

SONG = midigen.small_song(1)
FORMAT0 = midigen.format0_song(2)
# Larger than a pipe holds, so that writing it into a FIFO waits for the reader.
PIPE_FILLING_SONG = batchlib.long_song(3, 6000)


class Setup:
    """What a case's build function made and how to run the command on it."""

    def __init__(self, work):
        self.source = os.path.join(work, "src")
        self.target = os.path.join(work, "dst")
        self.arguments = []
        self.unprivileged = False
        self.file_size_limit = None
        self.during = None         # called with the running process
        self.held = None           # a HeldReport for the report, or None
        self.after = None          # further checks, called with checks once the run is over
        # Files outside SRC and DST that no run may read, write, make or chown.
        self.outside = os.path.join(work, "outside")
        os.makedirs(self.source)
        batchlib.write_tree(self.outside, {"victim.mid": SONG, "folder/victim.mid": FORMAT0})

    def files(self, files):
        batchlib.write_tree(self.source, files)

    def path(self, relative):
        return os.path.join(self.source, relative)


def links(setup):
    setup.files({"a.mid": SONG, "sub/b.mid": SONG})
    os.symlink("a.mid", setup.path("alias.mid"))
    os.symlink(".", setup.path("loop"))
    os.symlink("..", setup.path("sub/up.mid"))
    os.symlink("../sub", setup.path("sub/again"))


def dangling_link(setup):
    setup.files({"a.mid": SONG})
    os.symlink("missing.mid", setup.path("dangling.mid"))


def special_files(setup):
    setup.files({"a.mid": SONG})
    os.mkfifo(setup.path("fifo.mid"))
    os.symlink("/dev/zero", setup.path("zero.mid"))
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(setup.path("socket.MID"))
    listener.close()


def as_nobody(setup):
    setup.unprivileged = True
    work = os.path.dirname(setup.source)
    os.chmod(work, 0o755)
    batchlib.make_readable_by_nobody(work)


def unreadable_file(setup):
    setup.files({"a.mid": SONG, "locked.mid": SONG})
    as_nobody(setup)
    os.chmod(setup.path("locked.mid"), 0)


def unreadable_folder(setup):
    setup.files({"a.mid": SONG, "locked/b.mid": SONG, "z/c.mid": SONG})
    as_nobody(setup)
    os.chmod(setup.path("locked"), 0)


def unsearchable_folder(setup):
    setup.files({"a.mid": SONG, "listed/b.mid": SONG})
    as_nobody(setup)
    os.chmod(setup.path("listed"), 0o644)


def unwritable_output_folder(setup):
    setup.files({"a.mid": SONG, "sub/b.mid": SONG})
    as_nobody(setup)
    os.makedirs(os.path.join(setup.target, "sub"))  # root's, not writable for nobody
    os.chown(setup.target, batchlib.NOBODY, batchlib.NOBODY)


AWKWARD = ["with space.mid", "line\nfeed.mid", "\"double\".mid", "'single'.mid", "-r.mid",
           "--help.mid", "-", "back\\slash.mid", b"latin1-\xe9.mid", "tab\t.mid",
           "\u97f3\u697d.mid"]


def awkward_names(setup):
    setup.files({(name + "/in.mid") if name == "-" else name: SONG for name in AWKWARD})


DEEP = "/".join(["d%d" % level for level in range(200)]) + "/deep.mid"


def deep_tree(setup):
    setup.files({DEEP: SONG, "top.mid": SONG})


def removed_and_grown(setup):
    """One job: while the first file is finished, the second file is removed
    and the third grows."""
    setup.files({"0.mid": SONG, "b.mid": SONG, "c.mid": FORMAT0})
    setup.arguments = ["-j", "1"]
    setup.held = batchlib.HeldReport()

    def during(process):
        setup.held.wait_until_held(process.pid)
        os.unlink(setup.path("b.mid"))
        with open(setup.path("c.mid"), "ab") as grown:
            grown.write(b"\x00\x01 grown")
    setup.during = during


def file_size_limit(setup):
    """Outputs beyond the limit fail while being written; an older output of
    such a file stays as it was."""
    big = batchlib.long_song(4, 400)
    setup.files({"small.mid": SONG, "big.mid": big, "big-old.mid": big})
    batchlib.write_tree(setup.target, {"big-old.mid": b"the output of an earlier run"})
    setup.file_size_limit = 4096


def full_device(setup):
    setup.files({"a.mid": SONG, "full.mid": SONG, "sub/b.mid": SONG})
    os.makedirs(setup.target)
    os.symlink("/dev/full", os.path.join(setup.target, "full.mid"))
    os.symlink("/dev", os.path.join(setup.target, "sub"))


def links_in_target(setup):
    """A link to a file outside, a dangling link, a link to a folder outside
    and a FIFO, each where an output should be: nothing written through any."""
    setup.files({"a.mid": SONG, "file.mid": SONG, "dangling.mid": SONG, "fifo.mid": SONG,
                 "folder/victim.mid": SONG})
    os.makedirs(setup.target)
    os.symlink(os.path.join(setup.outside, "victim.mid"), os.path.join(setup.target, "file.mid"))
    os.symlink(os.path.join(setup.outside, "new.mid"), os.path.join(setup.target, "dangling.mid"))
    os.symlink(os.path.join(setup.outside, "folder"), os.path.join(setup.target, "folder"))
    os.mkfifo(os.path.join(setup.target, "fifo.mid"))


def in_place_link_to_a_file_outside(setup):
    """In place, a link to a file outside SRC is converted into a file of its
    own; the file it names stays as it was."""
    setup.files({"a.mid": SONG})
    os.symlink(os.path.join(setup.outside, "victim.mid"), setup.path("alias.mid"))
    setup.target = setup.source

    def after(checks):
        checks.check(not os.path.islink(setup.path("alias.mid")), "alias.mid is still a link")
    setup.after = after


def listed_path_through_a_linked_folder(setup):
    """--files-from in place: a listed path whose folder is a link to a folder
    outside SRC is not followed."""
    setup.files({"a.mid": SONG})
    os.symlink(os.path.join(setup.outside, "folder"), setup.path("link"))
    listed = os.path.join(os.path.dirname(setup.source), "list")
    with open(listed, "wb") as list_file:
        list_file.write(b"link/victim.mid\na.mid\n")
    setup.arguments = ["--files-from", listed]
    setup.target = setup.source


def target_inside_source(setup):
    setup.files({"a.mid": SONG})
    setup.target = os.path.join(setup.source, "out")


def target_inside_source_by_link(setup):
    setup.files({"a.mid": SONG})
    os.symlink(setup.source, os.path.join(os.path.dirname(setup.source), "link"))
    setup.target = os.path.join(os.path.dirname(setup.source), "link", "sub", "out")


def empty_source(_setup):
    pass


def source_inside_target(setup):
    setup.files({"a.mid": SONG})
    setup.target = os.path.dirname(setup.source)


NOT_FOLLOWED = "a symbolic link to a folder, not followed"
DENIED = "Permission denied"

# name, build, status, {path: (outcome, text in the reason or None)}
CASES = [
    ("links to a folder are not followed, links to a file are", links, 0,
     {"a.mid": ("merged", None), "alias.mid": ("merged", None), "sub/b.mid": ("merged", None),
      "sub/up.mid": ("skipped", NOT_FOLLOWED)}),
    ("a dangling link fails as tracmeld fails on it", dangling_link, 1,
     {"a.mid": ("merged", None),
      "dangling.mid": ("failed", "the input file could not be read: No such file")}),
    ("a FIFO, a device and a socket are passed over unopened", special_files, 0,
     {"a.mid": ("merged", None), "fifo.mid": ("skipped", "not a regular file (a FIFO)"),
      "zero.mid": ("skipped", "not a regular file (a character device)"),
      "socket.MID": ("skipped", "not a regular file (a socket)")}),
    ("an unreadable file, as an unprivileged user", unreadable_file, 1,
     {"a.mid": ("merged", None), "locked.mid": ("failed", DENIED)}),
    ("an unreadable folder, as an unprivileged user", unreadable_folder, 1,
     {"a.mid": ("merged", None), "z/c.mid": ("merged", None),
      "locked": ("failed", "the folder could not be read: " + DENIED)}),
    ("a folder that can be listed but not entered", unsearchable_folder, 1,
     {"a.mid": ("merged", None), "listed/b.mid": ("failed", DENIED)}),
    ("an output folder that can't be written", unwritable_output_folder, 1,
     {"a.mid": ("merged", None),
      "sub/b.mid": ("failed", "the output file could not be created: " + DENIED)}),
    ("names with spaces, line feeds, quotes and a leading hyphen", awkward_names, 0,
     {(name + "/in.mid") if name == "-" else name: ("merged", None) for name in AWKWARD}),
    ("a tree 200 folders deep", deep_tree, 0,
     {DEEP: ("merged", None), "top.mid": ("merged", None)}),
    ("a file removed and a file grown during the run", removed_and_grown, 1,
     {"0.mid": ("merged", None), "b.mid": ("failed", "No such file or directory"),
      "c.mid": ("copied", None)}),
    ("a full disk: outputs beyond the file size limit", file_size_limit, 1,
     {"small.mid": ("merged", None),
      "big.mid": ("failed", "the output file could not be written: File too large"),
      "big-old.mid": ("failed", "the output file could not be written: File too large")}),
    ("links in DST are not followed: a link to a device, a link to a folder", full_device, 1,
     {"a.mid": ("merged", None),
      "full.mid": ("failed", "the output file could not be created: a symbolic link is in "
                   "its place, not followed"),
      "sub/b.mid": ("failed", "the output folder could not be made: a folder on its way is a "
                    "symbolic link, not followed")}),
    ("an empty SRC", empty_source, 0, {}),
    ("links and a FIFO in DST are not followed or opened", links_in_target, 1,
     {"a.mid": ("merged", None),
      "file.mid": ("failed", "a symbolic link is in its place, not followed"),
      "dangling.mid": ("failed", "a symbolic link is in its place, not followed"),
      "fifo.mid": ("failed", "the output file could not be created: a FIFO is in its place"),
      "folder/victim.mid": ("failed", "the output folder could not be made: a folder on its "
                            "way is a symbolic link, not followed")}),
    ("in place, a link to a file outside SRC", in_place_link_to_a_file_outside, 0,
     {"a.mid": ("merged", None), "alias.mid": ("merged", None)}),
    ("in place, a listed path through a linked folder", listed_path_through_a_linked_folder, 1,
     {"a.mid": ("merged", None),
      "link/victim.mid": ("failed", "a folder on its way is a symbolic link, not followed")}),
]

# name, build, the words of the usage error
REFUSED_CASES = [
    ("DST inside SRC", target_inside_source, "lies inside SRC"),
    ("DST inside SRC through a link", target_inside_source_by_link, "lies inside SRC"),
    ("SRC inside DST", source_inside_target, "lies inside DST"),
]


def start(batch, setup, arguments):
    command = [batch, *arguments, setup.source, setup.target]
    if setup.unprivileged:
        command = batchlib.UNPRIVILEGED + command
    limit = setup.file_size_limit

    def limit_file_size():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    stdout = subprocess.PIPE if setup.held is None else setup.held.write_fd
    return subprocess.Popen(command, stdout=stdout, stderr=subprocess.PIPE,
                            preexec_fn=limit_file_size)


def finish(process, setup):
    if setup.during is not None:
        setup.during(process)
    held_out = None
    if setup.held is not None:
        with os.fdopen(setup.held.release(), "rb") as reader:
            held_out = reader.read()
    try:
        out, err = process.communicate(timeout=300)
        if held_out is not None:
            out = held_out
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        err += b"\n(killed: still running after 300 s)"
    return process.returncode, out, err


def check_case(checks, batch, tracmeld, work, build, status, expected):
    setup = Setup(work)
    build(setup)
    target = os.fsencode(setup.target)
    before = {os.fsencode(path): read_file(os.path.join(target, os.fsencode(path)))
              for path in expected
              if os.path.isfile(os.path.join(target, os.fsencode(path)))}
    outside = batchlib.tree_state(setup.outside)
    process = start(batch, setup, ["-j", "2", "--report", "-", *setup.arguments])
    returncode, out, err = finish(process, setup)
    checks.check(batchlib.tree_state(setup.outside) == outside,
                 "files outside SRC and DST changed")
    if setup.after is not None:
        setup.after(checks)
    checks.check(returncode == status, "status %d, expected %d; stderr %r"
                 % (returncode, status, err[-300:]))
    try:
        records = batchlib.report_records(out)
    except ValueError as error:
        checks.check(False, "report: %s" % error)
        return
    outcomes = {path: record["outcome"] for path, record in records.items()}
    wanted = {os.fsencode(path): outcome for path, (outcome, _) in expected.items()}
    checks.check(outcomes == wanted, "outcomes %s, expected %s" % (outcomes, wanted))
    for path, (outcome, reason) in expected.items():
        relative = os.fsencode(path)
        record = records.get(relative, {})
        if reason is not None:
            checks.check(reason in (record.get("reason") or ""), "%r: reason %r, expected %r"
                         % (path, record.get("reason"), reason))
            line = b"tracmeld-batch: %s: %s: " % (relative.replace(b"\\", b"\\\\")
                                                 .replace(b"\n", b"\\n").replace(b"\t", b"\\t"),
                                                 outcome.encode())
            checks.check(line in err, "%r: no line %r on standard error %r"
                         % (path, line, err))
        output_path = os.path.join(os.fsencode(setup.target), relative)
        if outcome in ("merged", "copied"):
            _, alone = batchlib.convert_alone(
                tracmeld, os.path.join(os.fsencode(setup.source), relative), [], work)
            written = read_file(output_path) if os.path.isfile(output_path) else None
            checks.check(written == alone, "%r: the output differs from tracmeld's" % path)
        elif os.path.isfile(output_path) and not os.path.islink(output_path):
            checks.check(read_file(output_path) == before.get(relative),
                         "%r: an output was written or changed" % path)
    if os.path.isdir(setup.target):
        checks.check(batchlib.temporaries(setup.target) == [], "temporary files left: %s"
                     % batchlib.temporaries(setup.target))
    summary = batchlib.SUMMARY.search(err)
    checks.check(summary is not None and int(summary.group(1)) == len(expected),
                 "summary %r, expected %d files" % (summary and summary.group(0), len(expected)))


def check_refused(checks, batch, work, build, words):
    setup = Setup(work)
    build(setup)
    existed = os.path.exists(setup.target)
    returncode, out, err = finish(start(batch, setup, ["--report", "-"]), setup)
    checks.check(returncode == 2, "status %d, expected 2" % returncode)
    checks.check(words.encode() in err and
                 err.endswith(b"Try 'tracmeld-batch --help' for more information.\n"),
                 "stderr %r" % err)
    checks.check(out == b"", "the report %r, expected nothing" % out)
    checks.check(os.path.exists(setup.target) == existed, "DST was made")


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: batch_hostile_test.py TRACMELD_BATCH TRACMELD")
    batch, tracmeld = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    checks = Checks()
    for name, build, status, expected in CASES:
        checks.case = name
        work = tempfile.mkdtemp(prefix="tracmeld-batch-hostile-")
        try:
            check_case(checks, batch, tracmeld, work, build, status, expected)
        finally:
            subprocess.run(["chmod", "-R", "u+rwx", work], check=False)
            shutil.rmtree(work)
    for name, build, words in REFUSED_CASES:
        checks.case = name
        with tempfile.TemporaryDirectory(prefix="tracmeld-batch-hostile-") as work:
            check_refused(checks, batch, work, build, words)
    return checks.finish("tracmeld-batch: %d hostile trees and faults handled"
                         % (len(CASES) + len(REFUSED_CASES)))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
