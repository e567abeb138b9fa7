#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times tracmeld-batch on the many-small-files corpus against cp -r of the
same tree and the README's find | xargs recipe, and the Python module's
convert_files on the same files in sorted and in shuffled order against
tracmeld-batch on all cores; prints the ratios side by side and checks its
targets.

Run by bench/run.sh after measure.py, or alone once the bench preset is built:

    python3 bench/batch.py --build build-bench --out build-bench/results

Any build folder of the bench preset will do, an older revision's too, so that
two revisions are measured by the same script.

The corpus is measured twice: flat, as bench_inputs writes it (2,000 files in
one folder), and spread over 40 folders, as a collection usually lies (hard
links to the same files). Commands are timed as measure.py times them: spawned
directly, output on /dev/null, the output tree removed before each run, one
untimed round, then rounds in rotating order; times are medians, a ratio is
the median of the ratios within a round. Peak RSS is from /usr/bin/time -v.
convert_files is installed from the build folder (BUILD/python-prefix) and run
by Debian's /usr/bin/python3 on all cores, a process of its own per run that
times the call by its own clock (the interpreter's start and the imports, about
0.1 s, left out; the making of the output folders counted); without the module
its rows are left out.
"""

import argparse
import csv
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402

MIB = 1024 * 1024
MB = 1000 * 1000
FILE_COUNT = measure.SMALL_FILE_COUNT
FOLDERS = 40
PYTHON = "/usr/bin/python3"  # Debian's, which sees the module's dependencies
SHUFFLE_SEED = 22
RECIPE_BEGIN = "<!-- collection-recipe:begin -->"
RECIPE_END = "<!-- collection-recipe:end -->"


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, type=Path, help="build folder with the tools")
    parser.add_argument("--out", required=True, type=Path, help="folder for the results")
    parser.add_argument("--inputs", type=Path, help="folder for the corpus (BUILD/inputs)")
    parser.add_argument("--scratch", type=Path, help="folder for outputs (BUILD/scratch)")
    parser.add_argument("--repeats", type=int, default=7, help="timed rounds")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="jobs of the parallel runs (all cores)")
    parser.add_argument("--readme", type=Path,
                        default=Path(__file__).resolve().parent.parent / "README.md")
    arguments = parser.parse_args()
    arguments.build = arguments.build.resolve()
    arguments.inputs = (arguments.inputs or arguments.build / "inputs").resolve()
    arguments.scratch = (arguments.scratch or arguments.build / "scratch").resolve()
    return arguments


def recipe(readme):
    """The README's recipe, as collection_test.py runs it."""
    section = readme.read_text(encoding="utf-8").split(RECIPE_BEGIN, 1)[1].split(RECIPE_END)[0]
    lines = section.strip().splitlines()
    return "\n".join(lines[1:-1]) + "\n"


def make_corpora(arguments):
    """The flat corpus of bench_inputs and the same files spread over folders."""
    flat = arguments.inputs / "small"
    generator = arguments.build / "bench" / "bench_inputs"
    last = flat / ("small-%05d.mid" % (FILE_COUNT - 1))
    if measure.is_stale(last, generator):
        shutil.rmtree(flat, ignore_errors=True)
        flat.mkdir(parents=True)
        subprocess.run([str(generator), "small", str(FILE_COUNT), str(flat)], check=True)
    spread = arguments.inputs / "small-in-folders"
    sources = sorted(flat.glob("small-*.mid"))
    marker = spread / ("folder-%02d" % ((len(sources) - 1) % FOLDERS)) / sources[-1].name
    if not marker.exists() or marker.stat().st_ino != sources[-1].stat().st_ino:
        shutil.rmtree(spread, ignore_errors=True)
        for index, source in enumerate(sources):
            folder = spread / ("folder-%02d" % (index % FOLDERS))
            folder.mkdir(parents=True, exist_ok=True)
            os.link(source, folder / source.name)
    spread_files = sorted(spread.glob("folder-*/small-*.mid"))
    return [("flat", flat, sources), ("in %d folders" % FOLDERS, spread, spread_files)]


