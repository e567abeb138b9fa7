#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times tracmeld against its floors and checks the performance targets.

Run by bench/run.sh after the build; see there for the environment knobs.
Every command is spawned directly (no shell) with stdout on /dev/null, timed
from spawn to exit with a monotonic clock, and repeated in rounds, each round
running every command once in rotating order, so that a burst of machine load
hits every command alike. Times are medians over the rounds; a ratio of two
commands is the median over the rounds of their ratio within the round.
"""

import argparse
import csv
import hashlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

MIB = 1024 * 1024
MB = 1000 * 1000  # throughputs are in MB/s of input, 10^6 bytes

COMMANDS = ["tracmeld", "tracmeld_ro", "tracmeld_1core", "cp", "io_floor", "image_floor"]
# The command merges a large file on the cores it may use; tracmeld_1core runs it
# with its affinity set to one core, the speed of the merge on one thread.
ONE_CORE = "tracmeld_1core"
# Of the library's windowed merge (convert/state.hpp, convert/windows.cpp): the
# most events of a window, windows in flight per thread and the windows each
# thread gets at least; for the memory allowance of the windows in flight.
WINDOW_EVENTS = 128 * 1024
SLOTS_PER_THREAD = 2
WINDOWS_PER_THREAD = 4
BYTES_PER_EVENT = 3.4  # of the bench inputs, about
SMALL_COMMANDS = ["tracmeld", "tracmeld_ro", "cp", "io_floor"]
SMALL_FILE_COUNT = 2000


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, type=Path, help="build folder with the tools")
    parser.add_argument("--out", required=True, type=Path, help="folder for the results")
    parser.add_argument("--inputs", required=True, type=Path, help="folder for generated inputs")
    parser.add_argument("--scratch", required=True, type=Path, help="folder for outputs of runs")
    parser.add_argument("--sizes", default="1,16,64", help="input sizes in MiB")
    parser.add_argument("--tracks", default="2,16,63", help="track counts")
    parser.add_argument("--repeats", type=int, default=7, help="timed runs per command")
    parser.add_argument("--small-repeats", type=int, default=3, help="timed corpus passes")
    parser.add_argument("--in-process-repeats", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=os.cpu_count(), help="parallel corpus runs")
    parser.add_argument("--skip-in-process", action="store_true")
    parser.add_argument("--skip-small", action="store_true")
    arguments = parser.parse_args()
    arguments.sizes = [int(size) for size in arguments.sizes.split(",")]
    arguments.tracks = [int(count) for count in arguments.tracks.split(",")]
    return arguments


def load_average():
    with open("/proc/loadavg", encoding="ascii") as file:
        return " ".join(file.read().split()[:3])


def machine_description():
    model = "unknown CPU"
    with open("/proc/cpuinfo", encoding="ascii", errors="replace") as file:
        for line in file:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    memory = ""
    with open("/proc/meminfo", encoding="ascii") as file:
        for line in file:
            if line.startswith("MemTotal"):
                memory = "%.1f GiB RAM" % (int(line.split()[1]) / MIB)
                break
    return "%s, %d cores, %s, Linux %s" % (model, os.cpu_count(), memory, os.uname().release)


def source_revision():
    def git(*arguments):
        return subprocess.run(["git", *arguments], capture_output=True, text=True,
                              check=False).stdout.strip()
    revision = git("rev-parse", "--short", "HEAD") or "unknown"
    if git("status", "--porcelain", "--untracked-files=no"):
        revision += " (with local changes)"
    return revision


def one_core():
    """The first core this process may run on."""
    return min(os.sched_getaffinity(0))


def run_timed(argv, stdin_path=None, cores=None):
    """Seconds from spawn to exit; the command must succeed. With cores, the
    command runs on those alone (it inherits the affinity)."""
    actions = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
    if stdin_path is not None:
        actions.append((os.POSIX_SPAWN_OPEN, 0, str(stdin_path), os.O_RDONLY, 0))
    own = os.sched_getaffinity(0)
    if cores is not None:
        os.sched_setaffinity(0, cores)
    try:
        start = time.perf_counter_ns()
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    finally:
        if cores is not None:
            os.sched_setaffinity(0, own)
    _, status, _ = os.wait4(pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e9
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % " ".join(argv))
    return elapsed


def peak_resident_kib(argv):
    """Maximum resident set size in KiB, as /usr/bin/time -v reports it."""
    result = subprocess.run(["/usr/bin/time", "-v", *argv], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, check=True)
    found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr)
    if found is None:
        sys.exit("no peak resident size from /usr/bin/time for %s" % argv)
    return int(found.group(1))


def file_digest(path):
    """SHA-256 of a file: equal digests across runs and revisions mean equal outputs."""
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def large_input_name(size_mib, track_count):
    return "smf-%dMiB-%02dtracks.mid" % (size_mib, track_count)


def is_stale(path, generator):
    return not path.exists() or path.stat().st_mtime < generator.stat().st_mtime


def generate_inputs(arguments, tools, inputs):
    inputs.mkdir(parents=True, exist_ok=True)
    generator = tools["bench_inputs"]
    for size_mib in arguments.sizes:
        for track_count in arguments.tracks:
            path = inputs / large_input_name(size_mib, track_count)
            if is_stale(path, generator):
                subprocess.run([str(generator), "large", str(size_mib * MIB), str(track_count),
                                str(path)], check=True)
    small = inputs / "small"
    last = small / ("small-%05d.mid" % (SMALL_FILE_COUNT - 1))
    if not arguments.skip_small and is_stale(last, generator):
        shutil.rmtree(small, ignore_errors=True)
        small.mkdir()
        subprocess.run([str(generator), "small", str(SMALL_FILE_COUNT), str(small)], check=True)


def command_line(name, tools, source, target):
    tracmeld = str(tools["tracmeld"])
    return {
        "tracmeld": [tracmeld, source, target],
        # Only the first argument holds options: -ro asks for both.
        "tracmeld_ro": [tracmeld, "-ro", source, target],
        "tracmeld_1core": [tracmeld, source, target],
        "cp": [tools["cp"], source, target],
        "io_floor": [str(tools["io_floor"]), source, target],
        "image_floor": [str(tools["image_floor"]), source, target],
    }[name]


def time_rounds(names, repeats, run_one):
    """Runs run_one(name) once untimed, then repeats rounds in rotating order."""
    for name in names:
        run_one(name)
    times = {name: [] for name in names}
    for round_index in range(repeats):
        shift = round_index % len(names)
        for name in names[shift:] + names[:shift]:
            times[name].append(run_one(name))
    return times


def measure_large(arguments, tools, inputs, scratch):
    rows = []
    for size_mib in arguments.sizes:
        for track_count in arguments.tracks:
            source = str(inputs / large_input_name(size_mib, track_count))
            target = str(scratch / "out.mid")
            load = load_average()

            def run_one(name, source=source, target=target):
                if os.path.exists(target):
                    os.unlink(target)
                cores = {one_core()} if name == ONE_CORE else None
                return run_timed(command_line(name, tools, source, target), cores=cores)

            times = time_rounds(COMMANDS, arguments.repeats, run_one)
            row = {"size_mib": size_mib, "tracks": track_count,
                   "input_bytes": os.path.getsize(source), "load_before": load}
            for name in COMMANDS:
                row[name + "_s"] = statistics.median(times[name])
                row[name + "_min_s"] = min(times[name])
            # Ratios pair the runs of one round, a few seconds apart, so that
            # a change in the machine's load between rounds cancels out.
            for name in ("tracmeld", "tracmeld_ro", ONE_CORE):
                for floor in ("io_floor", "image_floor", "cp"):
                    ratios = [mine / theirs for mine, theirs in zip(times[name], times[floor])]
                    row["%s_per_%s" % (name, floor)] = statistics.median(ratios)
                    row["%s_per_%s_min" % (name, floor)] = min(ratios)
                    row["%s_per_%s_max" % (name, floor)] = max(ratios)
            for name in ("tracmeld", "tracmeld_ro", "io_floor", "image_floor"):
                row[name + "_rss_kib"] = peak_resident_kib(
                    command_line(name, tools, source, target))
                if name.startswith("tracmeld"):
                    row[name + "_output_sha256"] = file_digest(target)
            rows.append(row)
            print("  %2d MiB %2d tracks: tracmeld %.4f s, -ro %.4f s, one core %.4f s, "
                  "I/O floor %.4f s, image floor %.4f s, cp %.4f s (load %s)"
                  % (size_mib, track_count, row["tracmeld_s"], row["tracmeld_ro_s"],
                     row["tracmeld_1core_s"], row["io_floor_s"], row["image_floor_s"], row["cp_s"],
                     load), flush=True)
    if os.path.exists(scratch / "out.mid"):
        os.unlink(scratch / "out.mid")
    return rows


def measure_small(arguments, tools, inputs, scratch):
    sources = sorted((inputs / "small").glob("small-*.mid"))
    total_bytes = sum(path.stat().st_size for path in sources)
    outputs = scratch / "small"
    pairs = scratch / "small-pairs"
    with open(pairs, "wb") as file:
        for source in sources:
            file.write(bytes(source) + b"\0" + bytes(outputs / source.name) + b"\0")
    load = load_average()
    results = []
    for jobs in sorted({1, arguments.jobs}):
        def run_one(name, jobs=jobs):
            shutil.rmtree(outputs, ignore_errors=True)
            outputs.mkdir()
            command = command_line(name, tools, "", "")[:-2]
            return run_timed([tools["xargs"], "-0", "-n", "2", "-P", str(jobs), *command],
                             stdin_path=pairs)

        times = time_rounds(SMALL_COMMANDS, arguments.small_repeats, run_one)
        for name in SMALL_COMMANDS:
            results.append({"command": name, "jobs": jobs, "files": len(sources),
                            "input_bytes": total_bytes,
                            "total_s": statistics.median(times[name]),
                            "min_s": min(times[name]), "load_before": load})
        print("  %d files, xargs -P %d: tracmeld %.3f s, -ro %.3f s, cp %.3f s, I/O floor %.3f s"
              % (len(sources), jobs, *[statistics.median(times[name])
                                       for name in SMALL_COMMANDS]), flush=True)
    shutil.rmtree(outputs, ignore_errors=True)
    os.unlink(pairs)
    return results


def run_benchmark_binary(tools, arguments, extra):
    command = [str(tools["bench_convert"]), *extra, "--benchmark_format=json"]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True, check=True)
    return json.loads(result.stdout)["benchmarks"]


def measure_in_process(arguments, tools):
    """MB/s of input per (size, tracks, options), fresh and warm heap; codec rows."""
    sizes = "|".join(str(size) for size in arguments.sizes)
    tracks = "|".join(str(count) for count in arguments.tracks)
    repeat = ["--benchmark_repetitions=%d" % arguments.in_process_repeats,
              "--benchmark_report_aggregates_only=true",
              "--benchmark_filter=^convert/MiB:(%s)/tracks:(%s)/" % (sizes, tracks)]
    figures = {}
    for heap, extra in (("fresh", []), ("warm", ["--warm_heap"])):
        for entry in run_benchmark_binary(tools, arguments, repeat + extra):
            # With repetitions the median counts; a single run has no aggregates.
            if entry["run_type"] == "aggregate" and entry["aggregate_name"] != "median":
                continue
            found = re.match(r"convert/MiB:(\d+)/tracks:(\d+)/ro:(\d)/threads:(\d+)/",
                             entry["name"])
            options = "ro" if found.group(3) == "1" else "default"
            if found.group(4) != "1":
                options += "_threads"
            key = (int(found.group(1)), int(found.group(2)), options, heap)
            figures[key] = entry["bytes_per_second"] / MB
    codec = []
    for entry in run_benchmark_binary(tools, arguments, ["--benchmark_filter=code_varlen"]):
        codec.append({"benchmark": entry["name"],
                      "MB_per_s": round(entry["bytes_per_second"] / MB, 1),
                      "million_per_s": round(entry["items_per_second"] / 1e6, 1),
                      "ns_per_quantity": round(1e9 / entry["items_per_second"], 2)})
    return figures, codec


def add_derived_columns(rows, in_process):
    for row in rows:
        size = row["input_bytes"]
        for name in COMMANDS:
            row[name + "_MBps"] = size / row[name + "_s"] / MB
        for name in ("tracmeld", "tracmeld_ro"):
            row[name + "_rss_per_input"] = row[name + "_rss_kib"] * 1024 / size
        key = (row["size_mib"], row["tracks"])
        for options, name in (("default", "tracmeld"), ("ro", "tracmeld_ro"),
                              ("default_threads", "threads8"), ("ro_threads", "threads8_ro")):
            for heap in ("fresh", "warm"):
                figure = in_process.get(key + (options, heap))
                if figure is not None:
                    row["%s_in_process_%s_MBps" % (name, heap)] = figure


def write_csv(path, rows):
    columns = []
    for row in rows:
        columns += [column for column in row if column not in columns]
    with open(path, "w", newline="", encoding="ascii") as file:
        writer = csv.DictWriter(file, fieldnames=columns)
        writer.writeheader()
        for row in rows:
            writer.writerow({column: round(value, 6) if isinstance(value, float) else value
                             for column, value in row.items()})


def print_large_table(rows):
    print()
    print("Whole process, median of the timed runs in MB/s of input (tracmeld on the cores it")
    print("may use, 1 core: its affinity one core); ratios of times, the median over rounds of")
    print("the ratio within a round, the spread min-max of those ratios in brackets; peak RSS /")
    print("input; in process MB/s on 1 thread and on 8:")
    header = ("size", "tracks", "tracmeld", "-ro", "1 core", "I/O floor", "cp",
              "/I/O", "-ro/I/O", "1core/I/O", "/image", "RSS/in", "-ro RSS/in", "in-proc",
              "-ro in-p", "8 thr", "-ro 8 thr")
    print(("%5s %6s" + " %9s" * 5 + " %15s" * 3 + " %7s" + " %7s %10s" + " %8s" * 4) % header)
    for row in rows:
        values = [row.get(name, float("nan")) for name in (
            "tracmeld_MBps", "tracmeld_ro_MBps", "tracmeld_1core_MBps", "io_floor_MBps",
            "cp_MBps")]
        ratios = ["%.2f (%.2f-%.2f)" % (row[name + "_per_io_floor"], row[name + "_per_io_floor_min"],
                                        row[name + "_per_io_floor_max"])
                  for name in ("tracmeld", "tracmeld_ro", ONE_CORE)]
        rest = [row.get(name, float("nan")) for name in (
            "tracmeld_per_image_floor", "tracmeld_rss_per_input", "tracmeld_ro_rss_per_input",
            "tracmeld_in_process_fresh_MBps", "tracmeld_ro_in_process_fresh_MBps",
            "threads8_in_process_fresh_MBps", "threads8_ro_in_process_fresh_MBps")]
        print(("%3dMiB %6d" + " %9.1f" * 5 + " %15s" * 3 + " %7.2f" + " %7.3f %10.3f" + " %8.1f" * 4)
              % (row["size_mib"], row["tracks"], *values, *ratios, *rest))


def print_small_table(small):
    print()
    print("Many small files (%d files, %.1f MB), total seconds, median:"
          % (small[0]["files"], small[0]["input_bytes"] / MB))
    for jobs in sorted({entry["jobs"] for entry in small}):
        line = ", ".join("%s %.3f" % (entry["command"], entry["total_s"])
                         for entry in small if entry["jobs"] == jobs)
        print("  xargs -P %-3d %s" % (jobs, line))


def find_row(rows, size_mib, track_count):
    for row in rows:
        if row["size_mib"] == size_mib and row["tracks"] == track_count:
            return row
    return None


def windows_in_flight(input_bytes):
    """The most bytes the command's windows in flight hold, on the cores it may use."""
    threads = len(os.sched_getaffinity(0))
    window = min(input_bytes / (WINDOWS_PER_THREAD * threads), WINDOW_EVENTS * BYTES_PER_EVENT)
    return SLOTS_PER_THREAD * threads * window * 1.1


