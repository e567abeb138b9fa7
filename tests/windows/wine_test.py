# SPDX-License-Identifier: MIT
"""The Windows zip under Wine against the Linux build. tracmeld.exe from the zip
converts every fixture and corpus file under the four option sets, and a table of
other runs (no arguments, missing and odd paths, the NUL device, non-ASCII names, a
read-only target, a file replaced in place): its standard output, status, output
bytes and folder are the Linux tracmeld's. tracmeld-batch.exe converts a tree of the
same files under the four option sets, in place, with links in SRC and DST, as the
Linux tracmeld-batch does, and reports the names Windows cannot hold. A C program
built against the zip's header and import library converts through tracmeld.dll as
the same program does through libtracmeld.so, and its save interrupted by Ctrl+C
leaves no file behind. The zip holds what its README promises, tracmeld.dll exports
the names libtracmeld.so does, and the programs need no DLL but Windows' own.

One Wine prefix, made in a temporary folder, serves every case.

Usage: wine_test.py --wine WINE64 --mingw-gcc GCC --zip ZIP --tracmeld TRACMELD
                    --tracmeld-batch TRACMELD_BATCH --library-conversions PROGRAM
                    --shared-library LIBTRACMELD_SO --source SOURCE_DIR --version VERSION
"""

import argparse
import concurrent.futures
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "system"))
import batchlib  # noqa: E402
import midigen  # noqa: E402
from batchlib import UNPRIVILEGED, Checks, read_file, run  # noqa: E402

# tracmeld's option argument of each of the four option sets.
OPTION_SETS = [[], ["-r"], ["-o"], ["-ro"]]
# Windows' own DLLs, the only ones the programs may load.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}


def zip_names(version):
    top = "tracmeld-%s-windows-x64/" % version
    return {top + name for name in [
        "tracmeld.exe", "tracmeld-batch.exe", "tracmeld.dll", "include/tracmeld/tracmeld.h",
        "lib/libtracmeld.dll.a", "lib/tracmeld.def", "README.md", "LICENSE.txt",
        "docs/windows.md", "doc/tracmeld.1.txt", "doc/tracmeld-batch.1.txt",
        "doc/tracmeld.3.txt"]}


