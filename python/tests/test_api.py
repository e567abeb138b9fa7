# SPDX-License-Identifier: MIT
"""The module's API as a table: every outcome and reason, every kind of input,
wrong types, empty input, missing and unwritable files. Every converted output
is held against the tracmeld command's bytes under all four option sets."""

import array
import dataclasses
import errno
import importlib.machinery
import mmap
import os
import pathlib
import pickle
import re
import socket
import stat
import subprocess
import sys
import tempfile
import textwrap

import pytest

import tracmeld
from smf import OPTION_SETS, format0, header, hex_bytes, run_command, smf
from tracmeld import _tracmeld

R = tracmeld.Reason

TWO_TRACKS = smf(1, ["00 90 3C 64, 10 80 3C 40, 00 FF 2F 00", "00 FF 2F 00"])
ONE_TRACK = smf(1, ["00 90 3C 64, 10 80 3C 40, 00 FF 2F 00"])
NULL_RUN = "00 F8" + " 00" * 200  # 200 events of 2 bytes, written as 4 each

# (name, input, outcome, reason, reason track, output without options or None)
CASES = [
    ("two tracks", TWO_TRACKS, "merged", R.NONE, None,
     format0(hex_bytes("00 90 3C 64, 10 80 3C 40, 00 FF 2F 00"))),
    ("format 0, trailing bytes kept", smf(0, ["00 FF 2F 00"]) + b"\x01\x02", "copied", R.NONE,
     None, smf(0, ["00 FF 2F 00"]) + b"\x01\x02"),
    ("format 1, one track", ONE_TRACK, "copied", R.NONE, None,
     ONE_TRACK[:9] + b"\x00" + ONE_TRACK[10:]),
    ("no MThd", b"RIFF\x00\x00\x00\x06" + bytes(6) + smf(0, ["00 FF 2F 00"])[14:], "refused",
     R.NO_HEADER, None, None),
    ("under 14 bytes", hex_bytes("4D 54 68 64 00 00 00 06 00 01"), "refused", R.NO_HEADER,
     None, None),
    ("format 2", smf(2, ["00 FF 2F 00"]), "refused", R.FORMAT, None, None),
    ("64 tracks", header(1, 64) + smf(0, ["00 FF 2F 00"])[14:], "refused", R.TOO_MANY_TRACKS,
     None, None),
    ("no tracks", header(1, 0), "refused", R.NO_TRACKS, None, None),
    ("second track chunk not MTrk",
     header(1, 2) + smf(0, ["00 FF 2F 00"])[14:] + b"XTrk\x00\x00\x00\x04\x00\xff\x2f\x00",
     "failed", R.TRACK_MISSING, 1, None),
    ("second track chunk past the end",
     header(1, 2) + smf(0, ["00 FF 2F 00"])[14:] + hex_bytes("4D 54 72 6B 00 00 01 00 00 FF 2F 00"),
     "failed", R.TRACK_PAST_END, 1, None),
    ("running status with no status", smf(1, ["00 FF 2F 00", "00 3C 64"]), "failed",
     R.NO_STATUS, 1, None),
    ("output beyond 1.5 times the input", smf(1, [NULL_RUN, "00 FF 2F 00"]), "failed",
     R.OUTPUT_TOO_LARGE, None, None),
    ("delta-time beyond the largest form", smf(1, ["00 FF 2F 00", "81 80 80 80 00 90 3C 64"]),
     "failed", R.VALUE_TOO_LARGE, 1, None),
    ("empty input", b"", "failed", R.EMPTY_INPUT, None, None),
]
CASE_IDS = [case[0] for case in CASES]


def expected_class(outcome):
    return tracmeld.RefusedError if outcome == "refused" else tracmeld.ConversionError


def check_error(error, outcome, reason, track, filename=None):
    assert isinstance(error, tracmeld.Error) and isinstance(error, ValueError)
    assert type(error) is expected_class(outcome)
    assert error.code is reason
    assert error.name == reason.name
    assert error.reason == _tracmeld.reason_text(reason)
    # track is the index in report.tracks; the message and track_number count from 1.
    number = None if track is None else track + 1
    assert error.track == track
    assert error.track_number == number and error.report.reason_track_number == number
    assert error.filename == filename
    assert error.report.outcome.value == outcome
    assert error.report.reason is reason
    message = str(error)
    assert error.reason in message and reason.name in message and f"reason {int(reason)}" in message
    if track is not None:
        assert message.endswith(f", track {number})")
    if filename is not None:
        assert message.startswith(f"{filename}: ")


