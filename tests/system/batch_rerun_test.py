# SPDX-License-Identifier: MIT
"""tracmeld-batch run again over a collection: in place, a file whose output
would be its own bytes is left as it is (its inode, time of change and folder
untouched) under every option set; -u in place; a DST that can't be written
into, and the folders below it, as an unprivileged user; the names -n lists;
the summary's "1 file".

Usage: batch_rerun_test.py TRACMELD_BATCH
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import batchlib  # noqa: E402
from batchlib import Checks, chunk, header, midigen, read_file, run, track_data  # noqa: E402

SONG = midigen.small_song(1)
FORMAT0 = midigen.format0_song(2)
END_ONLY = chunk(b"MTrk", b"\x00\xff\x2f\x00")

# name, contents, outcome of the first run in place, of the second; a format 0
# file is copied byte for byte whatever the options, so it is never written.
IN_PLACE = [
    ("merged.mid", SONG, "merged", "unchanged"),
    ("format0.mid", FORMAT0, "unchanged", "unchanged"),
    ("sub/deeper/format0.mid", midigen.format0_song(3), "unchanged", "unchanged"),
    ("format0 trailing bytes.mid", midigen.format0_song(4) + b"\x00\x01", "unchanged",
     "unchanged"),
    ("format0 no tracks.mid", header(0, 0), "unchanged", "unchanged"),
    ("format0 damaged track.mid", header(0, 1) + b"MTrX\x00\x00", "unchanged", "unchanged"),
    ("format0 63 tracks.mid", header(0, 63) + END_ONLY, "unchanged", "unchanged"),
    # A format word above 0x7FFF with one track is copied with the word kept.
    ("format ffff one track.mid", header(0xFFFF, 1) + END_ONLY, "unchanged", "unchanged"),
    ("format ffff merged.mid", midigen.smf(0xFFFF, 480, [track_data([]), track_data([])]),
     "merged", "unchanged"),
    # The format word is written, once.
    ("one track.mid", batchlib.one_track_format1(5), "copied", "unchanged"),
    ("format0 64 tracks.mid", header(0, 64) + END_ONLY, "refused", "refused"),
    ("format 2.mid", header(2, 1) + END_ONLY, "refused", "refused"),
    ("short.mid", b"MThd\x00\x00\x00\x06\x00\x00", "refused", "refused"),
    ("empty.mid", b"", "failed", "failed"),
    ("track missing.mid", batchlib.damaged_tracks("missing"), "failed", "failed"),
]
# A link in place is replaced by a file of its own; that file is left after.
LINK = ("alias.mid", "format0.mid", "copied", "unchanged")

UNCHANGED_SUMMARY = re.compile(rb"(\d+ files?: \d+ merged, \d+ copied, \d+ unchanged, \d+ "
                               rb"refused, \d+ failed, \d+ skipped) in \d+\.\d\d s\n")


def report_outcomes(stdout):
    return {path: record["outcome"] for path, record in batchlib.report_records(stdout).items()}


def looks(root):
    """Every name below root, root included, with what a write would change:
    inode, time of change and of status change; and a file's bytes."""
    state = {}
    for folder, folders, names in os.walk(root):
        for path in [folder] + [os.path.join(folder, name) for name in folders + names]:
            status = os.lstat(path)
            contents = read_file(path) if os.path.isfile(path) else None
            state[path] = (status.st_ino, status.st_mtime_ns, status.st_ctime_ns, contents)
    return state


def summary_of(outcomes, unchanged=True):
    count = {name: sum(1 for o in outcomes.values() if o == name)
             for name in ("merged", "copied", "unchanged", "refused", "failed", "skipped")}
    text = "%d files: %d merged, %d copied, " % (len(outcomes), count["merged"], count["copied"])
    if unchanged:
        text += "%d unchanged, " % count["unchanged"]
    return (text + "%d refused, %d failed, %d skipped"
            % (count["refused"], count["failed"], count["skipped"])).encode()


def in_place_tree(folder):
    batchlib.write_tree(folder, {name: data for name, data, _, _ in IN_PLACE})
    os.symlink(LINK[1], os.path.join(folder, LINK[0]))