class Wine:
    """wine64 with a prefix of its own, headless, Unicode file names."""

    def __init__(self, wine, work):
        # Without address space randomisation: where it puts the process's first
        # mappings over the page Wine keeps for the system's shared data, the
        # program fails to start ("failed to map the shared user data").
        self.wine = ["setarch", os.uname().machine, "--addr-no-randomize", wine]
        self.env = {key: value for key, value in os.environ.items()
                    if key not in ("DISPLAY", "WAYLAND_DISPLAY") and not key.startswith("XDG_")}
        # The prefix's user folders (Desktop, Documents...) link to a home of its own;
        # no Mono or Gecko: the prefix is made without asking for them.
        home = os.path.join(work, "home")
        os.makedirs(home)
        self.env.update(WINEPREFIX=os.path.join(work, "prefix"), HOME=home, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")
        wineserver = os.path.join(os.path.dirname(os.path.realpath(wine)), "wineserver")
        self.wineserver = wineserver if os.path.exists(wineserver) else "wineserver"

    def boot(self):
        # One server for the whole run: by itself it ends a few seconds after its
        # last process, and a program started in that moment may find it gone. It
        # waits a minute instead, so that a run killed before it stops the server
        # leaves none behind for long.
        os.makedirs(self.env["WINEPREFIX"])
        # It goes on in the background: no pipe of ours is left open in it.
        started = run([self.wineserver, "--persistent=60"], env=self.env,
                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL)
        if started.returncode != 0:
            raise RuntimeError("wineserver --persistent failed: %d" % started.returncode)
        # The prefix's own processes go on with the server, holding what wineboot
        # gave them as output: a file, not a pipe whose end would never come.
        log = os.path.join(os.path.dirname(self.env["WINEPREFIX"]), "wineboot.log")
        with open(log, "wb") as output:
            result = run([*self.wine, "wineboot", "--init"], env=self.env,
                         stdin=subprocess.DEVNULL, stdout=output, stderr=output)
        if result.returncode != 0:
            raise RuntimeError("wineboot failed: %r" % read_file(log)[-2000:])

    def run(self, command, cwd):
        return run([*self.wine, *command], cwd=cwd, env=self.env, stdin=subprocess.DEVNULL)

    def stop(self):
        run([self.wineserver, "--kill"], env=self.env)


def folder_state(folder):
    """Every file below folder, by relative path, with its bytes."""
    state = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            state[os.path.relpath(path, folder)] = read_file(path)
    return state


# Each run: a name, the files the folder holds first, tracmeld's arguments, and
# whether the Linux run is an unprivileged user's (root writes over read-only files).
# What a Windows path of a run is on Linux: a device under its name there, and a
# name Windows cannot hold as a path that cannot be opened either.
LINUX_PATHS = {"NUL": "/dev/null", "what?.mid": "missing/what.mid"}
# Why such a path fails, on Linux and on Windows, where the name itself is refused.
WINDOWS_REASONS = {"what?.mid": (b"No such file or directory", b"Invalid argument")}
def runs(inputs):
    table = []
    for label, data in inputs:
        for options in OPTION_SETS:
            table.append(("%s %s" % (label, " ".join(options)), {"in.mid": data},
                          [*options, "in.mid", "out.mid"], False))
    song = batchlib.FIXTURES["merged, 3 tracks"]
    format0 = batchlib.FIXTURES["copied, format 0"]
    # Above the size from which the merge goes in windows on the process's cores.
    large = batchlib.long_song(7, 100000)
    table += [
        ("a large file, merged in windows", {"in.mid": large}, ["in.mid", "out.mid"], False),
        ("a large file, merged in windows, -ro", {"in.mid": large}, ["-ro", "in.mid", "out.mid"],
         False),
        ("no arguments", {}, [], False),
        ("one argument", {"in.mid": song}, ["in.mid"], False),
        ("options alone", {"in.mid": song}, ["-ro", "in.mid"], False),
        ("missing input", {}, ["missing.mid", "out.mid"], False),
        ("a folder as input", {"folder/x": b""}, ["folder", "out.mid"], False),
        ("target in a missing folder", {"in.mid": song}, ["in.mid", "missing/out.mid"], False),
        ("a folder as target", {"in.mid": song, "out.mid/x": b""}, ["in.mid", "out.mid"], False),
        ("target in a folder", {"in.mid": song, "sub/x": b""}, ["-r", "in.mid", "sub/out.mid"],
         False),
        ("non-ASCII names", {"夜に駆ける.mid": song}, ["夜に駆ける.mid", "Café.mid"], False),
        ("non-ASCII names, -r", {"Café.mid": song}, ["-r", "Café.mid", "夜に駆ける.mid"], False),
        ("replacing in place", {"in.mid": song}, ["-ro", "in.mid", "in.mid"], False),
        ("replacing in place, copied", {"in.mid": format0}, ["in.mid", "in.mid"], False),
        ("replacing another file", {"in.mid": song, "out.mid": b"old"}, ["in.mid", "out.mid"],
         False),
        ("a read-only target", {"in.mid": song, "out.mid": b"old"}, ["in.mid", "out.mid"], True),
        ("a refused input keeps the target", {"in.mid": b"RIFF", "out.mid": b"old"},
         ["in.mid", "out.mid"], False),
        ("the NUL device as target", {"in.mid": song}, ["-r", "in.mid", "NUL"], False),
        ("the NUL device as input", {}, ["NUL", "out.mid"], False),
        ("a target name Windows cannot hold", {"in.mid": song}, ["in.mid", "what?.mid"], False),
        ("an input name Windows cannot hold", {}, ["what?.mid", "out.mid"], False),
    ]
    return table


def prepare(folder, files, read_only_target):
    os.makedirs(folder)
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
    if read_only_target:
        os.chmod(os.path.join(folder, "out.mid"), 0o444)
        os.chmod(folder, 0o777)


def compare_run(wine, tracmeld, exe, work, index, case):
    name, files, arguments, unprivileged = case
    linux = os.path.join(work, "linux", str(index))
    windows = os.path.join(work, "windows", str(index))
    prepare(linux, files, unprivileged)
    prepare(windows, files, unprivileged)
    prefix = UNPRIVILEGED if unprivileged and os.geteuid() == 0 else []
    linux_arguments = [LINUX_PATHS.get(argument, argument) for argument in arguments]
    expected = run([*prefix, tracmeld, *linux_arguments], cwd=linux)
    got = wine.run([exe, *arguments], cwd=windows)
    checks = Checks()  # one of its own: the runs go on four threads
    checks.case = name
    checks.check(got.returncode == expected.returncode,
                 "status %d, Linux %d; standard error %r" % (got.returncode, expected.returncode,
                                                            got.stderr[-500:]))
    checks.check(got.stdout == expected.stdout,
                 "standard output %r, Linux %r; standard error %r"
                 % (got.stdout[-300:], expected.stdout[-300:], got.stderr[-500:]))
    # The lines on standard error name the paths as they were given.
    expected_error = expected.stderr
    for argument in arguments:
        if argument in LINUX_PATHS:
            expected_error = expected_error.replace(LINUX_PATHS[argument].encode(),
                                                    argument.encode())
        if argument in WINDOWS_REASONS:
            expected_error = expected_error.replace(*WINDOWS_REASONS[argument])
    checks.check(got.stderr == expected_error,
                 "standard error %r, Linux %r" % (got.stderr, expected_error))
    got_files, expected_files = folder_state(windows), folder_state(linux)
    checks.check(got_files.keys() == expected_files.keys(),
                 "files %s, Linux %s" % (sorted(got_files), sorted(expected_files)))
    for path in sorted(got_files.keys() & expected_files.keys()):
        checks.check(got_files[path] == expected_files[path], "%s differs from Linux's" % path)
    return checks.failures


def inputs(source):
    found = [("fixture %s" % label, data) for label, data in batchlib.FIXTURES.items()]
    for pattern in ("fuzz/corpus/*.mid", "fuzz/regressions/*.mid", "samples/*.mid"):
        for path in sorted(glob.glob(os.path.join(source, pattern))):
            found.append((os.path.relpath(path, source), read_file(path)))
    return found


def check_zip(checks, zip_path, version, kit):
    checks.case = "the zip"
    with zipfile.ZipFile(zip_path) as archive:
        names = {name for name in archive.namelist() if not name.endswith("/")}
        archive.extractall(kit)
    expected = zip_names(version)
    checks.check(names == expected, "holds %s, expected %s" % (sorted(names), sorted(expected)))
    return os.path.join(kit, "tracmeld-%s-windows-x64" % version)


def check_binaries(checks, objdump, top, shared_library):
    for name in ("tracmeld.exe", "tracmeld-batch.exe", "tracmeld.dll"):
        checks.case = name
        dump = run([objdump, "-p", os.path.join(top, name)]).stdout.decode()
        dlls = {line.split(":", 1)[1].strip().lower() for line in dump.splitlines()
                if line.strip().startswith("DLL Name:")}
        checks.check(dlls <= SYSTEM_DLLS, "loads %s" % sorted(dlls - SYSTEM_DLLS))
        if name == "tracmeld.dll":
            table = dump.split("[Ordinal/Name Pointer] Table", 1)[-1].split("\n\n", 1)[0]
            exported = sorted(line.split("]", 1)[1].strip()
                              for line in table.splitlines() if "]" in line)
            linux = run(["nm", "-D", "--defined-only", shared_library]).stdout.decode()
            linux_names = sorted(line.split()[2].split("@")[0] for line in linux.splitlines()
                                 if line.split()[2].startswith("tracmeld_"))
            checks.check(exported == linux_names,
                         "exports %s, libtracmeld.so %s" % (exported, linux_names))
            with open(os.path.join(top, "lib", "tracmeld.def")) as definitions:
                listed = sorted(line.split()[0] for line in definitions
                                if line.strip().startswith("tracmeld_"))
            checks.check(listed == linux_names, "tracmeld.def names %s" % listed)


def check_library(checks, wine, gcc, top, linux_program, work, source):
    checks.case = "the C program against tracmeld.dll"
    program = os.path.join(top, "library_conversions.exe")
    built = run([gcc, "-std=c99", "-Wall", "-Wextra", "-Werror", "-I", os.path.join(top, "include"),
                 os.path.join(os.path.dirname(os.path.abspath(__file__)), "library_conversions.c"),
                 os.path.join(top, "lib", "libtracmeld.dll.a"), "-o", program])
    if not checks.check(built.returncode == 0, "does not build: %s" % built.stderr.decode()):
        return
    files = {"%02d.mid" % index: data for index, (_, data) in enumerate(inputs(source))}
    results = {}
    for system in ("linux", "windows"):
        folder = os.path.join(work, "library-" + system)
        prepare(folder, files, False)
        os.makedirs(os.path.join(folder, "out"))
        command = ["out", *sorted(files)]
        results[system] = (wine.run([program, *command], cwd=folder) if system == "windows"
                           else run([linux_program, *command], cwd=folder))
        results[system + " files"] = folder_state(os.path.join(folder, "out"))
    got, expected = results["windows"], results["linux"]
    checks.check(got.returncode == expected.returncode == 0,
                 "status %d, Linux %d: %r" % (got.returncode, expected.returncode, got.stderr))
    got_lines, expected_lines = got.stdout.splitlines(), expected.stdout.splitlines()
    checks.check(len(got_lines) == len(expected_lines) > 100,
                 "%d lines, Linux %d" % (len(got_lines), len(expected_lines)))
    for got_line, expected_line in zip(got_lines, expected_lines):
        if not checks.check(got_line == expected_line, "%r, Linux %r" % (got_line, expected_line)):
            break
    got_files, expected_files = results["windows files"], results["linux files"]
    checks.check(got_files == expected_files and "Café ♫.mid" in got_files,
                 "saved %s, Linux %s" % (sorted(got_files), sorted(expected_files)))


def check_interrupted_save(checks, wine, windows_program, linux_program, work):
    """Ctrl+C (Wine turns SIGINT into the console's Ctrl+C event) while a save's
    temporary file exists: the process ends and leaves neither it nor the target."""
    checks.case = "Ctrl+C during a save"
    for system in ("linux", "windows"):
        folder = os.path.join(work, "interrupted-" + system)
        prepare(folder, {"in.mid": batchlib.FIXTURES["merged, long"]}, False)
        command = ["--interrupted", "in.mid", "out.mid"]
        process = subprocess.Popen(
            [*wine.wine, windows_program, *command] if system == "windows"
            else [linux_program, *command], cwd=folder, stdout=subprocess.PIPE,
            stdin=subprocess.DEVNULL, env=wine.env if system == "windows" else None)
        try:
            said = process.stdout.readline()  # the temporary file exists from here on
            checks.check(said == b"saving\n", "%s said %r" % (system, said))
            process.send_signal(signal.SIGINT)
            status = process.wait(timeout=60)
        finally:
            process.kill()
            process.wait()
            process.stdout.close()
        if system == "linux":
            checks.check(status == -signal.SIGINT, "Linux status %d" % status)
        else:
            wait_for_handles_closed(folder, ["in.mid"])
        left = sorted(os.listdir(folder))
        checks.check(left == ["in.mid"], "%s left %s" % (system, left))


def check_stopped_batch(checks, wine, windows_batch, linux_batch, work):
    """Ctrl+C while tracmeld-batch.exe converts a collection: the files in flight
    are finished, nothing else is begun, and it ends with status 130, as on Linux."""
    checks.case = "Ctrl+C stops tracmeld-batch.exe"
    folder = os.path.join(work, "stopped")
    names = ["%04d.mid" % index for index in range(2000)]
    batchlib.write_tree(os.path.join(folder, "src"),
                        {name: midigen.small_song(index % 50 + 1)
                         for index, name in enumerate(names)})
    process = subprocess.Popen([*wine.wine, windows_batch, "-j", "4", "--report", "-", "src",
                                "dst"], cwd=folder, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=wine.env)
    try:
        # One file done: the rest takes seconds under Wine. Read from the descriptor,
        # as communicate() does, so that no line is left in a buffer of ours.
        first = b""
        while b"\n" not in first:
            piece = os.read(process.stdout.fileno(), 65536)
            if not piece:
                break
            first += piece
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=120)
    finally:
        process.kill()
        process.wait()
    records = batchlib.report_records(first + out)
    made = sorted(os.listdir(os.path.join(folder, "dst")))
    checks.check(process.returncode == 130, "status %d, stderr %r" % (process.returncode, err))
    checks.check(b"tracmeld-batch: stopping on SIGINT" in err and
                 b"; stopped by SIGINT, %d not started" % (len(names) - len(records)) in err,
                 "stderr %r" % err)
    checks.check({os.fsencode(name) for name in made} == set(records) and len(records) > 0,
                 "%d reported, %d made" % (len(records), len(made)))
    checks.check(batchlib.temporaries(os.path.join(folder, "dst")) == [],
                 "left %s" % batchlib.temporaries(os.path.join(folder, "dst")))
    run([linux_batch, "src", "linux"], cwd=folder)
    for name in made:
        checks.check(read_file(os.path.join(folder, "dst", name)) ==
                     read_file(os.path.join(folder, "linux", name)), "%s differs" % name)