def install_module(build):
    """The folder that holds the module installed from the build folder, or
    None when the build has none."""
    cache = (build / "CMakeCache.txt").read_text(encoding="utf-8")
    found = re.search(r"(?m)^TRACMELD_PYTHON_INSTALL_DIR:[A-Z]*=(.*)$", cache)
    if found is None or not list((build / "python").glob("_tracmeld*.so")):
        return None
    prefix = build / "python-prefix"
    shutil.rmtree(prefix, ignore_errors=True)
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix), "--component",
                    "python3-tracmeld"], stdout=subprocess.DEVNULL, check=True)
    return prefix / found.group(1)


def write_pairs(path, source, target, files, shuffled):
    """Lines of a source and its target below target, in sorted or shuffled order."""
    pairs = [(str(file), str(target / file.relative_to(source))) for file in files]
    pairs.sort()
    if shuffled:
        random.Random(SHUFFLE_SEED).shuffle(pairs)
    with open(path, "w", encoding="utf-8") as listing:
        for pair in pairs:
            listing.write("%s\n%s\n" % pair)


def convert_files_run(listing, threads):
    """The run of one convert_files command (python3 bench/batch.py
    convert-files LIST THREADS): makes the output folders and converts the
    pairs of LIST on THREADS threads, then prints the seconds that took."""
    import tracmeld  # pylint: disable=import-outside-toplevel
    with open(listing, encoding="utf-8") as names:
        lines = names.read().splitlines()
    pairs = list(zip(lines[0::2], lines[1::2]))
    start = time.perf_counter()
    for folder in sorted({os.path.dirname(target) for _, target in pairs}):
        os.makedirs(folder, exist_ok=True)
    results = tracmeld.convert_files(pairs, threads=threads)
    elapsed = time.perf_counter() - start
    if not all(isinstance(result, tracmeld.Report) for result in results):
        sys.exit("a file was not converted")
    print(elapsed)


def commands(arguments, source, target, recipe_code):
    batch = str(arguments.build / "tracmeld-batch")
    jobs = str(arguments.jobs)
    code = re.sub(r"(?m)^src=\S+ dst=\S+$",
                  "src='%s' dst='%s'" % (source, target), recipe_code, count=1)
    argv = {
        "cp -r": [shutil.which("cp"), "-r", str(source), str(target)],
        "xargs recipe": [shutil.which("bash"), "-c", code],
        "batch -j 1": [batch, "-q", "-j", "1", str(source), str(target)],
        "batch -j %s" % jobs: [batch, "-q", "-j", jobs, str(source), str(target)],
        "batch -ro -j %s" % jobs: [batch, "-q", "-ro", "-j", jobs, str(source), str(target)],
    }
    if arguments.module is not None:
        for order in ORDERS:
            argv["convert_files %s" % order] = [
                PYTHON, os.path.abspath(__file__), "convert-files",
                str(arguments.scratch / ("pairs-%s.txt" % order)), jobs]
    return argv


ORDERS = ("sorted", "shuffled")


def run_convert_files(argv, module):
    """Seconds of a convert_files run, by its own clock."""
    environment = dict(os.environ, PYTHONPATH=str(module))
    run = subprocess.run(argv, stdout=subprocess.PIPE, text=True, env=environment, check=False)
    if run.returncode != 0:
        sys.exit("failed: %s" % " ".join(argv))
    return float(run.stdout)


