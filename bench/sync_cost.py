#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What syncing a replaced file costs: tracmeld writing new files against
tracmeld replacing existing ones (as when converting in place), which syncs
each file before its rename and its folder after it.

    python3 bench/sync_cost.py --build build-bench        after bench/run.sh's build

The inputs are the benchmark's (written by bench_inputs when missing): the
corpus of small files, converted one tracmeld per file through xargs as the
README's recipe does, and large files. Every timed run starts after a sync(2),
so that no run pays for the data of the one before; runs of the two kinds
alternate. Times are medians.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import measure  # noqa: E402  (the benchmark's own timing helpers)

MODES = ["new", "replace"]


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, type=Path, help="build folder with the tools")
    parser.add_argument("--inputs", type=Path, help="generated inputs (default BUILD/inputs)")
    parser.add_argument("--scratch", type=Path, help="outputs of runs (default BUILD/scratch)")
    parser.add_argument("--repeats", type=int, default=5, help="timed runs of each kind")
    parser.add_argument("--jobs", default="1,2", help="parallel runs for the small files")
    parser.add_argument("--sizes", default="1,16,64", help="large inputs in MiB, 16 tracks")
    arguments = parser.parse_args()
    arguments.inputs = (arguments.inputs or arguments.build / "inputs").resolve()
    arguments.scratch = (arguments.scratch or arguments.build / "scratch").resolve()
    arguments.jobs = [int(jobs) for jobs in arguments.jobs.split(",")]
    arguments.sizes = [int(size) for size in arguments.sizes.split(",")]
    return arguments


def synced_run(argv, stdin_path=None):
    os.sync()
    return measure.run_timed(argv, stdin_path)


def small_files(arguments, tracmeld, generator):
    corpus = arguments.inputs / "small"
    sources = sorted(corpus.glob("small-*.mid"))
    if len(sources) < measure.SMALL_FILE_COUNT:
        shutil.rmtree(corpus, ignore_errors=True)
        corpus.mkdir(parents=True)
        subprocess.run([str(generator), "small", str(measure.SMALL_FILE_COUNT), str(corpus)],
                       check=True)
        sources = sorted(corpus.glob("small-*.mid"))
    outputs = arguments.scratch / "sync-small"
    pairs = arguments.scratch / "sync-small-pairs"
    with open(pairs, "wb") as file:
        for source in sources:
            file.write(bytes(source) + b"\0" + bytes(outputs / source.name) + b"\0")
    for jobs in arguments.jobs:
        def run_one(mode, jobs=jobs):
            if mode == "new":
                shutil.rmtree(outputs, ignore_errors=True)
                outputs.mkdir()
            # "replace" finds the files of the run before: every save replaces one.
            return synced_run([shutil.which("xargs"), "-0", "-n", "2", "-P", str(jobs),
                               str(tracmeld)], stdin_path=pairs)

        outputs.mkdir(exist_ok=True)
        times = measure.time_rounds(MODES, arguments.repeats, run_one)
        new, replace = (statistics.median(times[mode]) for mode in MODES)
        print("  %d small files, xargs -P %d: new files %.3f s, replacing %.3f s: "
              "%+.2f ms per file (x %.2f)"
              % (len(sources), jobs, new, replace, (replace - new) / len(sources) * 1000,
                 replace / new), flush=True)
    shutil.rmtree(outputs, ignore_errors=True)
    os.unlink(pairs)


def large_files(arguments, tracmeld, generator):
    target = arguments.scratch / "sync-out.mid"
    for size_mib in arguments.sizes:
        source = arguments.inputs / measure.large_input_name(size_mib, 16)
        if not source.exists():
            subprocess.run([str(generator), "large", str(size_mib * measure.MIB), "16",
                            str(source)], check=True)

        def run_one(mode, source=source):
            if mode == "new" and target.exists():
                target.unlink()
            return synced_run([str(tracmeld), str(source), str(target)])

        times = measure.time_rounds(MODES, arguments.repeats, run_one)
        new, replace = (statistics.median(times[mode]) for mode in MODES)
        print("  %2d MiB, 16 tracks: new file %.4f s, replacing %.4f s: %+.1f ms (x %.2f)"
              % (size_mib, new, replace, (replace - new) * 1000, replace / new), flush=True)
    if target.exists():
        target.unlink()


def main():
    arguments = parse_arguments()
    arguments.scratch.mkdir(parents=True, exist_ok=True)
    arguments.inputs.mkdir(parents=True, exist_ok=True)
    build = arguments.build.resolve()
    tracmeld, generator = build / "tracmeld", build / "bench" / "bench_inputs"
    device = os.stat(arguments.scratch).st_dev
    print("Machine: %s\nRevision: %s\nLoad average at start: %s\nScratch folder: %s (device %d:%d)"
          % (measure.machine_description(), measure.source_revision(), measure.load_average(),
             arguments.scratch, os.major(device), os.minor(device)))
    print("Medians of %d timed runs of each kind, each after a sync:" % arguments.repeats,
          flush=True)
    small_files(arguments, tracmeld, generator)
    large_files(arguments, tracmeld, generator)
    print("Load average at end: %s" % measure.load_average())
    return 0


if __name__ == "__main__":
    sys.exit(main())