def wait_for_handles_closed(folder, names):
    """The program removes its temporary file while it is still open; the file
    goes when its last handle closes. Windows closes an ending process's handles
    before anyone sees it end, but Wine's server may close them a moment after
    (seen up to a few milliseconds later under load), so wait for that, at most
    ten seconds."""
    deadline = time.monotonic() + 10
    while sorted(os.listdir(folder)) != names and time.monotonic() < deadline:
        time.sleep(0.01)


# Where each fixture lies in the collection: folders, names in other scripts, a name
# a shell would trip over.
BATCH_FOLDERS = ["", "rock/", "rock/old/", "夜/", "Café/", "deep/1/2/", "with space/"]
# Names that Windows cannot hold: the files are reported, the others converted.
# (Wine hands a name with ':' over as one with a character of its own in its place.)
NOT_WINDOWS_NAMES = ["what?.mid", "star*.mid", "pipe|.mid", "<angle>.mid"]


def batch_tree(source):
    """Every fixture and corpus file, in folders."""
    files = {}
    for index, (label, data) in enumerate(inputs(source)):
        folder = BATCH_FOLDERS[index % len(BATCH_FOLDERS)]
        files["%s%02d %s.mid" % (folder, index, label.split(",")[0].split("/")[-1])] = data
    files["notes.txt"] = b"not a song"
    files["夜に駆ける.mid"] = batchlib.FIXTURES["merged, 3 tracks"]
    return files


