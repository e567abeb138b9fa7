#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times tracmeld-batch run again in place over a collection it converted
before (7,200 songs in 150 folders by default), against a dry run -n of the
same tree: the goal is at most 1.5 times the dry run, a walk and a look at
each file. Also the first run in place, for scale, and whether the re-run
left every file's inode and time of change as they were. Figures are
printed, not checked by the test suite.

Run by bench/rerun.sh, or alone once the bench preset is built:

    python3 bench/rerun.py --build build-bench

Commands are timed as measure.py times them: spawned directly, output on
/dev/null, one untimed round, then rounds in rotating order; times are
medians, a ratio is the median of the ratios within a round.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402

GOAL = 1.5


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, type=Path, help="build folder with the tools")
    parser.add_argument("--scratch", type=Path, help="folder for the trees (BUILD/scratch)")
    parser.add_argument("--songs", type=int, default=7200)
    parser.add_argument("--folders", type=int, default=150)
    parser.add_argument("--repeats", type=int, default=9, help="timed rounds")
    arguments = parser.parse_args()
    arguments.build = arguments.build.resolve()
    arguments.scratch = (arguments.scratch or arguments.build / "scratch").resolve()
    return arguments


def make_collection(arguments):
    """The songs of bench_inputs spread over folders, as a collection lies."""
    flat = arguments.scratch / "rerun-songs"
    collection = arguments.scratch / "rerun-collection"
    shutil.rmtree(flat, ignore_errors=True)
    shutil.rmtree(collection, ignore_errors=True)
    flat.mkdir(parents=True)
    subprocess.run([str(arguments.build / "bench" / "bench_inputs"), "small",
                    str(arguments.songs), str(flat)], check=True)
    for index, song in enumerate(sorted(flat.iterdir())):
        folder = collection / ("folder-%03d" % (index % arguments.folders))
        folder.mkdir(parents=True, exist_ok=True)
        song.rename(folder / song.name)
    flat.rmdir()
    return collection


def looks(root):
    """Inode and times of change of every file below root."""
    state = {}
    for folder, _, names in os.walk(root):
        for name in names:
            status = os.lstat(os.path.join(folder, name))
            state[os.path.join(folder, name)] = (status.st_ino, status.st_mtime_ns,
                                                 status.st_ctime_ns)
    return state


def main():
    arguments = parse_arguments()
    batch = str(arguments.build / "tracmeld-batch")
    collection = make_collection(arguments)
    fresh = arguments.scratch / "rerun-fresh"
    converted = arguments.scratch / "rerun-converted"
    elsewhere = arguments.scratch / "rerun-nowhere"  # never made: -n writes nothing
    shutil.rmtree(converted, ignore_errors=True)
    shutil.copytree(collection, converted)
    measure.run_timed([batch, "-q", str(converted), str(converted)])
    before = looks(converted)

    def reset_fresh():
        shutil.rmtree(fresh, ignore_errors=True)
        shutil.copytree(collection, fresh)

    argv = {
        "first run in place": [batch, "-q", str(fresh), str(fresh)],
        "again in place": [batch, "-q", str(converted), str(converted)],
        "again in place -j 1": [batch, "-q", "-j", "1", str(converted), str(converted)],
        "-n into another folder": [batch, "-q", "-n", str(converted), str(elsewhere)],
        "-n in place": [batch, "-q", "-n", str(converted), str(converted)],
    }
    names = list(argv)

    def run_one(name):
        if name == "first run in place":
            reset_fresh()
        return measure.run_timed(argv[name])

    load = measure.load_average()
    print("tracmeld-batch again in place: %d songs in %d folders, %d rounds (load %s)"
          % (arguments.songs, arguments.folders, arguments.repeats, load), flush=True)
    times = measure.time_rounds(names, arguments.repeats, run_one)
    untouched = looks(converted) == before
    shutil.rmtree(fresh, ignore_errors=True)

    print()
    print("Median seconds:")
    for name in names:
        print("  %-24s %.3f s" % (name, statistics.median(times[name])))
    ratios = {}
    for theirs in ("-n into another folder", "-n in place"):
        ratios[theirs] = statistics.median(
            a / b for a, b in zip(times["again in place"], times[theirs]))
    print()
    print("Ratios (medians of the ratios within a round):")
    for theirs, ratio in ratios.items():
        print("  again in place / %-22s %.2f" % (theirs, ratio))
    print("  first run in place / again in place   %.1f" % statistics.median(
        a / b for a, b in zip(times["first run in place"], times["again in place"])))
    print()
    print("Targets:")
    holds = ratios["-n into another folder"] <= GOAL
    print("  %-4s again in place at most %.1f x a dry run -n: %.2f x"
          % ("ok" if holds else "MISS", GOAL, ratios["-n into another folder"]))
    print("  %-4s every file's inode and times of change as they were after %d runs again"
          % ("ok" if untouched else "MISS", arguments.repeats + 1))
    print("(load before %s, after %s)" % (load, measure.load_average()))
    return 0 if holds and untouched else 1


if __name__ == "__main__":
    sys.exit(main())