def check_targets(rows):
    """(target, figure, holds) for every target that the measured matrix covers."""
    checks = []
    row = find_row(rows, 64, 16)
    if row is not None:
        figure = row["tracmeld_per_io_floor"]
        checks.append(("64 MiB, 16 tracks, default: whole process <= 2 x I/O floor",
                       "%.2f x (%.2f-%.2f)" % (figure, row["tracmeld_per_io_floor_min"],
                                               row["tracmeld_per_io_floor_max"]), figure <= 2.0))
    row = find_row(rows, 16, 63)
    if row is not None:
        figure = row["tracmeld_per_io_floor"]
        checks.append(("16 MiB, 63 tracks, default: whole process <= 3 x I/O floor",
                       "%.2f x (%.2f-%.2f)" % (figure, row["tracmeld_per_io_floor_min"],
                                               row["tracmeld_per_io_floor_max"]), figure <= 3.0))
    for track_count, floor in ((16, 500.0), (63, 250.0)):
        for row in rows:
            if row["tracks"] != track_count:
                continue
            for name, label in (("tracmeld", "default"), ("tracmeld_ro", "-ro")):
                figure = row.get(name + "_in_process_fresh_MBps")
                if figure is not None:
                    checks.append(("in process, %d MiB, %d tracks, %s, 1 thread: >= %d MB/s"
                                   % (row["size_mib"], track_count, label, floor),
                                   "%.0f MB/s" % figure, figure >= floor))
    for row in rows:
        if row["size_mib"] < 16:
            continue
        for name, label in (("threads8", "default"), ("threads8_ro", "-ro")):
            figure = row.get(name + "_in_process_fresh_MBps")
            if figure is not None:
                checks.append(("in process, %d MiB, %d tracks, %s, 8 threads: >= 600 MB/s"
                               % (row["size_mib"], row["tracks"], label),
                               "%.0f MB/s" % figure, figure >= 600.0))
    for row in rows:
        limit_kib = (2.5 * row["input_bytes"] + 2 * MIB + windows_in_flight(row["input_bytes"])) / 1024
        for name, label in (("tracmeld", "default"), ("tracmeld_ro", "-ro")):
            figure = row[name + "_rss_kib"]
            checks.append(("peak RSS, %d MiB, %d tracks, %s: <= 2.5 x input + 2 MiB + windows (%d KiB)"
                           % (row["size_mib"], row["tracks"], label, limit_kib),
                           "%d KiB = %.3f x input" % (figure, row[name + "_rss_per_input"]),
                           figure <= limit_kib))
    for track_count in sorted({row["tracks"] for row in rows}):
        large, medium = find_row(rows, 64, track_count), find_row(rows, 16, track_count)
        if large is None or medium is None:
            continue
        for name, label in ((ONE_CORE, "one core"), ("tracmeld_ro", "-ro")):
            figure = large[name + "_s"] / medium[name + "_s"]
            checks.append(("%d tracks, %s: 64 MiB run <= 4.5 x 16 MiB run" % (track_count, label),
                           "%.2f x (inputs %.3f x)" % (figure, large["input_bytes"]
                                                       / medium["input_bytes"]), figure <= 4.5))
    return checks