def batch_console(result):
    """The report's lines and standard error's, in order of path, the summary's time
    left out: the jobs finish files in any order."""
    errors = [line for line in result.stderr.split(b"\n")
              if not batchlib.SUMMARY.match(line)]
    summary = [batchlib.SUMMARY.sub(lambda found: found.group(0).rsplit(b" in ", 1)[0], line)
               for line in result.stderr.split(b"\n") if batchlib.SUMMARY.match(line)]
    return sorted(result.stdout.split(b"\n")), sorted(errors) + summary


def batch_runs(source):
    """(name, files of SRC, how DST is prepared, the arguments after the options)."""
    song = batchlib.FIXTURES["merged, 3 tracks"]
    table = []
    for batch_options, _ in batchlib.OPTION_SETS:
        table.append(("tree %s" % " ".join(batch_options), batch_tree(source), None,
                      [*batch_options, "-j4", "--report", "-", "src", "dst"]))
    table += [
        ("in place", batch_tree(source), None, ["-r", "--report", "-", "src", "src"]),
        ("links in SRC and DST, not followed",
         {"a.mid": song, "real/b.mid": song, "outside/c.mid": song},
         "links", ["-j1", "--report", "-", "src", "dst"]),
        ("dry run", batch_tree(source), None, ["-n", "src", "dst"]),
        ("SRC missing", {}, None, ["--report", "-", "missing", "dst"]),
    ]
    return table


