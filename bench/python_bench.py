#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Times the Python module on the many-small-files corpus: one thread calling
tracmeld.convert_file against tracmeld-batch -j 1 (and a C loop over the
library); tracmeld.convert_files on one thread and on all cores, Python
threads (each calling convert_file, or convert_files on its share) and
processes over all cores, against one thread; tracmeld-batch on all cores;
and mido's merge and save of the same files against the module; also threads
on larger files; and in memory, tracmeld.convert_many on one thread and on 8
against 8 Python threads calling tracmeld.convert (the files read before the
clock starts). Run by bench/python.sh after the build.

Every run is a process of its own, spawned directly, its output folder
emptied first; the runs are repeated in rounds, each running every command
once in rotating order. tracmeld-batch (which also walks the tree) and the C
loop are timed from spawn to exit, a Python run
by its own clock around its loop (the interpreter's start and the imports,
about 0.1 s, left out). Times are medians over the rounds; a ratio is the
median of the ratios within a round. Peak resident memory is what GNU time
reports (for the process pool, the parent's).
"""

import argparse
import hashlib
import importlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

MB = 1000 * 1000


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--batch", type=Path, required=True, help="the built tracmeld-batch")
    parser.add_argument("--library-loop", type=Path, required=True, help="the built library_loop")
    parser.add_argument("--corpus", type=Path, required=True, help="folder of small .mid files")
    parser.add_argument("--large-corpus", type=Path, required=True,
                        help="folder of larger .mid files, for threads alone")
    parser.add_argument("--scratch", type=Path, required=True, help="folder for the outputs")
    parser.add_argument("--out", type=Path, required=True, help="folder for the results")
    parser.add_argument("--repeats", type=int, default=5, help="rounds")
    parser.add_argument("--threads", type=int, default=os.cpu_count(),
                        help="threads, or processes, of the pools")
    parser.add_argument("--mido-every", type=int, default=20,
                        help="mido and its comparison run on every n-th file (1: all)")
    parser.add_argument("--mido-repeats", type=int, default=3, help="rounds that run mido")
    parser.add_argument("--only", default="",
                        help="comma-separated names of the runs to time (default: all)")
    return parser.parse_args()


def mido_convert_file(source, target):
    """mido's way to a format 0 file: merge_tracks, then save."""
    import mido
    midi = mido.MidiFile(source)
    merged = mido.MidiFile(type=0, ticks_per_beat=midi.ticks_per_beat)
    merged.tracks.append(mido.merge_tracks(midi.tracks))
    merged.save(target)


def convert_share(job):
    """Converts every n-th file from the first-th on: (kind, sources, targets, first, n)."""
    kind, sources, targets, first, step = job
    if kind == "shares":
        import tracmeld
        results = tracmeld.convert_files(zip(sources[first::step], targets[first::step]),
                                         threads=1)
        if not all(isinstance(result, tracmeld.Report) for result in results):
            sys.exit("a file was not converted")
        return
    if kind == "mido":
        convert_file = mido_convert_file
    else:
        import tracmeld
        convert_file = tracmeld.convert_file
    for source, target in zip(sources[first::step], targets[first::step]):
        convert_file(source, target)


def convert_in_memory(datas):
    """The outputs kept, as convert_many keeps them."""
    import tracmeld
    return [tracmeld.convert(data) for data in datas]


# A timed run, in a process of its own: python_bench.py run KIND LIST [WORKERS],
# KIND one of one (a convert_file loop), files (one convert_files call on
# WORKERS threads), threads (a convert_file loop on each of WORKERS Python
# threads), shares (convert_files on one thread, on each of WORKERS Python
# threads), processes, mido; in memory, many (one convert_many call on WORKERS
# threads) and memory_threads (a convert loop on each of WORKERS Python
# threads), the files read first. It prints the seconds its loop took, the
# interpreter's start and imports left out.
def run_files(kind, sources, targets, workers):
    tracmeld = importlib.import_module("mido" if kind == "mido" else "tracmeld")
    jobs = [(kind, sources, targets, first, workers) for first in range(workers)]
    datas = []
    kept = []  # the outputs in memory, let go of once the clock has stopped
    if kind in ("many", "memory_threads"):
        for source in sources:
            with open(source, "rb") as song:
                datas.append(song.read())
    start = time.perf_counter()
    if kind == "many":
        kept = tracmeld.convert_many(datas, threads=workers)
        if not all(result.__class__ is bytes for result in kept):
            sys.exit("a file was not converted")
    elif kind == "memory_threads":
        from concurrent.futures import ThreadPoolExecutor
        with ThreadPoolExecutor(max_workers=workers) as pool:
            kept.extend(pool.map(convert_in_memory,
                                 [datas[first::workers] for first in range(workers)]))
    elif kind == "files":
        results = tracmeld.convert_files(zip(sources, targets), threads=workers)
        if not all(isinstance(result, tracmeld.Report) for result in results):
            sys.exit("a file was not converted")
    elif kind in ("one", "mido"):
        convert_share(jobs[0])
    else:
        # One share of the files per worker: a task per file would spend more
        # in handing results to the main thread than in converting them.
        from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor
        pool_type = ProcessPoolExecutor if kind == "processes" else ThreadPoolExecutor
        with pool_type(max_workers=workers) as pool:
            list(pool.map(convert_share, jobs))
    print(time.perf_counter() - start)


def run_timed(command, out, folders):
    """(seconds, peak resident bytes): the loop's own time for the Python
    runs, spawn to exit for the C loop; the peak as GNU time reports it."""
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    for folder in folders:
        (out / folder).mkdir()
    peak_file = out.parent / "peak.txt"
    start = time.monotonic()
    run = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(peak_file), *map(str, command)],
                         stdout=subprocess.PIPE, text=True, check=False)
    elapsed = time.monotonic() - start
    if run.returncode != 0:
        sys.exit(f"failed: {' '.join(map(str, command))}")
    peak = int(peak_file.read_text(encoding="utf-8").split()[-1]) * 1024
    return (float(run.stdout) if run.stdout else elapsed), peak