def check_in_place_reruns(checks, batch, work):
    expected_first = {os.fsencode(name): first for name, _, first, _ in IN_PLACE + [LINK]}
    expected_second = {os.fsencode(name): second for name, _, _, second in IN_PLACE + [LINK]}
    for options, _ in batchlib.OPTION_SETS:
        for jobs in ("1", "4"):
            checks.case = "in place %s -j %s" % (" ".join(options) or "no options", jobs)
            tree = os.path.join(work, "in-place")
            shutil.rmtree(tree, ignore_errors=True)
            in_place_tree(tree)
            command = [batch, *options, "-j", jobs, "--report", "-", tree, tree]
            before = looks(tree)
            first = run(command)
            checks.check(first.returncode == 1, "first run: status %d" % first.returncode)
            checks.check(report_outcomes(first.stdout) == expected_first,
                         "first run: %s" % report_outcomes(first.stdout))
            after_first = looks(tree)
            for name, _, outcome, _ in IN_PLACE:
                path = os.path.join(tree, name)
                if outcome in ("unchanged", "refused", "failed"):
                    checks.check(after_first[path] == before[path],
                                 "first run: %s was written" % name)
                else:
                    checks.check(after_first[path][0] != before[path][0],
                                 "first run: %s was not converted" % name)
            checks.check(read_file(os.path.join(tree, "one track.mid"))[8:10] == b"\0\0",
                         "the one-track file's format word was not written")

            second = run(command)
            checks.check(second.returncode == 1, "second run: status %d" % second.returncode)
            checks.check(report_outcomes(second.stdout) == expected_second,
                         "second run: %s" % report_outcomes(second.stdout))
            after_second = looks(tree)
            changed = sorted(path for path in after_first
                             if after_second.get(path) != after_first[path])
            checks.check(changed == [] and set(after_second) == set(after_first),
                         "second run: written or made: %s" % changed)
            summary = UNCHANGED_SUMMARY.search(second.stderr)
            wanted = summary_of(expected_second)
            checks.check(summary is not None and summary.group(1) == wanted,
                         "second run: summary %r, expected %r" % (second.stderr[-160:], wanted))
            records = batchlib.report_records(second.stdout)
            record = records.get(b"format0.mid", {})
            checks.check((record.get("input_bytes"), record.get("output_bytes"),
                          record.get("reason"), record.get("bytes_after_tracks"),
                          record.get("tracks_passed_over")) == (len(FORMAT0), 0, None, None, None),
                         "the record of an unchanged file: %s" % record)

            # A dry run in place lists what a run would still convert.
            dry = run([batch, *options, "-n", tree, tree])
            to_convert = sorted(os.fsencode(name) for name, _, _, second in IN_PLACE
                                if second != "unchanged")
            checks.check(dry.returncode == 0 and dry.stdout ==
                         b"".join(name + b"\n" for name in to_convert),
                         "-n in place: status %d, listed %r" % (dry.returncode, dry.stdout))
            unchanged = sum(1 for o in expected_second.values() if o == "unchanged")
            checks.check(dry.stderr == b"%d files: %d to convert, %d unchanged, 0 failed, "
                         b"0 skipped\n" % (len(expected_second), len(to_convert), unchanged),
                         "-n in place: %r" % dry.stderr)
            checks.check(looks(tree) == after_second, "-n in place wrote")