@pytest.mark.parametrize("name, data, outcome, reason, track, output", CASES, ids=CASE_IDS)
def test_every_outcome_and_reason(name, data, outcome, reason, track, output):
    if output is None:
        with pytest.raises(tracmeld.Error) as caught:
            tracmeld.convert(data)
        check_error(caught.value, outcome, reason, track)
        with pytest.raises(tracmeld.Error) as caught:
            tracmeld.convert_with_report(data)
        check_error(caught.value, outcome, reason, track)
    else:
        assert tracmeld.convert(data) == output
        converted, report = tracmeld.convert_with_report(data)
        assert converted == output
        assert report.outcome.value == outcome and report.reason is R.NONE
        assert report.reason_track is None
        assert report.output_size == len(output)


@pytest.mark.parametrize("name, data, outcome, reason, track, output", CASES, ids=CASE_IDS)
def test_every_case_as_the_command_converts_it(name, data, outcome, reason, track, output,
                                               tmp_path):
    """Under each option set, convert and convert_file give the command's bytes,
    or fail where the command fails, writing nothing."""
    source = tmp_path / "in.mid"
    source.write_bytes(data)
    for keywords, option_argument in OPTION_SETS:
        status, expected = run_command(data, option_argument, tmp_path)
        target = tmp_path / "out.mid"
        if expected is None:
            assert status == 1
            with pytest.raises(expected_class(outcome)):
                tracmeld.convert(data, **keywords)
            with pytest.raises(expected_class(outcome)) as caught:
                tracmeld.convert_file(source, target, **keywords)
            check_error(caught.value, outcome, reason, track, filename=source)
            assert not target.exists()
        else:
            assert status == 0
            assert tracmeld.convert(data, **keywords) == expected
            report = tracmeld.convert_file(source, target, **keywords)
            assert report.outcome.value == outcome and report.output_size == len(expected)
            assert target.read_bytes() == expected
            target.unlink()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.mid"], "a file was left behind"


def sparse_file(path, size, start):
    with open(path, "wb") as out:
        out.write(start)
        out.truncate(size)


def test_input_too_large_is_refused_from_its_size(tmp_path):
    """2,863,311,531 bytes, one more than an output image of 1.5 times can
    count: refused before a byte is read, from a sparse file and its mmap."""
    path = tmp_path / "huge.mid"
    sparse_file(path, 2_863_311_531, TWO_TRACKS)
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as view:
        with pytest.raises(tracmeld.ConversionError) as caught:
            tracmeld.convert(view)
    check_error(caught.value, "failed", R.INPUT_TOO_LARGE, None)
    with pytest.raises(tracmeld.ConversionError) as caught:
        tracmeld.convert_file(path, tmp_path / "out.mid")
    check_error(caught.value, "failed", R.INPUT_TOO_LARGE, None, filename=path)


OUT_OF_MEMORY = textwrap.dedent("""
    import mmap, resource, sys, tracmeld
    with open(sys.argv[1], "rb") as file:
        view = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
    with open("/proc/self/status") as status:
        mapped = next(int(l.split()[1]) * 1024 for l in status if l.startswith("VmSize:"))
    limit = mapped + int(sys.argv[2]) * (1 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    try:
        tracmeld.convert(view)
    except tracmeld.ConversionError as error:
        print(error.name)
    except MemoryError:
        print("MemoryError")
""")

# (file, its MiB, memory allowed beyond what is mapped in MiB, what is raised)
MEMORY_CASES = [
    # Far less than the output image of 1.5 GiB: the library fails.
    ("format 1, the output image", TWO_TRACKS, 1024, 256, "OUT_OF_MEMORY"),
    # The library's image of 384 MiB, shrunk to the copy's 256, fits; the
    # bytes object of 256 MiB beside it does not.
    ("format 0, the bytes object", format0("00 FF 2F 00"), 256, 448, "MemoryError"),
]


@pytest.mark.parametrize("name, start, mib, allowed, raised", MEMORY_CASES,
                         ids=[case[0] for case in MEMORY_CASES])
def test_out_of_memory(name, start, mib, allowed, raised, tmp_path):
    """Memory that runs out fails the conversion, or raises MemoryError for
    the output's bytes object; the process goes on."""
    path = tmp_path / "large.mid"
    sparse_file(path, mib << 20, start)
    run = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY, str(path), str(allowed)],
                         capture_output=True, text=True, check=False)
    assert (run.returncode, run.stdout, run.stderr) == (0, raised + "\n", "")


