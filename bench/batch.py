#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times tracmeld-batch on the many-small-files corpus against cp -r of the
same tree and the README's find | xargs recipe, and checks its targets.

Run by bench/run.sh after measure.py, or alone once the bench preset is built:

    python3 bench/batch.py --build build-bench --out build-bench/results

The corpus is measured twice: flat, as bench_inputs writes it (2,000 files in
one folder), and spread over 40 folders, as a collection usually lies (hard
links to the same files). Commands are timed as measure.py times them: spawned
directly, output on /dev/null, the output tree removed before each run, one
untimed round, then rounds in rotating order; times are medians, a ratio is
the median of the ratios within a round. Peak RSS is from /usr/bin/time -v.
"""

import argparse
import csv
import os
import re
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402

MIB = 1024 * 1024
MB = 1000 * 1000
FILE_COUNT = measure.SMALL_FILE_COUNT
FOLDERS = 40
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
    return [("flat", flat, sources), ("in %d folders" % FOLDERS, spread, sources)]


def commands(arguments, source, target, recipe_code):
    batch = str(arguments.build / "tracmeld-batch")
    jobs = str(arguments.jobs)
    code = re.sub(r"(?m)^src=\S+ dst=\S+$",
                  "src='%s' dst='%s'" % (source, target), recipe_code, count=1)
    return {
        "cp -r": [shutil.which("cp"), "-r", str(source), str(target)],
        "xargs recipe": [shutil.which("bash"), "-c", code],
        "batch -j 1": [batch, "-q", "-j", "1", str(source), str(target)],
        "batch -j %s" % jobs: [batch, "-q", "-j", jobs, str(source), str(target)],
        "batch -ro -j %s" % jobs: [batch, "-q", "-ro", "-j", jobs, str(source), str(target)],
    }


def measure_corpus(arguments, label, source, files, recipe_code):
    target = arguments.scratch / "batch-out"
    argv = commands(arguments, source, target, recipe_code)
    names = list(argv)

    def run_one(name):
        shutil.rmtree(target, ignore_errors=True)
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
    for mine, theirs in (("batch -j 1", "cp -r"), (parallel, "cp -r"),
                         ("xargs recipe", parallel)):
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


def main():
    arguments = parse_arguments()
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