def prepare_batch(folder, files, how):
    prepare(os.path.join(folder, "src"), files, False)
    if how == "links":
        # A folder under a MIDI name and a folder linked into SRC, a folder of
        # DST that is a link out of it.
        os.symlink("real", os.path.join(folder, "src", "linked folder.mid"))
        os.symlink("../elsewhere", os.path.join(folder, "src", "linked"))
        os.makedirs(os.path.join(folder, "elsewhere"))
        with open(os.path.join(folder, "elsewhere", "d.mid"), "wb") as out:
            out.write(files["a.mid"])
        os.makedirs(os.path.join(folder, "dst"))
        os.makedirs(os.path.join(folder, "outside-dst"))
        os.symlink("../outside-dst", os.path.join(folder, "dst", "outside"))


def compare_batch(wine, linux_batch, windows_batch, work, index, case):
    name, files, how, arguments = case
    checks = Checks()
    checks.case = "tracmeld-batch " + name
    states = {}
    results = {}
    for system in ("linux", "windows"):
        folder = os.path.join(work, "batch-" + system, str(index))
        prepare_batch(folder, files, how)
        results[system] = (wine.run([windows_batch, *arguments], cwd=folder)
                           if system == "windows" else run([linux_batch, *arguments], cwd=folder))
        states[system] = folder_state(folder)
    got, expected = results["windows"], results["linux"]
    checks.check(got.returncode == expected.returncode,
                 "status %d, Linux %d" % (got.returncode, expected.returncode))
    got_console, expected_console = batch_console(got), batch_console(expected)
    checks.check(got_console[0] == expected_console[0],
                 "report %r, Linux %r" % (got_console[0][:6], expected_console[0][:6]))
    checks.check(got_console[1] == expected_console[1],
                 "standard error %r, Linux %r" % (got_console[1], expected_console[1]))
    checks.check(states["windows"].keys() == states["linux"].keys(),
                 "files %s, Linux %s" % (sorted(states["windows"].keys() ^ states["linux"].keys()),
                                         len(states["linux"])))
    for path in sorted(states["windows"].keys() & states["linux"].keys()):
        checks.check(states["windows"][path] == states["linux"][path], "%s differs" % path)
    return checks.failures