def mmap_of(data, tmp_path):
    path = tmp_path / "mapped.mid"
    path.write_bytes(data)
    with open(path, "rb") as file:
        return mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)


# Every kind of bytes-like object, holding TWO_TRACKS.
INPUT_KINDS = [
    ("bytes", lambda data, tmp: data),
    ("bytearray", lambda data, tmp: bytearray(data)),
    ("memoryview", lambda data, tmp: memoryview(data)),
    ("read-only memoryview of a bytearray", lambda data, tmp: memoryview(bytearray(data)).toreadonly()),
    ("memoryview slice", lambda data, tmp: memoryview(b"xx" + data + b"yy")[2:-2]),
    ("memoryview with a step", lambda data, tmp: memoryview(bytes(b for x in data for b in (x, 0)))[::2]),
    ("memoryview cast to shorts", lambda data, tmp: memoryview(data).cast("H")),  # even size
    ("array of bytes", lambda data, tmp: array.array("B", data)),
    ("mmap", mmap_of),
]


@pytest.mark.parametrize("name, make", INPUT_KINDS, ids=[kind[0] for kind in INPUT_KINDS])
def test_every_bytes_like_input(name, make, tmp_path):
    expected = tracmeld.convert(TWO_TRACKS)
    source = make(TWO_TRACKS, tmp_path)
    assert tracmeld.convert(source) == expected
    assert tracmeld.convert_with_report(source, running_status=True)[0] == tracmeld.convert(
        TWO_TRACKS, running_status=True)
    assert bytes(source) == TWO_TRACKS, "the input was changed"
    if isinstance(source, mmap.mmap):
        source.close()  # no export of its buffer is left behind


def test_buffers_are_released_after_each_call():
    """A bytearray can be resized again after a conversion, also a failed one."""
    for data in (bytearray(TWO_TRACKS), bytearray(b"RIFF" * 4), bytearray()):
        try:
            tracmeld.convert(data)
        except tracmeld.Error:
            pass
        data.extend(b"more")


@pytest.mark.parametrize("value", ["MThd", 1, None, [0x4D, 0x54], 1.5, object()],
                         ids=lambda value: type(value).__name__)
def test_wrong_types(value, tmp_path):
    with pytest.raises(TypeError, match="bytes-like object is required"):
        tracmeld.convert(value)
    with pytest.raises(TypeError, match="bytes-like object is required"):
        tracmeld.convert_with_report(value)
    if not isinstance(value, str):
        with pytest.raises(TypeError):
            tracmeld.convert_file(value, tmp_path / "out.mid")
        with pytest.raises(TypeError):
            tracmeld.convert_file(tmp_path / "in.mid", value)


def test_options_are_keywords_only():
    with pytest.raises(TypeError):
        tracmeld.convert(TWO_TRACKS, True)  # pylint: disable=too-many-function-args
    with pytest.raises(TypeError):
        tracmeld.convert(TWO_TRACKS, running_status=True, running=True)


@pytest.mark.parametrize("empty", [b"", bytearray(), memoryview(b""), array.array("B")],
                         ids=["bytes", "bytearray", "memoryview", "array"])
def test_empty_input(empty, tmp_path):
    with pytest.raises(tracmeld.ConversionError) as caught:
        tracmeld.convert(empty)
    check_error(caught.value, "failed", R.EMPTY_INPUT, None)
    path = tmp_path / "empty.mid"
    path.write_bytes(b"")
    with pytest.raises(tracmeld.ConversionError) as caught:
        tracmeld.convert_file(path, tmp_path / "out.mid")
    check_error(caught.value, "failed", R.EMPTY_INPUT, None, filename=path)


@pytest.mark.parametrize("kind", [str, pathlib.Path, os.fsencode], ids=["str", "Path", "bytes"])
def test_convert_file_paths(kind, tmp_path):
    source = tmp_path / "in.mid"
    source.write_bytes(TWO_TRACKS)
    target = tmp_path / "out.mid"
    report = tracmeld.convert_file(kind(str(source)), kind(str(target)), note_off_as_on=True)
    assert report.outcome is tracmeld.Outcome.MERGED
    assert target.read_bytes() == tracmeld.convert(TWO_TRACKS, note_off_as_on=True)


def test_convert_file_in_place_keeps_mode_and_links(tmp_path):
    song = tmp_path / "song.mid"
    song.write_bytes(TWO_TRACKS)
    song.chmod(0o640)
    link = tmp_path / "link.mid"
    link.symlink_to(song.name)
    assert tracmeld.convert_file(link, link).outcome is tracmeld.Outcome.MERGED
    assert link.is_symlink() and os.readlink(link) == song.name
    assert song.read_bytes() == tracmeld.convert(TWO_TRACKS)
    assert stat.S_IMODE(song.stat().st_mode) == 0o640
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.mid", "song.mid"]