def check_update_in_place(checks, batch, work):
    """A converted collection, then new songs: -u in place converts the new
    ones, exactly as a run without -u does."""
    tree = os.path.join(work, "collection")
    shutil.rmtree(tree, ignore_errors=True)
    batchlib.write_tree(tree, {"old/a.mid": SONG, "old/b.mid": FORMAT0,
                               "old/one.mid": batchlib.one_track_format1(6),
                               "broken.mid": b"RIFF\x00\x00\x00\x04RMID"})
    run([batch, "-q", tree, tree])
    batchlib.write_tree(tree, {"new/c.mid": midigen.small_song(7),
                               "new/one.mid": batchlib.one_track_format1(8),
                               "new/d.mid": midigen.format0_song(9)})
    # A link in place is replaced by a file of its own, listed or found.
    os.symlink("old/b.mid", os.path.join(tree, "link.mid"))
    old = {b"old/a.mid", b"old/b.mid", b"old/one.mid"}
    outcomes = {b"new/c.mid": "merged", b"new/one.mid": "copied", b"new/d.mid": "unchanged",
                b"broken.mid": "refused", b"link.mid": "copied"}
    outcomes.update({path: "unchanged" for path in old})
    listed = os.path.join(work, "list")
    with open(listed, "wb") as list_file:
        list_file.write(b"".join(path + b"\n" for path in sorted(outcomes)))
    # arguments, status, outcomes in the report or the paths -n lists
    cases = [
        (["-u", "--report", "-"], 1, outcomes),
        (["--report", "-"], 1, outcomes),
        (["-u", "--files-from", listed, "--report", "-"], 1, outcomes),
        (["-u", "-n"], 0, b"broken.mid\nlink.mid\nnew/c.mid\nnew/one.mid\n"),
    ]
    for arguments, status, expected in cases:
        checks.case = "in place %s" % " ".join(arguments)
        copy = os.path.join(work, "copy")
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(tree, copy, symlinks=True)
        before = looks(copy)
        result = run([batch, *arguments, copy, copy])
        checks.check(result.returncode == status, "status %d, expected %d; %r"
                     % (result.returncode, status, result.stderr))
        if isinstance(expected, bytes):
            checks.check(result.stdout == expected, "listed %r" % result.stdout)
            continue
        checks.check(report_outcomes(result.stdout) == expected,
                     "outcomes %s" % report_outcomes(result.stdout))
        after = looks(copy)
        for path in old:
            full = os.path.join(copy, os.fsdecode(path))
            checks.check(after[full] == before[full], "%r was written again" % path)
        checks.check(read_file(os.path.join(copy, "new", "one.mid"))[8:10] == b"\0\0",
                     "the new one-track file was not converted")
        checks.check(not os.path.islink(os.path.join(copy, "link.mid")), "link.mid is a link")


def as_nobody(command):
    return batchlib.UNPRIVILEGED + command


def read_only(*paths):
    for path in paths:
        os.chmod(path, 0o555)