def check_names_windows_cannot_hold(checks, wine, windows_batch, work):
    """Each is reported as failed, the rest of the tree converted as ever."""
    checks.case = "tracmeld-batch on names Windows cannot hold"
    folder = os.path.join(work, "batch-names")
    song = batchlib.FIXTURES["merged, 3 tracks"]
    prepare(os.path.join(folder, "src"), {name: song for name in NOT_WINDOWS_NAMES + ["ok.mid"]},
            False)
    result = wine.run([windows_batch, "--report", "-", "src", "dst"], cwd=folder)
    checks.check(result.returncode == 1, "status %d" % result.returncode)
    try:
        records = batchlib.report_records(result.stdout)
    except ValueError as error:
        checks.check(False, "report: %s" % error)
        return
    outcomes = {path.decode(): record["outcome"] for path, record in records.items()}
    expected = dict({name: "failed" for name in NOT_WINDOWS_NAMES}, **{"ok.mid": "merged"})
    checks.check(outcomes == expected, "outcomes %s" % outcomes)
    checks.check(sorted(os.listdir(os.path.join(folder, "dst"))) == ["ok.mid"],
                 "DST holds %s" % os.listdir(os.path.join(folder, "dst")))


def main():
    parser = argparse.ArgumentParser()
    for option in ("wine", "mingw-gcc", "zip", "tracmeld", "tracmeld-batch",
                   "library-conversions", "shared-library", "source", "version"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    checks = Checks()
    work = tempfile.mkdtemp(prefix="tracmeld-wine-")
    os.chmod(work, 0o755)
    wine = Wine(args.wine, work)
    try:
        top = check_zip(checks, args.zip, args.version, os.path.join(work, "kit"))
        objdump = args.mingw_gcc.replace("-gcc-posix", "-objdump")
        check_binaries(checks, objdump, top, args.shared_library)
        wine.boot()
        exe = os.path.join(top, "tracmeld.exe")
        table = runs(inputs(args.source))
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            cases = [pool.submit(compare_run, wine, args.tracmeld, exe, work, index, case)
                     for index, case in enumerate(table)]
            batch = os.path.join(top, "tracmeld-batch.exe")
            cases += [pool.submit(compare_batch, wine, args.tracmeld_batch, batch, work, index,
                                  case) for index, case in enumerate(batch_runs(args.source))]
            for case in cases:
                checks.failures += case.result()
        check_names_windows_cannot_hold(checks, wine, os.path.join(top, "tracmeld-batch.exe"),
                                        work)
        check_library(checks, wine, args.mingw_gcc, top, args.library_conversions, work,
                      args.source)
        check_interrupted_save(checks, wine, os.path.join(top, "library_conversions.exe"),
                               args.library_conversions, work)
        check_stopped_batch(checks, wine, os.path.join(top, "tracmeld-batch.exe"),
                            args.tracmeld_batch, work)
    finally:
        wine.stop()
        # The prefix links to / and to its home: rmtree removes the links, never
        # what they name.
        shutil.rmtree(work, ignore_errors=True)
    return checks.finish("%d runs of tracmeld.exe, %d of tracmeld-batch.exe and the library "
                         "under Wine match Linux" % (len(table), len(batch_runs(args.source))))


if __name__ == "__main__":
    sys.exit(main())