def test_failed_conversion_leaves_the_target_as_it_was(tmp_path):
    source = tmp_path / "broken.mid"
    source.write_bytes(b"RIFF" * 4)
    target = tmp_path / "out.mid"
    target.write_bytes(b"earlier")
    with pytest.raises(tracmeld.RefusedError):
        tracmeld.convert_file(source, target)
    assert target.read_bytes() == b"earlier"


def file_system_cases(tmp_path):
    """(name, source, target, errno, the path the error names)"""
    good = tmp_path / "good.mid"
    good.write_bytes(TWO_TRACKS)
    folder = tmp_path / "folder.mid"
    folder.mkdir()
    missing = tmp_path / "missing.mid"
    return [
        ("missing source", missing, tmp_path / "out.mid", errno.ENOENT, missing),
        ("folder as source", folder, tmp_path / "out.mid", errno.EISDIR, folder),
        ("folder as target", good, folder, errno.EISDIR, folder),
        ("target in a missing folder", good, tmp_path / "none" / "out.mid", errno.ENOENT,
         tmp_path / "none" / "out.mid"),
    ]


def test_file_system_failures_raise_os_error(tmp_path):
    for name, source, target, number, named in file_system_cases(tmp_path):
        with pytest.raises(OSError) as caught:
            tracmeld.convert_file(source, target)
        error = caught.value
        assert not isinstance(error, tracmeld.Error), name
        assert (error.errno, error.filename) == (number, named), name
        assert type(error) is type(OSError(number, "")), name  # FileNotFoundError, ...
    assert sorted(p.name for p in tmp_path.iterdir()) == ["folder.mid", "good.mid"]
    assert list((tmp_path / "folder.mid").iterdir()) == []


def test_sources_that_are_no_regular_file_are_neither_read_nor_waited_for(tmp_path):
    """A FIFO with no writer (a blocking open would wait for good), one with
    a whole file waiting in it, a device and a socket: NOT_REGULAR, not
    "empty input", the FIFO's bytes left unread and nothing saved, one at a
    time and in convert_files."""
    fifo, fed, device, socket_path = (tmp_path / name for name in (
        "fifo.mid", "fed fifo.mid", "device.mid", "socket.mid"))
    os.mkfifo(fifo)
    os.mkfifo(fed)
    feeder = os.open(fed, os.O_RDWR)
    os.write(feeder, TWO_TRACKS)
    device.symlink_to("/dev/null")
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(str(socket_path))
    sources = [fifo, fed, device, socket_path]
    try:
        for source in sources:
            with pytest.raises(tracmeld.ConversionError) as caught:
                tracmeld.convert_file(source, tmp_path / "out.mid")
            check_error(caught.value, "failed", R.NOT_REGULAR, None, filename=source)
        results = tracmeld.convert_files([(source, tmp_path / "out.mid") for source in sources],
                                         threads=2)
        for source, result in zip(sources, results):
            assert isinstance(result, tracmeld.ConversionError), source
            check_error(result, "failed", R.NOT_REGULAR, None, filename=source)
        assert os.read(feeder, 1024) == TWO_TRACKS
    finally:
        os.close(feeder)
        listener.close()
    assert not (tmp_path / "out.mid").exists()


PERMISSIONS = textwrap.dedent("""
    import errno, sys, tracmeld
    unreadable, good, locked_folder = sys.argv[1:]
    for source, target in ((unreadable, good + ".out"), (good, locked_folder + "/out.mid")):
        try:
            tracmeld.convert_file(source, target)
        except PermissionError as error:
            named = {source: "source", target: "target"}.get(error.filename)
            print(errno.errorcode[error.errno], named)
""")


def test_permission_denied():
    """As an unprivileged user (root reads and writes everything), in a folder
    that user may enter."""
    with tempfile.TemporaryDirectory(prefix="tracmeld-permissions-") as work:
        folder = pathlib.Path(work)
        folder.chmod(0o777)
        unreadable = folder / "unreadable.mid"
        unreadable.write_bytes(TWO_TRACKS)
        unreadable.chmod(0o000)
        good = folder / "good.mid"
        good.write_bytes(TWO_TRACKS)
        good.chmod(0o644)
        locked = folder / "locked"
        locked.mkdir(mode=0o555)
        command = [sys.executable, "-c", PERMISSIONS, str(unreadable), str(good), str(locked)]
        if os.geteuid() == 0:
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *command]
        run = subprocess.run(command, capture_output=True, text=True, check=False)
        assert (run.returncode, run.stdout, run.stderr) == (
            0, "EACCES source\nEACCES target\n", "")
        assert sorted(p.name for p in folder.iterdir()) == ["good.mid", "locked",
                                                            "unreadable.mid"]
        assert list(locked.iterdir()) == []