def measure_corpus(arguments, label, source, files, recipe_code):
    target = arguments.scratch / "batch-out"
    argv = commands(arguments, source, target, recipe_code)
    names = list(argv)
    for order in ORDERS:
        write_pairs(arguments.scratch / ("pairs-%s.txt" % order), source, target, files,
                    order == "shuffled")

    def run_one(name):
        shutil.rmtree(target, ignore_errors=True)
        if name.startswith("convert_files"):
            return run_convert_files(argv[name], arguments.module)
        return measure.run_timed(argv[name])

    load = measure.load_average()
    times = measure.time_rounds(names, arguments.repeats, run_one)
    parallel = "batch -j %d" % arguments.jobs
    row = {"corpus": label, "files": len(files),
           "input_bytes": sum(path.stat().st_size for path in files),
           "largest_bytes": max(path.stat().st_size for path in files),
           "jobs": arguments.jobs, "load_before": load}
    for name in names:
        row[name + " s"] = statistics.median(times[name])
    ratios = [("batch -j 1", "cp -r"), (parallel, "cp -r"), ("xargs recipe", parallel)]
    ratios += [(name, parallel) for name in names if name.startswith("convert_files")]
    for mine, theirs in ratios:
        row["%s / %s" % (mine, theirs)] = statistics.median(
            a / b for a, b in zip(times[mine], times[theirs]))
    for name, jobs in (("batch -j 1", 1), (parallel, arguments.jobs)):
        shutil.rmtree(target, ignore_errors=True)
        row[name + " rss_kib"] = measure.peak_resident_kib(argv[name])
        row[name + " rss_limit_kib"] = (jobs * 2.5 * row["largest_bytes"] + 16 * MIB) / 1024
    shutil.rmtree(target, ignore_errors=True)
    row["load_after"] = measure.load_average()
    print("  %s: %s (load %s)" % (label, ", ".join("%s %.3f s" % (name, row[name + " s"])
                                                    for name in names), load), flush=True)
    return row


def check_targets(row, jobs):
    parallel = "batch -j %d" % jobs
    label = row["corpus"]
    checks = [
        ("%s: -j 1 within 2.5 x cp -r" % label, "%.2f x" % row["batch -j 1 / cp -r"],
         row["batch -j 1 / cp -r"] <= 2.5),
        ("%s: -j %d at least 15 x faster than the xargs recipe" % (label, jobs),
         "%.1f x" % row["xargs recipe / %s" % parallel],
         row["xargs recipe / %s" % parallel] >= 15),
        ("%s: -j %d no slower than cp -r" % (label, jobs), "%.2f x" % row[parallel + " / cp -r"],
         row[parallel + " / cp -r"] <= 1.0),
    ]
    for order in ORDERS:
        key = "convert_files %s / %s" % (order, parallel)
        if key in row:
            checks.append(("%s: convert_files in %s order within 1.2 x -j %d" % (label, order, jobs),
                           "%.2f x" % row[key], row[key] <= 1.2))
    for name in ("batch -j 1", parallel):
        checks.append(("%s: %s peak RSS <= jobs x 2.5 x largest + 16 MiB (%d KiB)"
                       % (label, name, row[name + " rss_limit_kib"]),
                       "%d KiB" % row[name + " rss_kib"],
                       row[name + " rss_kib"] <= row[name + " rss_limit_kib"]))
    return checks


def write_plot(out, rows, jobs):
    """Bars of the median times per command, one group per corpus."""
    if shutil.which("gnuplot") is None:
        print("gnuplot is not installed: no batch.png")
        return
    names = ["cp -r", "xargs recipe", "batch -j 1", "batch -j %d" % jobs,
             "batch -ro -j %d" % jobs]
    data = out / "batch.dat"
    with open(data, "w", encoding="ascii") as file:
        file.write("corpus " + " ".join('"%s"' % name for name in names) + "\n")
        for row in rows:
            file.write('"%s" ' % row["corpus"] + " ".join("%.4f" % row[name + " s"]
                                                         for name in names) + "\n")
    script = out / "batch.gp"
    script.write_text("\n".join([
        "set terminal pngcairo size 900,520 font ',10'",
        "set output 'batch.png'",
        "set title 'Converting %d small files (median of runs)'" % rows[0]["files"],
        "set ylabel 'seconds (log scale)'",
        "set logscale y",
        "set style data histograms",
        "set style histogram clustered gap 1",
        "set style fill solid 0.85 border -1",
        "set yrange [0.02:*]",
        "set grid ytics",
        "set key outside right",
        "plot for [column=2:%d] '%s' using column:xtic(1) title columnheader"
        % (len(names) + 1, data.name),
        ""]), encoding="ascii")
    subprocess.run(["gnuplot", script.name], cwd=out, check=True)


