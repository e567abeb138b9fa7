# SPDX-License-Identifier: MIT
"""convert_files: a list of files converted in one call on native threads.
Its results, in the order of the pairs, are what convert_file returns or
raises one file at a time, and its files the tracmeld command's bytes, on a
tree with broken files, missing sources and folders where files should be."""

import errno
import functools
import os
import pathlib
from concurrent.futures import ThreadPoolExecutor

import pytest

import tracmeld
from smf import OPTION_SETS, run_command, smf

Report = tracmeld.Report


def song(tracks, length):
    """tracks tracks of length notes each, on channels 0 up; each track
    starts with a note of no length ended by a Note On of velocity 0, whose
    status running status leaves out."""
    return smf(1, [f"00 C{t:X} {t:02X}, 00 9{t:X} 40 64, 00 9{t:X} 40 00"
                   + f", 10 9{t:X} 3C 64, 20 8{t:X} 3C 40" * length
                   + ", 00 FF 2F 00" for t in range(tracks)])


# Relative source path, its bytes (None: not made; "folder", "fifo"), relative
# target path ("=": the source itself), and how the path objects are given.
TREE = [
    ("merged.mid", song(3, 20), "out/merged.mid", str),
    ("format0.mid", smf(0, ["00 90 3C 64, 10 80 3C 40, 00 FF 2F 00"]), "out/format0.mid",
     pathlib.Path),
    ("one track.mid", smf(1, ["00 90 3C 64, 10 80 3C 40, 00 FF 2F 00"]), "out/one track.mid",
     os.fsencode),
    ("refused.mid", b"RIFF\x00\x00\x00\x04RMID" + bytes(8), "out/refused.mid", str),
    ("cut.mid", song(3, 10)[:-5], "out/cut.mid", str),
    ("no status.mid", smf(1, ["00 FF 2F 00", "00 3C 64"]), "out/no status.mid", str),
    ("empty.mid", b"", "out/empty.mid", pathlib.Path),
    ("missing.mid", None, "out/missing.mid", str),
    ("folder.mid", "folder", "out/folder-source.mid", str),
    ("fifo.mid", "fifo", "out/fifo.mid", str),  # never waited for: no writer would come
    ("to a folder.mid", song(2, 5), "out/a folder", pathlib.Path),
    ("to a missing folder.mid", song(2, 5), "none/out.mid", str),
    ("in place.mid", song(4, 30), "=", os.fsencode),
] + [
    # Files of many sizes, so that threads finish them out of order.
    (f"many/{index:02}.mid", song(2 + index % 9, 1 + index * 997 % 600), f"out/many/{index:02}.mid",
     str)
    for index in range(48)
]


def make_tree(root):
    """Writes the sources under root: [(src, dst)] as TREE gives them."""
    (root / "out" / "many").mkdir(parents=True)
    (root / "out" / "a folder").mkdir()
    (root / "many").mkdir()
    pairs = []
    for name, data, target, kind in TREE:
        source = root / name
        if data == "folder":
            source.mkdir()
        elif data == "fifo":
            os.mkfifo(source)
        elif data is not None:
            source.write_bytes(data)
        destination = source if target == "=" else root / target
        pairs.append((kind(str(source)), kind(str(destination))))
    return pairs


def files_under(root):
    return {str(path.relative_to(root)): path.read_bytes()
            for path in sorted(root.rglob("*")) if path.is_file()}


def one_at_a_time(pairs, keywords):
    results = []
    for src, dst in pairs:
        try:
            results.append(tracmeld.convert_file(src, dst, **keywords))
        except (tracmeld.Error, OSError) as error:
            results.append(error)
    return results


def described(result, root):
    """What a result says, its paths relative to root, to compare trees."""
    if isinstance(result, Report):
        return result
    def relative(path):
        return (type(path), os.path.relpath(os.fsdecode(path), root))
    if isinstance(result, tracmeld.Error):
        return (type(result), result.report, relative(result.filename),
                str(result).replace(str(root), "ROOT"))
    return (type(result), result.errno, result.strerror, relative(result.filename))


@functools.lru_cache(maxsize=None)
def command_output(data, option_argument):
    return run_command(data, list(option_argument))[1]


@pytest.mark.parametrize("keywords, option_argument", OPTION_SETS,
                         ids=["plain", "-r", "-o", "-ro"])