def write_plot(out, rows):
    """PNG of whole-process throughput against track count, a line per size."""
    data = out / "throughput.dat"
    sizes = sorted({row["size_mib"] for row in rows})
    with open(data, "w", encoding="ascii") as file:
        for size_mib in sizes:
            file.write("# %d MiB: tracks tracmeld tracmeld_ro io_floor image_floor in_process\n"
                       % size_mib)
            for row in sorted((row for row in rows if row["size_mib"] == size_mib),
                              key=lambda row: row["tracks"]):
                file.write("%d %.2f %.2f %.2f %.2f %.2f\n" % (
                    row["tracks"], row["tracmeld_MBps"], row["tracmeld_ro_MBps"],
                    row["io_floor_MBps"], row["image_floor_MBps"],
                    row.get("tracmeld_in_process_fresh_MBps", float("nan"))))
            file.write("\n\n")
    plots = []
    for index, size_mib in enumerate(sizes):
        color = ("#1f77b4", "#d62728", "#2ca02c", "#9467bd")[index % 4]
        block = "'%s' index %d" % (data.name, index)
        plots += [
            "%s using 1:2 with linespoints lw 2 pt 7 lc rgb '%s' title 'tracmeld, %d MiB'"
            % (block, color, size_mib),
            "%s using 1:3 with linespoints lw 2 pt 6 dt 2 lc rgb '%s' title 'tracmeld -ro, %d MiB'"
            % (block, color, size_mib),
            "%s using 1:4 with lines lw 1 dt 3 lc rgb '%s' title 'I/O floor, %d MiB'"
            % (block, color, size_mib),
        ]
    script = out / "throughput.gp"
    script.write_text("\n".join([
        "set terminal pngcairo size 1000,640 font ',10'",
        "set output 'throughput.png'",
        "set title 'tracmeld whole-process throughput (median of runs)'",
        "set xlabel 'tracks'",
        "set ylabel 'MB/s of input'",
        "set logscale x 2",
        "set xtics (%s)" % ", ".join(str(row) for row in sorted({r["tracks"] for r in rows})),
        "set yrange [0:*]",
        "set grid",
        "set key outside right",
        "plot " + ", \\\n     ".join(plots),
        ""]), encoding="ascii")
    subprocess.run(["gnuplot", script.name], cwd=out, check=True)


