# SPDX-License-Identifier: MIT
"""convert_tree against tracmeld-batch: on the collection command's hostile
trees (links, special files, unreadable files and folders as an unprivileged
user, awkward names, a deep tree, a file size limit, links and a FIFO in
DST, in place) and on its equality tree under every option set, the same
entries with the same outcomes, reasons and sizes, the same files made in DST
with the same bytes, nothing outside touched; and the errors that stop a
whole run."""

import json
import os
import pathlib
import resource
import shutil
import subprocess
import sys
import tempfile

import pytest

import tracmeld

SYSTEM_TESTS = os.path.join(os.environ["TRACMELD_SOURCE_DIR"], "tests", "system")
sys.path.insert(0, SYSTEM_TESTS)
import batch_equality_test  # noqa: E402
import batch_hostile_test  # noqa: E402
import batchlib  # noqa: E402

BATCH = os.environ["TRACMELD_BATCH"]
RUN_TREE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_tree.py")


def batch_run(source, target, arguments=(), unprivileged=False, file_size_limit=None):
    """{path: (outcome, reason, input_bytes, output_bytes, bytes_after_tracks)}
    from tracmeld-batch's report."""
    command = [BATCH, "-j", "2", "--report", "-", *arguments, source, target]
    result = batchlib.run((batchlib.UNPRIVILEGED if unprivileged else []) + command,
                          preexec_fn=limit(file_size_limit))
    assert result.returncode in (0, 1), result.stderr
    return {path: (r["outcome"], r["reason"], r["input_bytes"], r["output_bytes"],
                   r["bytes_after_tracks"])
            for path, r in batchlib.report_records(result.stdout).items()}


def tree_run(source, target, keywords=None, unprivileged=False, file_size_limit=None):
    """The same of convert_tree, run in a process of its own."""
    command = [sys.executable, RUN_TREE, source, target, json.dumps(keywords or {"threads": 2})]
    result = batchlib.run((batchlib.UNPRIVILEGED if unprivileged else []) + command,
                          preexec_fn=limit(file_size_limit))
    assert result.returncode == 0, result.stderr
    told = json.loads(result.stdout)
    assert "results" in told, told
    made = {}
    for path, *rest in told["results"]:
        path = path.encode("utf-8", "surrogateescape")
        assert path not in made, "convert_tree names %r twice" % path
        made[path] = tuple(rest)
    return made


def limit(file_size_limit):
    def set_limit():
        if file_size_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
    return set_limit


def tree_contents(root, work=None):
    """Every file below root with its bytes; a link as what it points to,
    work (the case's folder) in it taken out."""
    root = os.fsencode(root)
    contents = {}
    for path in batchlib.files_below(root):
        full = os.path.join(root, path)
        if os.path.islink(full):
            target = os.readlink(full)
            if work is not None:
                target = target.replace(os.fsencode(work), b"WORK")
            contents[path] = ("link", target)
        elif os.path.isfile(full):
            contents[path] = ("file", batchlib.read_file(full))
        else:
            contents[path] = ("other", None)
    return contents


# The cases of the collection command's hostile trees that convert_tree
# runs too; the others need what it has no word for: a report pipe to hold
# the run at its first file, or a list of paths.
HOSTILE = [(name, build) for name, build, _, _ in batch_hostile_test.CASES
           if build not in (batch_hostile_test.removed_and_grown,
                            batch_hostile_test.listed_path_through_a_linked_folder)]


def build_case(root, build):
    os.mkdir(root)
    setup = batch_hostile_test.Setup(str(root))
    build(setup)
    setup.work = str(root)
    return setup


@pytest.mark.parametrize("name, build", HOSTILE, ids=[name for name, _ in HOSTILE])
def test_hostile_trees_as_the_batch_command(name, build):
    # Not below pytest's folder, which the unprivileged user may not enter.
    work = tempfile.mkdtemp(prefix="tracmeld-tree-hostile-")
    os.chmod(work, 0o755)
    try:
        by_batch = build_case(os.path.join(work, "batch"), build)
        by_module = build_case(os.path.join(work, "module"), build)
        outside = batchlib.tree_state(by_module.outside)
        source_before = batchlib.tree_state(by_module.source)
        kinds = dict(unprivileged=by_batch.unprivileged, file_size_limit=by_batch.file_size_limit)
        batch = batch_run(by_batch.source, by_batch.target, by_batch.arguments, **kinds)
        module = tree_run(by_module.source, by_module.target, **kinds)
        assert module == batch
        assert tree_contents(by_module.target, by_module.work) == tree_contents(
            by_batch.target, by_batch.work)
        assert batchlib.tree_state(by_module.outside) == outside
        if by_module.target != by_module.source:
            assert batchlib.tree_state(by_module.source) == source_before
            assert tree_contents(by_module.source, by_module.work) == tree_contents(
            by_batch.source, by_batch.work)
        if by_module.after is not None:
            checks = batchlib.Checks()
            by_module.after(checks)
            assert checks.failures == []
    finally:
        subprocess.run(["chmod", "-R", "u+rwx", work], check=False)
        shutil.rmtree(work)