def check_unwritable_target(checks, batch, work):
    """As an unprivileged user: a DST that can't be written into is one line
    and status 2, before anything is read or the report made; a folder below
    it that can't be written or made fails its own files; in place, nothing
    that needs no writing fails."""
    os.chmod(work, 0o755)
    source = os.path.join(work, "src")
    batchlib.write_tree(source, {"a.mid": SONG, "sub/b.mid": SONG, "sub/c.mid": FORMAT0,
                                 "other/inner/d.mid": SONG})
    reports = os.path.join(work, "reports")
    os.makedirs(reports)
    os.chown(reports, batchlib.NOBODY, batchlib.NOBODY)
    report = os.path.join(reports, "report.json")

    def dst_555_empty(target):
        os.makedirs(target)
        read_only(target)

    def dst_555_from_an_earlier_run(target):
        run([batch, "-q", source, target])
        read_only(target, os.path.join(target, "sub"), os.path.join(target, "other"),
                  os.path.join(target, "other", "inner"))

    def one_folder_555(target):
        os.makedirs(os.path.join(target, "sub"))
        os.chown(target, batchlib.NOBODY, batchlib.NOBODY)
        read_only(os.path.join(target, "sub"))

    def one_folder_that_cant_be_made(target):
        os.makedirs(os.path.join(target, "other"))
        os.chown(target, batchlib.NOBODY, batchlib.NOBODY)
        read_only(os.path.join(target, "other"))

    def refused(target):
        return b"tracmeld-batch: cannot write into DST '%s': Permission denied\n" % \
            os.fsencode(target)

    denied_create = b"failed: the output file could not be created: Permission denied"
    denied_folder = b"failed: the output folder could not be made: Permission denied"
    # name, build, arguments, status, standard error (a function of DST), the
    # report's outcomes, or what -n lists, or None: no report made, DST unchanged
    cases = [
        ("DST 555, empty", dst_555_empty, ["--report", report], 2, refused, None),
        ("DST and its folders 555, from an earlier run", dst_555_from_an_earlier_run,
         ["--report", report], 2, refused, None),
        ("DST 555, -n lists all the same", dst_555_empty, ["-n"], 0, lambda _: b"",
         b"a.mid\nother/inner/d.mid\nsub/b.mid\nsub/c.mid\n"),
        ("one folder below DST 555: its files fail alone", one_folder_555,
         ["-j", "1", "--report", report], 1,
         lambda _: b"tracmeld-batch: sub/b.mid: %s\ntracmeld-batch: sub/c.mid: %s\n"
         % (denied_create, denied_create),
         {b"a.mid": "merged", b"other/inner/d.mid": "merged", b"sub/b.mid": "failed",
          b"sub/c.mid": "failed"}),
        ("one folder below DST that can't be made: its files fail alone",
         one_folder_that_cant_be_made, ["--report", report], 1,
         lambda _: b"tracmeld-batch: other/inner/d.mid: %s\n" % denied_folder,
         {b"a.mid": "merged", b"sub/b.mid": "merged", b"sub/c.mid": "copied",
          b"other/inner/d.mid": "failed"}),
    ]
    for name, build, arguments, status, stderr, outcomes in cases:
        checks.case = name
        target = os.path.join(work, "dst")
        subprocess.run(["chmod", "-R", "u+rwx", target], check=False, stderr=subprocess.DEVNULL)
        shutil.rmtree(target, ignore_errors=True)
        if os.path.exists(report):
            os.unlink(report)
        build(target)
        before = looks(target)
        result = run(as_nobody([batch, "-q", *arguments, source, target]))
        checks.check(result.returncode == status, "status %d, expected %d"
                     % (result.returncode, status))
        checks.check(result.stderr == stderr(target), "stderr %r, expected %r"
                     % (result.stderr, stderr(target)))
        if isinstance(outcomes, dict):
            with open(report, "rb") as report_file:
                got = report_outcomes(report_file.read())
            checks.check(got == outcomes, "outcomes %s, expected %s" % (got, outcomes))
            continue
        if outcomes is not None:
            checks.check(result.stdout == outcomes, "listed %r" % result.stdout)
        checks.check(looks(target) == before, "DST changed")
        checks.check(not os.path.exists(report), "the report was made")

    # In place DST is SRC: a read-only collection already converted is a run
    # with nothing to write; only what needs writing fails.
    for name, files, status, outcomes in [
            ("in place, SRC 555, converted", {"a.mid": FORMAT0, "sub/b.mid": FORMAT0}, 0,
             {b"a.mid": "unchanged", b"sub/b.mid": "unchanged"}),
            ("in place, SRC 555, one file to convert", {"a.mid": FORMAT0, "sub/b.mid": SONG}, 1,
             {b"a.mid": "unchanged", b"sub/b.mid": "failed"})]:
        checks.case = name
        tree = os.path.join(work, "in-place")
        subprocess.run(["chmod", "-R", "u+rwx", tree], check=False, stderr=subprocess.DEVNULL)
        shutil.rmtree(tree, ignore_errors=True)
        batchlib.write_tree(tree, files)
        read_only(tree, os.path.join(tree, "sub"))
        before = looks(tree)
        result = run(as_nobody([batch, "--report", "-", tree, tree]))
        checks.check(result.returncode == status, "status %d, expected %d"
                     % (result.returncode, status))
        checks.check(report_outcomes(result.stdout) == outcomes,
                     "outcomes %s" % report_outcomes(result.stdout))
        checks.check(looks(tree) == before, "the tree changed")
        lines = [line for line in result.stderr.split(b"\n") if line.startswith(b"tracmeld-")]
        wanted = [b"tracmeld-batch: sub/b.mid: " + denied_create] if status else []
        checks.check(lines == wanted, "lines %r, expected %r" % (lines, wanted))


# a name, as -n and the console lines show it
LISTED_NAMES = [
    (b"plain.mid", b"plain.mid"),
    (b"line\nfeed.mid", b"line\\nfeed.mid"),
    (b"tab\t.mid", b"tab\\t.mid"),
    (b"return\r.mid", b"return\\r.mid"),
    (b"escape\x1b[31m.mid", b"escape\\x1b[31m.mid"),
    (b"bell\x07.mid", b"bell\\x07.mid"),
    (b"delete\x7f.mid", b"delete\\x7f.mid"),
    (b"back\\slash.mid", b"back\\\\slash.mid"),
    (b"latin1-\xe9.mid", b"latin1-\xe9.mid"),
    ("\u00e9t\u00e9 \u266b.mid".encode(), "\u00e9t\u00e9 \u266b.mid".encode()),
]


