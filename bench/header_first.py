# SPDX-License-Identifier: MIT
"""A 2 GiB file of zeros (a hole) named .mid, refused from its 14-byte header
chunk in every front end: the time and peak memory of each run on it, next to
those of a run on a 14-byte file the header refuses, and what the 2 GiB file
adds. The goals: under 50 ms and under 8 MiB added. Figures are printed, not
checked (tests/system/reading_test.py checks the outcomes).

Usage: header_first.py --tracmeld PATH --batch PATH [--python-path FOLDER]
                       [--scratch FOLDER] [--repeats N]
For the commands: the whole process's time, and GNU time's %M (the maximum
resident set size) of it, run by time itself, so no parent's memory counts.
For Python: the call's own time, and how far it raised the interpreter's
maximum resident set size.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

GIB = 1 << 30
PYTHON = "/usr/bin/python3"
PYTHON_RUN = (
    "import resource, sys, time, tracmeld\n"
    "way, source, target = sys.argv[1:4]\n"
    "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
    "started = time.perf_counter()\n"
    "try:\n"
    "    if way == 'convert_file':\n"
    "        tracmeld.convert_file(source, target)\n"
    "    else:\n"
    "        tracmeld.convert_files([(source, target)], threads=1)\n"
    "except tracmeld.RefusedError:\n"
    "    pass\n"
    "seconds = time.perf_counter() - started\n"
    "after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
    "print(seconds, before, after)\n")


def timed_call(command, env):
    """(seconds, peak KiB) of the call in one Python run: the peak counted
    from the interpreter's before the call."""
    told = subprocess.run(command, env=env, stdout=subprocess.PIPE, check=True).stdout.split()
    return float(told[0]), int(told[2]) - int(told[1])


def timed(command, env, work):
    """(seconds, peak KiB) of one run."""
    if command[0] == PYTHON:
        return timed_call(command, env)
    report = os.path.join(work, "time.txt")
    started = time.monotonic()
    subprocess.run(["/usr/bin/time", "-o", report, "-f", "%M", *command], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    seconds = time.monotonic() - started
    with open(report, encoding="ascii") as told:
        return seconds, int(told.read().split()[-1])


def front_ends(arguments):
    ways = {
        "tracmeld": lambda source, work: [arguments.tracmeld, source,
                                          os.path.join(work, "out.mid")],
        "tracmeld-batch": lambda source, work: [arguments.batch, "-q", "-j1",
                                                os.path.dirname(source),
                                                os.path.join(work, "dst")],
    }
    if arguments.python_path:
        for way in ("convert_file", "convert_files"):
            ways["python " + way] = (
                lambda source, work, way=way: [PYTHON, "-c", PYTHON_RUN, way, source,
                                               os.path.join(work, "out.mid")])
    return ways


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tracmeld", required=True)
    parser.add_argument("--batch", required=True)
    parser.add_argument("--python-path")
    parser.add_argument("--scratch")
    parser.add_argument("--repeats", type=int, default=7)
    arguments = parser.parse_args()
    env = dict(os.environ)
    if arguments.python_path:
        env["PYTHONPATH"] = arguments.python_path
    work = tempfile.mkdtemp(prefix="header-first-", dir=arguments.scratch)
    try:
        inputs = {}
        for name, size in (("zeros", 2 * GIB), ("short", 14)):
            folder = os.path.join(work, name)
            os.makedirs(folder)
            inputs[name] = os.path.join(folder, "in.mid")
            with open(inputs[name], "wb") as out:
                out.truncate(size)
        print("%-22s %12s %12s %12s %12s %10s %10s" % (
            "front end", "2 GiB ms", "14 B ms", "2 GiB KiB", "14 B KiB", "added ms",
            "added KiB"))
        for name, command in front_ends(arguments).items():
            figures = {}
            for input_name, source in inputs.items():
                runs = [timed(command(source, work), env, work)
                        for _ in range(arguments.repeats)]
                figures[input_name] = (statistics.median(r[0] for r in runs) * 1000,
                                       max(r[1] for r in runs))
                shutil.rmtree(os.path.join(work, "dst"), ignore_errors=True)
            added_ms = figures["zeros"][0] - figures["short"][0]
            added_kib = figures["zeros"][1] - figures["short"][1]
            if name.startswith("python"):
                added_kib = figures["zeros"][1]  # the call's own rise
            print("%-22s %12.1f %12.1f %12d %12d %10.1f %10d  %s" % (
                name, figures["zeros"][0], figures["short"][0], figures["zeros"][1],
                figures["short"][1], added_ms, added_kib,
                "within the goals" if figures["zeros"][0] < 50 and added_kib < 8192
                else "BEYOND the goals"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