@pytest.mark.parametrize("name, build, words", batch_hostile_test.REFUSED_CASES,
                         ids=[name for name, _, _ in batch_hostile_test.REFUSED_CASES])
def test_src_and_dst_inside_each_other_are_refused(tmp_path, name, build, words):
    setup = build_case(str(tmp_path / "work"), build)
    existed = os.path.exists(setup.target)
    with pytest.raises(ValueError, match=words.replace("SRC", "src").replace("DST", "dst")):
        tracmeld.convert_tree(setup.source, setup.target)
    assert os.path.exists(setup.target) == existed


def test_errors_that_stop_the_run(tmp_path):
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "a.mid").write_bytes(batchlib.FIXTURES["merged, 3 tracks"])
    (tmp_path / "file").write_bytes(b"")
    # src, dst, the exception, the path it names
    cases = [
        ("missing", "out", FileNotFoundError, "src"),
        ("file", "out", NotADirectoryError, "src"),
        ("src", "file", NotADirectoryError, "dst"),
        ("src", "file/out", NotADirectoryError, "dst"),
    ]
    for src, dst, error, named in cases:
        src_path, dst_path = str(tmp_path / src), str(tmp_path / dst)
        batch = batchlib.run([BATCH, src_path, dst_path])
        assert batch.returncode == 2
        with pytest.raises(OSError) as raised:
            tracmeld.convert_tree(src_path, dst_path)
        expected = {"src": src_path, "dst": dst_path}[named]
        assert raised.value.filename == expected
        assert os.strerror(raised.value.errno).encode() in batch.stderr
        assert isinstance(raised.value, error)
    assert not (tmp_path / "out").exists()
    for threads in (0, -1):
        with pytest.raises(ValueError):
            tracmeld.convert_tree(tmp_path / "src", tmp_path / "out", threads=threads)
    with pytest.raises(TypeError):
        tracmeld.convert_tree(tmp_path / "src", tmp_path / "out", threads=1.5)
    with pytest.raises(TypeError):
        tracmeld.convert_tree(3, tmp_path / "out")
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("keywords, option_argument", [
    ({}, []), ({"running_status": True}, ["-r"]), ({"note_off_as_on": True}, ["-o"]),
    ({"running_status": True, "note_off_as_on": True}, ["-r", "-o"])])
@pytest.mark.parametrize("in_place", [False, True], ids=["new tree", "in place"])
def test_equality_tree_as_the_batch_command(tmp_path, keywords, option_argument, in_place):
    source = tmp_path / "songs"
    batchlib.write_tree(source, batch_equality_test.tree())
    targets = {}
    told = {}
    for by in ("batch", "module"):
        if in_place:
            target = tmp_path / by
            shutil.copytree(source, target, symlinks=True)
            given = target
        else:
            target = tmp_path / by / "out"
            given = source
        if by == "batch":
            told[by] = batch_run(str(given), str(target), option_argument)
        else:
            told[by] = tree_run(str(given), str(target), dict(keywords, threads=3))
        targets[by] = target
    assert told["module"] == told["batch"]
    # In place, what is already format 0 is left as it is.
    assert {outcome for outcome, *_ in told["module"].values()} == {
        "merged", "copied", "refused", "failed"} | ({"unchanged"} if in_place else set())
    assert tree_contents(targets["module"]) == tree_contents(targets["batch"])