def main():
    arguments = parse_arguments()
    out = arguments.out.resolve()
    out.mkdir(parents=True, exist_ok=True)
    inputs, scratch = arguments.inputs.resolve(), arguments.scratch.resolve()
    scratch.mkdir(parents=True, exist_ok=True)
    bench_tools = arguments.build.resolve() / "bench"
    tools = {
        "tracmeld": arguments.build.resolve() / "tracmeld",
        "bench_inputs": bench_tools / "bench_inputs",
        "bench_convert": bench_tools / "bench_convert",
        "io_floor": bench_tools / "io_floor",
        "image_floor": bench_tools / "image_floor",
        "cp": shutil.which("cp"),
        "xargs": shutil.which("xargs"),
    }
    machine, revision = machine_description(), source_revision()
    start_load = load_average()
    print("Machine: %s\nRevision: %s\nLoad average at start: %s" % (machine, revision, start_load))

    print("Generating inputs in %s" % inputs, flush=True)
    generate_inputs(arguments, tools, inputs)

    in_process, codec = {}, []
    if not arguments.skip_in_process:
        print("In process (Google Benchmark, median of %d repetitions)"
              % arguments.in_process_repeats, flush=True)
        in_process, codec = measure_in_process(arguments, tools)

    print("Whole process, %d timed runs per command" % arguments.repeats, flush=True)
    rows = measure_large(arguments, tools, inputs, scratch)
    add_derived_columns(rows, in_process)
    small = []
    if not arguments.skip_small:
        print("Many small files, %d passes per command" % arguments.small_repeats, flush=True)
        small = measure_small(arguments, tools, inputs, scratch)
    end_load = load_average()

    write_csv(out / "results.csv", rows)
    if small:
        write_csv(out / "small_files.csv", small)
    if codec:
        write_csv(out / "codec.csv", codec)
    write_plot(out, rows)

    print_large_table(rows)
    if small:
        print_small_table(small)
    if codec:
        print()
        print("Codec alone (MB/s of encoded quantities, million quantities/s):")
        for entry in codec:
            print("  %-24s %8.1f MB/s %7.1f M/s %6.2f ns" % (
                entry["benchmark"], entry["MB_per_s"], entry["million_per_s"],
                entry["ns_per_quantity"]))
    checks = check_targets(rows)
    print()
    print("Targets:")
    for target, figure, holds in checks:
        print("  %-4s %-72s %s" % ("ok" if holds else "MISS", target, figure))
    print()
    print("Load average at start %s, at end %s" % (start_load, end_load))
    with open(out / "run-info.txt", "w", encoding="ascii") as file:
        file.write("machine: %s\nrevision: %s\nload average: start %s, end %s\n"
                   "repeats: %d whole-process, %d corpus, %d in-process\n"
                   % (machine, revision, start_load, end_load, arguments.repeats,
                      arguments.small_repeats, arguments.in_process_repeats))
        for target, figure, holds in checks:
            file.write("%s: %s: %s\n" % ("ok" if holds else "MISS", target, figure))
    with open(out / "output-digests.txt", "w", encoding="ascii") as file:
        for row in rows:
            for name in ("tracmeld", "tracmeld_ro"):
                file.write("%s  %s %s\n" % (row[name + "_output_sha256"], name,
                                            large_input_name(row["size_mib"], row["tracks"])))
    print("%d of %d targets hold." % (sum(holds for _, _, holds in checks), len(checks)))
    print("Wrote %s, %s, %s" % (out / "results.csv", out / "throughput.png", out / "run-info.txt"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