@pytest.mark.parametrize("threads", [1, 5, None], ids=["1 thread", "5 threads", "default"])
def test_results_and_bytes_of_one_at_a_time_and_the_command(keywords, option_argument, threads,
                                                            tmp_path):
    batch_root, alone_root = tmp_path / "batch", tmp_path / "alone"
    batch_pairs, alone_pairs = make_tree(batch_root), make_tree(alone_root)
    # Any iterable: a generator for the default number of threads.
    given = iter(batch_pairs) if threads is None else batch_pairs
    results = tracmeld.convert_files(given, threads=threads, **keywords)
    expected = one_at_a_time(alone_pairs, keywords)
    assert [described(r, batch_root) for r in results] == [
        described(r, alone_root) for r in expected]
    written = files_under(batch_root)
    assert written == files_under(alone_root)
    for (name, data, _, _), result, (src, dst) in zip(TREE, results, batch_pairs):
        output = None if data in (None, "folder", "fifo") else command_output(
            data, tuple(option_argument))
        if isinstance(result, Report):
            assert output is not None and result.output_size == len(output), name
            assert pathlib.Path(os.fsdecode(dst)).read_bytes() == output, name
        else:
            # The path objects are handed back as they were given.
            assert result.filename is src or result.filename is dst, name
    outcomes = [r.outcome.value if isinstance(r, Report) else type(r).__name__ for r in results]
    assert outcomes[:13] == ["merged", "copied", "copied", "RefusedError", "ConversionError",
                             "ConversionError", "ConversionError", "FileNotFoundError",
                             "IsADirectoryError", "ConversionError", "IsADirectoryError",
                             "FileNotFoundError", "merged"]
    assert results[9].name == "NOT_REGULAR"  # a FIFO: not read, and not "empty input"
    assert [e.name for e in results[3:7]] == ["NO_HEADER", "TRACK_PAST_END", "NO_STATUS",
                                              "EMPTY_INPUT"]
    assert not any(name.startswith(".tracmeld-") for name in written), "a temporary file was left"


# Each pair as a tuple, a list or any other iterable of two paths, in one call.
PAIR_KINDS = [tuple, list, iter, lambda pair: dict.fromkeys(pair)]


def test_pairs_of_every_kind_give_the_same_results(tmp_path):
    source = tmp_path / "song.mid"
    source.write_bytes(song(3, 8))
    missing = str(tmp_path / "missing.mid")
    pairs = []
    for index, kind in enumerate(PAIR_KINDS):
        pairs.append(kind((source, tmp_path / f"{index}.mid")))
        pairs.append(kind((missing, tmp_path / f"missing-{index}.mid")))
    results = tracmeld.convert_files(pairs, threads=3)
    for index in range(len(PAIR_KINDS)):
        converted, failed = results[2 * index:2 * index + 2]
        assert isinstance(converted, Report) and converted.outcome.value == "merged"
        assert (tmp_path / f"{index}.mid").read_bytes() == command_output(song(3, 8), ())
        # The path object given is the one named.
        assert isinstance(failed, FileNotFoundError) and failed.filename is missing


# (name, pairs after a good one, keywords, exception)
BAD_CALLS = [
    ("pairs not iterable", 5, {}, TypeError),
    ("pairs None", None, {}, TypeError),
    ("a path instead of a pair", ["a.mid"], {}, TypeError),
    ("a Path instead of a pair", [pathlib.Path("a.mid")], {}, TypeError),
    ("bytes instead of a pair", [b"a.mid"], {}, TypeError),
    ("three paths", [("a.mid", "b.mid", "c.mid")], {}, TypeError),
    ("one path", [("a.mid",)], {}, TypeError),
    ("an int as source", [(1, "b.mid")], {}, TypeError),
    ("None as target", [("a.mid", None)], {}, TypeError),
    ("a null byte", [("a\0.mid", "b.mid")], {}, ValueError),
    ("no threads", [], {"threads": 0}, ValueError),
    ("threads below 0", [], {"threads": -3}, ValueError),
    ("threads a float", [], {"threads": 1.5}, TypeError),
    ("threads a str", [], {"threads": "2"}, TypeError),
    ("threads a bool", [], {"threads": True}, TypeError),
    ("an option by position", [], {"positional": True}, TypeError),
    ("an unknown option", [], {"running": True}, TypeError),
]


@pytest.mark.parametrize("name, rest, keywords, exception", BAD_CALLS,
                         ids=[call[0] for call in BAD_CALLS])
def test_wrong_calls_raise_before_any_file_is_converted(name, rest, keywords, exception,
                                                        tmp_path):
    source = tmp_path / "good.mid"
    source.write_bytes(song(2, 3))
    good = (source, tmp_path / "out.mid")
    pairs = rest if rest is None or isinstance(rest, int) else [good, *rest]
    with pytest.raises(exception):
        if keywords.pop("positional", False):
            tracmeld.convert_files(pairs, True)  # pylint: disable=too-many-function-args
        else:
            tracmeld.convert_files(pairs, **keywords)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["good.mid"]