def check_listed_names(checks, batch, work):
    source = os.path.join(work, "names")
    batchlib.write_tree(source, {name: b"not a song" for name, _ in LISTED_NAMES})
    ordered = sorted(LISTED_NAMES)
    checks.case = "-n: names as the console lines show them"
    result = run([batch, "-n", source, os.path.join(work, "out")])
    checks.check(result.stdout == b"".join(shown + b"\n" for _, shown in ordered),
                 "listed %r" % result.stdout)
    checks.case = "-n -0: the names' own bytes"
    result = run([batch, "-n", "-0", source, os.path.join(work, "out")])
    checks.check(result.stdout == b"".join(name + b"\0" for name, _ in ordered),
                 "listed %r" % result.stdout)
    checks.case = "the console lines of the same names"
    result = run([batch, "-q", "-j", "1", source, os.path.join(work, "out")])
    lines = sorted(result.stderr.split(b"\n")[:-1])
    wanted = sorted(b"tracmeld-batch: %s: refused: no \"MThd\" header chunk" % shown
                    for _, shown in LISTED_NAMES)
    checks.check(lines == wanted, "lines %r, expected %r" % (lines, wanted))


def check_file_counts(checks, batch, work):
    # files, arguments (DST is "in place" or another folder), the summary
    # without its time
    cases = [
        ({"a.mid": SONG}, [], b"1 file: 1 merged, 0 copied, 0 refused, 0 failed, 0 skipped"),
        ({"a.mid": SONG}, ["-n"], b"1 file: 1 to convert, 0 failed, 0 skipped"),
        ({"a.mid": SONG}, ["in place"],
         b"1 file: 1 merged, 0 copied, 0 unchanged, 0 refused, 0 failed, 0 skipped"),
        ({"a.mid": FORMAT0}, ["in place", "-n"],
         b"1 file: 0 to convert, 1 unchanged, 0 failed, 0 skipped"),
        ({}, [], b"0 files: 0 merged, 0 copied, 0 refused, 0 failed, 0 skipped"),
        ({"a.mid": SONG, "b.mid": SONG}, [],
         b"2 files: 2 merged, 0 copied, 0 refused, 0 failed, 0 skipped"),
    ]
    for files, arguments, summary in cases:
        checks.case = "summary of %d files, %s" % (len(files), arguments)
        source = os.path.join(work, "count")
        target = os.path.join(work, "count-out")
        for folder in (source, target):
            shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(source)
        batchlib.write_tree(source, files)
        in_place = "in place" in arguments
        options = [a for a in arguments if a != "in place"]
        result = run([batch, *options, source, source if in_place else target])
        dry = "-n" in options
        wanted = summary + (b"\n" if dry else b" in ")
        checks.check(result.returncode == 0 and result.stderr.startswith(wanted) and
                     (dry or re.fullmatch(rb" in \d+\.\d\d s\n", result.stderr[len(summary):])),
                     "status %d, stderr %r, expected %r" % (result.returncode, result.stderr,
                                                            wanted))


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: batch_rerun_test.py TRACMELD_BATCH")
    batch = os.path.abspath(argv[1])
    checks = Checks()
    steps = [check_in_place_reruns, check_update_in_place, check_listed_names,
             check_file_counts]
    as_root = os.geteuid() == 0
    if as_root:
        steps.append(check_unwritable_target)
    for step in steps:
        work = tempfile.mkdtemp(prefix="tracmeld-batch-rerun-")
        try:
            step(checks, batch, work)
        finally:
            subprocess.run(["chmod", "-R", "u+rwx", work], check=False)
            shutil.rmtree(work)
    status = checks.finish("tracmeld-batch: re-runs in place, -u in place, an unwritable DST, "
                           "the names -n lists and the file counts as documented")
    if status == 0 and not as_root:
        print("skipped: the cases of an unprivileged user need root to switch to one")
        return 77
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