def test_results_in_the_order_of_the_walk_with_paths_as_given(tmp_path):
    data = batchlib.FIXTURES["merged, 3 tracks"]
    names = ["b.mid", "a/z.mid", "a/b/c.MID", "A.kar", b"latin1-\xe9.mid", "notes.txt"]
    batchlib.write_tree(tmp_path / "src", {name: data for name in names})
    walk = [b"A.kar", b"a/b/c.MID", b"a/z.mid", b"b.mid", b"latin1-\xe9.mid"]
    for given, paths in [(str(tmp_path / "src"), [os.fsdecode(p) for p in walk]),
                         (tmp_path / "src", [os.fsdecode(p) for p in walk]),
                         (os.fsencode(tmp_path / "src"), walk)]:
        shutil.rmtree(tmp_path / "out", ignore_errors=True)
        results = tracmeld.convert_tree(given, tmp_path / "out", threads=4)
        assert [result.path for result in results] == paths
        for result in results:
            assert isinstance(result, tracmeld.TreeResult)
            assert (result.outcome, result.reason) == ("merged", None)
            assert result.report.outcome is tracmeld.Outcome.MERGED
            assert result.report.output_size == result.output_bytes
            written = (tmp_path / "out" / os.fsdecode(result.path)).read_bytes()
            assert written == tracmeld.convert(data)
            assert result.output_bytes == len(written)


def test_update_as_the_batch_command(tmp_path):
    """-u and update=True: outputs not older than their inputs are skipped,
    a changed input and a new one are converted."""
    fixtures = batchlib.FIXTURES
    source = tmp_path / "src"
    batchlib.write_tree(source, {"old.mid": fixtures["merged, 3 tracks"],
                                 "changed.mid": fixtures["copied, format 0"],
                                 "refused.mid": fixtures["refused, no header"]})
    targets = {by: tmp_path / by for by in ("batch", "module")}
    told = {}
    for step in ("first", "again"):
        if step == "again":
            (source / "changed.mid").write_bytes(fixtures["merged, 24 tracks"])
            (source / "new.mid").write_bytes(fixtures["merged, long"])
            stamp = os.stat(targets["batch"] / "old.mid").st_mtime_ns + 10**9
            os.utime(source / "changed.mid", ns=(stamp, stamp))
        told["batch"] = batch_run(str(source), str(targets["batch"]), ["-u"])
        told["module"] = tree_run(str(source), str(targets["module"]), {"update": True})
        assert told["module"] == told["batch"]
        assert tree_contents(targets["module"]) == tree_contents(targets["batch"])
    assert {path: told["module"][path][0] for path in told["module"]} == {
        b"old.mid": "skipped", b"changed.mid": "merged", b"refused.mid": "refused",
        b"new.mid": "merged"}


def test_stale_temporaries_in_dst_are_removed(tmp_path):
    batchlib.write_tree(tmp_path / "src", {"a/b.mid": batchlib.FIXTURES["merged, 3 tracks"]})
    # Named as the save names its temporary files, by a process that no longer runs.
    batchlib.write_tree(tmp_path / "out", {"a/.tracmeld-2147483646-abcdef": b"left over"})
    tracmeld.convert_tree(tmp_path / "src", tmp_path / "out")
    assert batchlib.temporaries(tmp_path / "out") == []
    assert pathlib.Path(tmp_path / "out" / "a" / "b.mid").exists()


def test_a_dst_that_cannot_be_written_into_stops_the_run():
    # As tracmeld-batch, one error before anything is read, not a failure for
    # every file; run as another user, for whom mode 555 means it.
    work = tempfile.mkdtemp(prefix="tracmeld-tree-readonly-")
    try:
        os.chmod(work, 0o755)
        source, target = os.path.join(work, "src"), os.path.join(work, "dst")
        os.makedirs(os.path.join(source, "a"))
        for name in ("x.mid", "a/y.mid"):
            with open(os.path.join(source, name), "wb") as stream:
                stream.write(batchlib.FIXTURES["merged, 3 tracks"])
        os.mkdir(target, 0o555)
        os.chmod(target, 0o555)
        command = [sys.executable, RUN_TREE, source, target]
        told = json.loads(batchlib.run(batchlib.UNPRIVILEGED + command).stdout)
        assert told == {"error": ["PermissionError",
                                  "[Errno 13] Permission denied: %r" % os.fsencode(target)]}
        batch = batchlib.run(batchlib.UNPRIVILEGED + [BATCH, source, target])
        assert (batch.returncode, batch.stderr.count(b"\n")) == (2, 1)
        assert os.listdir(target) == []
    finally:
        shutil.rmtree(work)
