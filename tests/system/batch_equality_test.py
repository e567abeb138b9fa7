# SPDX-License-Identifier: MIT
"""Every file of a generated tree gets from tracmeld-batch exactly the bytes
and the outcome that tracmeld gives it run alone, under each option set, with
several job counts, into a new tree and in place; in place, a file that
tracmeld would copy byte for byte is left unchanged instead.

Usage: batch_equality_test.py TRACMELD_BATCH TRACMELD
"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import batchlib  # noqa: E402
from batchlib import Checks, read_file, run  # noqa: E402

# Where each fixture lies in the tree: folders, extensions in every case, and
# names a shell would trip over.
NAMES = [
    "a.mid", "rock/B.MID", "rock/old/c.midi", "rock/old/d.Kar", "jazz/late night.mid",
    "jazz/e.SMF", "-r.mid", "--help.mid", "quotes/\"double\" 'single'.mid", "new\nline.mid",
    " space first.mid", b"bytes/not-utf8-\xff\xfe.mid", "unicode/\u00e9t\u00e9 \u266b.mid",
    "deep/1/2/3/4/5/6/7/8/9/f.mid", ".hidden.mid", "x.mid.mid", "k/song.kar",
    "k/s.smf", "m/a.midi", "m/b.MiDi", "z/last.mid", "z/.mid",
]
# Files that are not MIDI files by their names: never read, never copied.
OTHERS = {"notes.txt": b"not a song\n", "rock/cover.jpg": b"\xff\xd8", "m/a.mid.bak": b"MThd",
          "m/mid": batchlib.FIXTURES["merged, 3 tracks"]}


def tree():
    assert len(NAMES) == len(batchlib.FIXTURES), "a name for every fixture"
    files = dict(OTHERS)
    for name, (label, data) in zip(NAMES, batchlib.FIXTURES.items()):
        files[name] = data
    return files


def expected_results(tracmeld, source, files, option_argument, work):
    """Relative path (bytes) -> (outcome, bytes) as tracmeld gives them."""
    expected = {}
    for name in files:
        relative = os.fsencode(name)
        if name in OTHERS:
            continue
        expected[relative] = batchlib.convert_alone(
            tracmeld, os.path.join(os.fsencode(source), relative), option_argument, work)
    return expected


def check_run(checks, result, target, expected, before):
    """before: the target tree's contents before the run, by path."""
    checks.check(result.returncode == 1, "status %d, expected 1 (some refused or failed)"
                 % result.returncode)
    try:
        records = batchlib.report_records(result.stdout)
    except ValueError as error:
        checks.check(False, "report: %s" % error)
        return
    checks.check(set(records) == set(expected), "the report names %s, expected %s"
                 % (sorted(records), sorted(expected)))
    for path, (outcome, output) in sorted(expected.items()):
        record = records.get(path, {})
        checks.check(record.get("outcome") == outcome, "%r: outcome %s, expected %s"
                     % (path, record.get("outcome"), outcome))
        full = os.path.join(os.fsencode(target), path)
        written = read_file(full) if os.path.exists(full) else None
        if output is None:
            checks.check(written == before.get(path), "%r: %s left, expected it as it was"
                         % (path, "nothing" if written is None else "a file"))
        else:
            checks.check(written == output, "%r: the output differs from tracmeld's" % path)
            size = 0 if outcome == "unchanged" else len(output)
            checks.check(record.get("output_bytes") == size,
                         "%r: output_bytes %s, expected %d" % (path, record.get("output_bytes"),
                                                                size))
        checks.check((record.get("reason") is None) ==
                     (outcome in ("merged", "copied", "unchanged")),
                     "%r: reason %r for outcome %s" % (path, record.get("reason"), outcome))
        if outcome in ("refused", "failed"):
            line = b"tracmeld-batch: %s: %s: " % (path.replace(b"\n", b"\\n"),
                                                 outcome.encode())
            checks.check(line in result.stderr, "%r: no line %r on standard error"
                         % (path, line))
    counts = {outcome: sum(1 for o, _ in expected.values() if o == outcome)
              for outcome in ("merged", "copied", "unchanged", "refused", "failed")}
    summary = batchlib.SUMMARY.search(result.stderr)
    if checks.check(summary is not None, "no summary line in %r" % result.stderr[-200:]):
        checks.check([None if value is None else int(value) for value in summary.groups()] ==
                     [len(expected), counts["merged"], counts["copied"],
                      counts["unchanged"] if before else None, counts["refused"],
                      counts["failed"], 0], "summary %r, expected counts %s"
                     % (summary.group(0), counts))
    checks.check(batchlib.temporaries(target) == [], "temporary files left: %s"
                 % batchlib.temporaries(target))


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: batch_equality_test.py TRACMELD_BATCH TRACMELD")
    batch, tracmeld = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    checks = Checks()
    files = tree()
    counted = set()
    with tempfile.TemporaryDirectory(prefix="tracmeld-batch-equal-") as work:
        source = os.path.join(work, "songs")
        batchlib.write_tree(source, files)
        # One job count per option set, so that each runs alone and in parallel.
        for (batch_options, option_argument), jobs in zip(batchlib.OPTION_SETS,
                                                           ["1", "3", None, "8"]):
            expected = expected_results(tracmeld, source, files, option_argument, work)
            counted.update(outcome for outcome, _ in expected.values())
            jobs_option = ["-j", jobs] if jobs else []
            for mode in ("new tree", "in place"):
                checks.case = "%s, -j %s, %s" % (" ".join(batch_options) or "no options",
                                                  jobs or "default", mode)
                if mode == "new tree":
                    target = os.path.join(work, "out")
                    shutil.rmtree(target, ignore_errors=True)
                    before = {}
                    wanted = expected
                else:
                    target = os.path.join(work, "in-place")
                    shutil.rmtree(target, ignore_errors=True)
                    shutil.copytree(source, target, symlinks=True)
                    before = {path: read_file(os.path.join(os.fsencode(target), path))
                              for path in expected}
                    wanted = {path: ("unchanged" if outcome == "copied" and
                                     output == before[path] else outcome, output)
                              for path, (outcome, output) in expected.items()}
                result = run([batch, *batch_options, *jobs_option, "--report", "-",
                              source if mode == "new tree" else target, target])
                check_run(checks, result, target, wanted, before)
                if mode == "new tree":
                    written = batchlib.files_below(target)
                    checks.check(written == {path for path, (_, out) in expected.items()
                                             if out is not None},
                                 "files other than the converted ones were written: %s"
                                 % sorted(written))
    checks.case = ""
    checks.check(counted == {"merged", "copied", "refused", "failed"},
                 "the tree does not give every outcome: %s" % sorted(counted))
    return checks.finish("tracmeld-batch: %d files, 4 option sets, new tree and in place: "
                         "the bytes and outcomes of tracmeld" % len(NAMES))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