def test_report_tells_what_was_passed_over():
    data = smf(1, [
        "00 90 3C 64, 10 FF 2F 00, 00 90 3D 64",  # 4 bytes behind End of Track
        "00 91 40 64, 60 81 40 40",  # no End of Track
        "00 92 40 64, 10 92 41",  # cut short inside an event
    ]) + b"\x00\x01\x02"
    output, report = tracmeld.convert_with_report(data)
    ending = tracmeld.TrackEnding
    assert report == tracmeld.Report(
        outcome=tracmeld.Outcome.MERGED, reason=R.NONE, reason_track=None, format=1,
        track_count=3, division=480, merge_ran=True, merge_bytes=len(output), events=4,
        bytes_after_tracks=3, tracks_passed_over=3,
        tracks=(tracmeld.TrackReport(1, ending.END_OF_TRACK, 4),
                tracmeld.TrackReport(2, ending.NO_END, 0),
                tracmeld.TrackReport(1, ending.INSIDE_EVENT, 2)),
        output_size=len(output))
    with pytest.raises(dataclasses.FrozenInstanceError):
        report.outcome = tracmeld.Outcome.COPIED  # type: ignore[misc]


def test_a_failed_merge_reports_how_far_it_ran():
    with pytest.raises(tracmeld.ConversionError) as caught:
        tracmeld.convert(smf(1, [NULL_RUN, "00 FF 2F 00"]))
    report = caught.value.report
    assert (report.outcome, report.track_count, report.output_size) == (
        tracmeld.Outcome.FAILED, 2, 0)


def test_reports_and_errors_pickle(tmp_path):
    """As a Dask worker sends them back."""
    _, report = tracmeld.convert_with_report(TWO_TRACKS)
    assert pickle.loads(pickle.dumps(report)) == report
    source = tmp_path / "broken.mid"
    source.write_bytes(smf(1, ["00 FF 2F 00", "00 3C 64"]))
    with pytest.raises(tracmeld.Error) as caught:
        tracmeld.convert_file(source, tmp_path / "out.mid")
    error = caught.value
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error)
    assert (str(copy), copy.code, copy.name, copy.reason, copy.track, copy.report,
            copy.filename) == (str(error), error.code, error.name, error.reason, error.track,
                               error.report, error.filename)


def test_names_agree_with_the_library():
    for code in range(len(R)):
        assert R(code).name == _tracmeld.reason_name(code)
        assert _tracmeld.reason_text(code) != "unknown reason"
    assert _tracmeld.reason_name(len(R)) == "UNKNOWN", "the library has a reason not named here"
    for code, outcome in enumerate(tracmeld.Outcome):
        assert outcome.value == _tracmeld.outcome_name(code)


def test_version_is_the_projects():
    with open(os.path.join(os.environ["TRACMELD_SOURCE_DIR"], "CMakeLists.txt"),
              encoding="utf-8") as lists:
        version = re.search(r"project\(tracmeld VERSION ([0-9.]+)", lists.read()).group(1)
    assert tracmeld.__version__ == version == _tracmeld.version()


def test_installed_files_and_stub():
    folder = pathlib.Path(tracmeld.__file__).parent
    suffix = next(s for s in importlib.machinery.EXTENSION_SUFFIXES
                  if (folder / ("_tracmeld" + s)).exists())
    assert sorted(p.name for p in folder.iterdir()) == sorted(
        ["__init__.py", "_tracmeld.pyi", "_words.py", "py.typed", "_tracmeld" + suffix])
    stub = (folder / "_tracmeld.pyi").read_text(encoding="utf-8")
    stubbed = set(re.findall(r"^(?:def|class) (\w+)|^(\w+): int", stub, re.M))
    stubbed = {a or b for a, b in stubbed}
    assert stubbed == {name for name in dir(_tracmeld) if not name.startswith("_")}
    for name in tracmeld.__all__:
        assert getattr(tracmeld, name) is not None
        if callable(getattr(tracmeld, name)):
            assert getattr(tracmeld, name).__doc__, f"{name} has no docstring"