@pytest.mark.parametrize("empty", [[], (), iter([]), {}], ids=["list", "tuple", "iterator", "dict"])
@pytest.mark.parametrize("threads", [1, 4, None])
def test_empty_input(empty, threads):
    assert tracmeld.convert_files(empty, threads=threads) == []


def test_python_threads_each_converting_a_share(tmp_path):
    """Python threads calling convert_files at once, each on its share."""
    batch_root, alone_root = tmp_path / "batch", tmp_path / "alone"
    pairs, alone_pairs = make_tree(batch_root), make_tree(alone_root)
    shares = [pairs[first::4] for first in range(4)]
    with ThreadPoolExecutor(max_workers=4) as pool:
        share_results = list(pool.map(
            lambda share: tracmeld.convert_files(share, threads=2, note_off_as_on=True), shares))
    results = [None] * len(pairs)
    for first, share in enumerate(share_results):
        results[first::4] = share
    expected = one_at_a_time(alone_pairs, {"note_off_as_on": True})
    assert [described(r, batch_root) for r in results] == [
        described(r, alone_root) for r in expected]
    assert files_under(batch_root) == files_under(alone_root)


def test_more_threads_than_files_and_one_file_many_times(tmp_path):
    """Every pair converted once, even with 64 threads for 3 files; the same
    source read by every thread at once."""
    source = tmp_path / "song.mid"
    source.write_bytes(song(5, 50))
    expected = tracmeld.convert(source.read_bytes(), running_status=True)
    few = tracmeld.convert_files([(source, tmp_path / f"{i}.mid") for i in range(3)],
                                 threads=64, running_status=True)
    many = tracmeld.convert_files([(source, tmp_path / f"{i}.mid") for i in range(3, 200)],
                                  threads=8, running_status=True)
    assert [r.output_size for r in few + many] == [len(expected)] * 200
    assert {(tmp_path / f"{i}.mid").read_bytes() for i in range(200)} == {expected}
    assert all(r.reason is tracmeld.Reason.NONE for r in few + many)


def test_an_unwritable_target_is_an_os_error_with_its_errno(tmp_path):
    """A target whose folder is a file: ENOTDIR, named by the target."""
    source = tmp_path / "song.mid"
    source.write_bytes(song(2, 3))
    target = tmp_path / "song.mid" / "out.mid"
    [result] = tracmeld.convert_files([(source, target)])
    assert type(result) is NotADirectoryError
    assert (result.errno, result.filename) == (errno.ENOTDIR, target)


def test_what_stands_under_a_target_on_many_threads(tmp_path):
    """On many threads, as one at a time: a target not there is made, a file
    there replaced keeping its permission bits, a link followed (to its file,
    or to make the file it names), and a target in the current folder or
    through a linked folder found; the same number of files in one folder
    as in the others."""
    source = tmp_path / "song.mid"
    source.write_bytes(song(3, 20))
    converted = tracmeld.convert(source.read_bytes())
    outcomes = {}
    for threads in (1, 4):
        root = tmp_path / f"on {threads}"
        (root / "real").mkdir(parents=True)
        (root / "linked").symlink_to("real")
        (root / "kept.mid").write_bytes(b"old")
        (root / "kept.mid").chmod(0o640)
        (root / "real" / "named.mid").write_bytes(b"old")
        (root / "link.mid").symlink_to("real/named.mid")
        (root / "dangling.mid").symlink_to("real/made.mid")
        targets = ["new.mid", "kept.mid", "link.mid", "dangling.mid", "linked/through.mid",
                   "real/beside.mid"] + [f"many-{i}.mid" for i in range(20)]
        cwd = os.getcwd()
        os.chdir(root)
        try:
            results = tracmeld.convert_files([(source, target) for target in targets],
                                             threads=threads)
            results.append(tracmeld.convert_files([(source, "here.mid"), (source, "here.mid")],
                                                  threads=threads))
        finally:
            os.chdir(cwd)
        assert all(isinstance(r, Report) for r in results[:-1])
        assert all(isinstance(r, Report) for r in results[-1])
        outcomes[threads] = {str(path.relative_to(root)): (
            os.readlink(path) if path.is_symlink() else path.read_bytes(),
            path.lstat().st_mode & 0o7777) for path in sorted(root.rglob("*"))
            if not path.is_dir() or path.is_symlink()}
    assert outcomes[4] == outcomes[1]
    assert outcomes[4]["kept.mid"] == (converted, 0o640)
    assert outcomes[4]["real/named.mid"][0] == converted
    assert outcomes[4]["real/made.mid"][0] == converted
    assert outcomes[4]["link.mid"][0] == "real/named.mid"
    assert outcomes[4]["real/through.mid"][0] == converted