def digest(out, folders):
    hashed = hashlib.sha256()
    for folder in folders or [""]:
        for path in sorted((out / folder).glob("*.mid")):
            hashed.update(path.name.encode() + b"\0" + path.read_bytes())
    return hashed.hexdigest()


def commit():
    """The commit measured, with -dirty when the tree has changes."""
    run = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "describe",
                          "--always", "--dirty"], capture_output=True, text=True, check=False)
    return run.stdout.strip() or "unknown"


def write_list(path, sources, out, folders):
    """Lines of a source and its target; targets spread over the folders."""
    with open(path, "w", encoding="utf-8") as listing:
        for index, source in enumerate(sources):
            folder = folders[index % len(folders)] if folders else ""
            listing.write(f"{source}\n{os.path.join(out, folder, os.path.basename(source))}\n")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "run":
        kind, listing = sys.argv[2:4]
        with open(listing, encoding="utf-8") as names:
            lines = names.read().splitlines()
        run_files(kind, lines[0::2], lines[1::2], int(sys.argv[4]) if len(sys.argv) > 4 else 1)
        return
    arguments = parse_arguments()
    sources = sorted(str(path) for path in arguments.corpus.glob("*.mid"))
    large = sorted(str(path) for path in arguments.large_corpus.glob("*.mid"))
    subset = sources[:: arguments.mido_every]
    arguments.scratch.mkdir(parents=True, exist_ok=True)
    arguments.out.mkdir(parents=True, exist_ok=True)
    out = arguments.scratch / "out"
    spread = [f"{folder:x}" for folder in range(16)]  # as the Lakh MIDI Dataset is laid out
    # The corpus again in 16 folders, as hard links, for runs that take a tree.
    spread_tree = arguments.scratch / "spread-tree"
    shutil.rmtree(spread_tree, ignore_errors=True)
    spread_sources = []
    for index, source in enumerate(sources):
        linked = spread_tree / spread[index % len(spread)] / os.path.basename(source)
        linked.parent.mkdir(parents=True, exist_ok=True)
        os.link(source, linked)
        spread_sources.append(str(linked))
    lists = {name: arguments.scratch / f"{name}.txt" for name in ("flat", "spread", "large",
                                                                  "subset")}
    write_list(lists["flat"], sources, out, [])
    write_list(lists["spread"], spread_sources, out, spread)
    write_list(lists["large"], large, out, [])
    write_list(lists["subset"], subset, out, [])
    me = [sys.executable, os.path.abspath(__file__), "run"]
    workers = str(arguments.threads)
    # name: (command, output folders, files, rounds it runs in or None for all)
    batch = [str(arguments.batch), "-q"]
    commands = {
        "batch_j1": ([*batch, "-j", "1", spread_tree, out], spread, sources, None),
        "batch_all_cores": ([*batch, "-j", workers, spread_tree, out], spread, sources, None),
        "library_loop": ([str(arguments.library_loop), lists["spread"]], spread, sources, None),
        "python_one_thread": ([*me, "one", lists["spread"]], spread, sources, None),
        "python_files_1": ([*me, "files", lists["spread"], "1"], spread, sources, None),
        "python_files_all_cores": ([*me, "files", lists["spread"], workers], spread, sources,
                                   None),
        "python_threads": ([*me, "threads", lists["spread"], workers], spread, sources, None),
        "python_shares": ([*me, "shares", lists["spread"], workers], spread, sources, None),
        "python_processes": ([*me, "processes", lists["spread"], workers], spread, sources, None),
        "batch_j1_flat": ([*batch, "-j", "1", arguments.corpus, out], [], sources, None),
        "library_loop_flat": ([str(arguments.library_loop), lists["flat"]], [], sources, None),
        "python_one_thread_flat": ([*me, "one", lists["flat"]], [], sources, None),
        "python_threads_flat": ([*me, "threads", lists["flat"], workers], [], sources, None),
        "python_one_thread_large": ([*me, "one", lists["large"]], [], large, None),
        "python_threads_large": ([*me, "threads", lists["large"], workers], [], large, None),
        "python_files_large": ([*me, "files", lists["large"], workers], [], large, None),
        # In memory: nothing is written, the output folders stay empty.
        "python_many_1": ([*me, "many", lists["spread"], "1"], [], sources, None),
        "python_many_8": ([*me, "many", lists["spread"], "8"], [], sources, None),
        "python_memory_threads_1": ([*me, "memory_threads", lists["spread"], "1"], [], sources,
                                    None),
        "python_memory_threads_8": ([*me, "memory_threads", lists["spread"], "8"], [], sources,
                                    None),
        "python_subset": ([*me, "one", lists["subset"]], [], subset, arguments.mido_repeats),
        "mido_subset": ([*me, "mido", lists["subset"]], [], subset, arguments.mido_repeats),
    }
    same_bytes = [["batch_j1", "batch_all_cores", "library_loop", "python_one_thread",
                   "python_files_1", "python_files_all_cores", "python_threads", "python_shares",
                   "python_processes"],
                  ["batch_j1_flat", "library_loop_flat", "python_one_thread_flat",
                   "python_threads_flat"],
                  ["python_one_thread_large", "python_threads_large", "python_files_large"]]
    only = [name for name in arguments.only.split(",") if name]
    unknown = [name for name in only if name not in commands]
    if unknown:
        sys.exit(f"no such run: {', '.join(unknown)}")
    names = [name for name in commands if not only or name in only]
    load_before = os.getloadavg()
    measured = commit()  # before the rounds, which take minutes
    times = {name: [] for name in names}
    memory = {name: [] for name in names}
    digests = {}
    for round_number in range(arguments.repeats):
        shift = round_number % len(names)
        for name in names[shift:] + names[:shift]:
            command, folders, _, rounds = commands[name]
            if rounds is not None and round_number >= rounds:
                continue
            elapsed, peak = run_timed(command, out, folders)
            times[name].append(elapsed)
            memory[name].append(peak)
            if name != "mido_subset":
                digests.setdefault(name, digest(out, folders))
        print(f"  round {round_number + 1}: " + ", ".join(
            f"{name} {times[name][-1]:.3f} s" for name in names if times[name]), flush=True)
    for group in same_bytes:
        group = [name for name in group if name in digests]
        if len({digests[name] for name in group}) > 1:
            sys.exit(f"different bytes from {', '.join(group)}")

    def median(name):
        return statistics.median(times[name])

    def ratio(slow, fast):
        if not times.get(slow) or not times.get(fast):
            return None
        return statistics.median(s / f for s, f in zip(times[slow], times[fast]))

    def size(files):
        return sum(os.path.getsize(source) for source in files)

    results = {
        "files": len(sources), "input_bytes": size(sources), "large_files": len(large),
        "large_bytes": size(large), "mido_files": len(subset), "mido_bytes": size(subset),
        "workers": arguments.threads, "cpus": os.cpu_count(),
        "commit": measured, "load_average_before": load_before,
        "load_average_after": os.getloadavg(), "repeats": arguments.repeats,
        "seconds": {name: median(name) for name in names if times[name]},
        "peak_rss_bytes": {name: max(memory[name]) for name in names if memory[name]},
        "ratios": {
            "python_one_thread / batch_j1": ratio("python_one_thread", "batch_j1"),
            "python_one_thread / library_loop": ratio("python_one_thread", "library_loop"),
            "python_one_thread / python_files_1": ratio("python_one_thread", "python_files_1"),
            "python_one_thread / python_files_all_cores": ratio("python_one_thread",
                                                                "python_files_all_cores"),
            "python_one_thread / python_threads": ratio("python_one_thread", "python_threads"),
            "python_one_thread / python_shares": ratio("python_one_thread", "python_shares"),
            "batch_j1 / batch_all_cores": ratio("batch_j1", "batch_all_cores"),
            "python_one_thread / python_processes": ratio("python_one_thread",
                                                          "python_processes"),
            "python_one_thread_flat / batch_j1_flat": ratio("python_one_thread_flat",
                                                            "batch_j1_flat"),
            "python_one_thread_flat / python_threads_flat": ratio("python_one_thread_flat",
                                                                  "python_threads_flat"),
            "python_one_thread_large / python_threads_large": ratio("python_one_thread_large",
                                                                    "python_threads_large"),
            "python_one_thread_large / python_files_large": ratio("python_one_thread_large",
                                                                  "python_files_large"),
            "python_files_all_cores / batch_all_cores": ratio("python_files_all_cores",
                                                              "batch_all_cores"),
            "mido_subset / python_subset": ratio("mido_subset", "python_subset"),
            "python_many_1 / python_many_8": ratio("python_many_1", "python_many_8"),
            "python_memory_threads_1 / python_memory_threads_8": ratio(
                "python_memory_threads_1", "python_memory_threads_8"),
            "python_memory_threads_1 / python_many_8": ratio("python_memory_threads_1",
                                                             "python_many_8"),
        },
    }
    (arguments.out / "python.json").write_text(json.dumps(results, indent=2) + "\n",
                                               encoding="utf-8")
    print(f"\n{len(sources)} files of {size(sources) / MB:.1f} MB, their outputs in 16 folders "
          f"or in one (flat); {len(large)} large files of {size(large) / MB:.1f} MB; mido on "
          f"every {arguments.mido_every}th small file: {len(subset)} files, "
          f"{size(subset) / MB:.1f} MB; {workers} threads or processes")
    print(f"commit {results['commit']}, {os.cpu_count()} cores, load average "
          f"{' '.join(f'{x:.2f}' for x in load_before)} before, "
          f"{' '.join(f'{x:.2f}' for x in results['load_average_after'])} after")
    print(f"{'run':<24} {'seconds':>8} {'MB/s':>8} {'peak RSS MiB':>13}")
    for name in names:
        if not times[name]:
            continue
        files = commands[name][2]
        print(f"{name:<24} {median(name):8.3f} {size(files) / MB / median(name):8.2f} "
              f"{max(memory[name]) / 2**20:13.1f}")
    goals = {
        "python_one_thread / batch_j1": ("<=", 1.5),
        "python_one_thread / python_files_all_cores": (">=", 4.0),
        "mido_subset / python_subset": (">=", 300.0),
        "python_many_1 / python_many_8": (">=", 4.0),
    }
    print()
    for label, value in results["ratios"].items():
        if value is None:
            continue
        line = f"{label:<48} {value:8.2f}"
        if label in goals:
            relation, goal = goals[label]
            met = value <= goal if relation == "<=" else value >= goal
            line += f"  (target {relation} {goal:g}: {'met' if met else 'NOT MET'})"
        print(line)


if __name__ == "__main__":
    main()