def print_ratios(rows, jobs):
    """The ratios of every corpus side by side, with their goals."""
    parallel = "batch -j %d" % jobs
    lines = [("batch -j 1 / cp -r", "<= 2.5"), (parallel + " / cp -r", "<= 1"),
             ("xargs recipe / " + parallel, ">= 15")]
    lines += [("convert_files %s / %s" % (order, parallel), "<= 1.2") for order in ORDERS]
    print("Ratios side by side (medians of the ratios within a round):")
    print("  %-38s" % "" + "".join("%16s" % row["corpus"] for row in rows) + "%10s" % "goal")
    for key, goal in lines:
        if key in rows[0]:
            print("  %-38s" % key + "".join("%16.2f" % row[key] for row in rows) + "%10s" % goal)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "convert-files":
        convert_files_run(sys.argv[2], int(sys.argv[3]))
        return 0
    arguments = parse_arguments()
    arguments.module = install_module(arguments.build)
    if arguments.module is None:
        print("no Python module in %s: convert_files left out" % arguments.build)
    out = arguments.out.resolve()
    out.mkdir(parents=True, exist_ok=True)
    arguments.scratch.mkdir(parents=True, exist_ok=True)
    # The recipe calls tracmeld by name, as an installed tool.
    os.environ["PATH"] = str(arguments.build) + os.pathsep + os.environ.get("PATH", "")
    recipe_code = recipe(arguments.readme)
    print("tracmeld-batch: %d files, %d rounds, %d jobs for all cores"
          % (FILE_COUNT, arguments.repeats, arguments.jobs), flush=True)
    rows = [measure_corpus(arguments, label, source, files, recipe_code)
            for label, source, files in make_corpora(arguments)]
    measure.write_csv(out / "batch.csv", rows)
    write_plot(out, rows, arguments.jobs)

    print()
    print("Median seconds; ratios are medians of the ratios within a round:")
    for row in rows:
        print("  %-14s %s" % (row["corpus"], ", ".join(
            "%s %.3f" % (key[:-2], value) for key, value in row.items() if key.endswith(" s"))))
        print("  %-14s -j 1 / cp -r %.2f, -j %d / cp -r %.2f, xargs recipe / -j %d %.1f, "
              "peak RSS -j 1 %d KiB, -j %d %d KiB"
              % ("", row["batch -j 1 / cp -r"], arguments.jobs,
                 row["batch -j %d / cp -r" % arguments.jobs], arguments.jobs,
                 row["xargs recipe / batch -j %d" % arguments.jobs], row["batch -j 1 rss_kib"],
                 arguments.jobs, row["batch -j %d rss_kib" % arguments.jobs]))
    print()
    print_ratios(rows, arguments.jobs)
    print()
    print("Targets:")
    checks = [check for row in rows for check in check_targets(row, arguments.jobs)]
    for target, figure, holds in checks:
        print("  %-4s %-76s %s" % ("ok" if holds else "MISS", target, figure))
    with open(out / "batch-info.txt", "w", encoding="ascii") as file:
        file.write("machine: %s\nrevision: %s\n" % (measure.machine_description(),
                                                   measure.source_revision()))
        for target, figure, holds in checks:
            file.write("%s: %s: %s\n" % ("ok" if holds else "MISS", target, figure))
    print("%d of %d targets hold. Wrote %s" % (sum(holds for _, _, holds in checks), len(checks),
                                              out / "batch.csv"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
