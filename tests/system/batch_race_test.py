# SPDX-License-Identifier: MIT
"""tracmeld-batch against races: a folder of SRC swapped for a link to a
folder outside again and again while the run goes on (by an unprivileged
user when the test runs as root), in place and into a DST; and runs in place
killed with SIGKILL at random moments. Nothing outside SRC and DST may be
read, written, made or chowned; every file in SRC is its original or its
conversion; no temporary file is left once a run has finished.

Usage: batch_race_test.py TRACMELD_BATCH TRACMELD
"""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import batchlib  # noqa: E402
from batchlib import Checks, read_file  # noqa: E402

NAMES = ["%03d.mid" % index for index in range(120)]
SWAP_ROUNDS = 4
KILL_ROUNDS = 100

# Swaps two names with renameat2(RENAME_EXCHANGE) until standard input closes.
SWAPPER = r"""
import ctypes, os, sys, threading
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
first, second = os.fsencode(sys.argv[1]), os.fsencode(sys.argv[2])
done = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
print("swapping", flush=True)
swaps = 0
while not done.is_set():
    if libc.renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE) == 0:
        swaps += 1
print(swaps, flush=True)
"""


def songs(seed):
    return {name: batchlib.long_song(seed + index, 30) for index, name in enumerate(NAMES)}


def conversions(tracmeld, originals, work):
    return {name: batchlib.convert_alone(tracmeld, path, [], work)[1]
            for name, path in originals.items()}


def swap_round(checks, batch, tracmeld, work, in_place):
    source = os.path.join(work, "src")
    target = source if in_place else os.path.join(work, "dst")
    outside = os.path.join(work, "outside")
    batchlib.write_tree(os.path.join(source, "sub"), songs(1))
    batchlib.write_tree(outside, songs(500))  # the same names, other songs
    os.symlink(outside, os.path.join(source, "decoy"))
    originals_folder = os.path.join(work, "originals")
    shutil.copytree(os.path.join(source, "sub"), originals_folder)
    expected = conversions(tracmeld, {name: os.path.join(originals_folder, name)
                                      for name in NAMES}, work)
    swapper = [sys.executable, "-c", SWAPPER, os.path.join(source, "sub"),
               os.path.join(source, "decoy")]
    if os.geteuid() == 0:
        # The swapper may only change what it owns: SRC, and DST's folder.
        for root, folders, files in os.walk(work):
            for name in [root] + [os.path.join(root, f) for f in folders + files]:
                if not name.startswith(outside):
                    os.lchown(name, batchlib.NOBODY, batchlib.NOBODY)
        swapper = batchlib.UNPRIVILEGED + swapper
    before = batchlib.tree_state(outside)
    swapping = subprocess.Popen(swapper, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    swapping.stdout.readline()
    run = subprocess.run([batch, "-q", "-j", "4", source, target], capture_output=True,
                         timeout=300, check=False)
    swapping.stdin.close()
    swaps = int(swapping.stdout.readline() or 0)
    swapping.wait(timeout=60)
    checks.check(swaps > 0, "nothing was swapped")
    checks.check(run.returncode in (0, 1), "status %d: %r" % (run.returncode, run.stderr[-300:]))
    checks.check(batchlib.tree_state(outside) == before, "files outside SRC and DST changed")
    # Where the swapper left sub, its files are SRC's, each as it was or converted.
    sub = os.path.join(source, "sub")
    if os.path.islink(sub):
        sub = os.path.join(source, "decoy")
    for folder in ([sub] if in_place else [sub, os.path.join(target, "sub")]):
        for name in NAMES:
            path = os.path.join(folder, name)
            if os.path.exists(path):
                checks.check(read_file(path) in (expected[name],
                                                  read_file(os.path.join(originals_folder, name))),
                             "%s is neither SRC's file nor its conversion" % path)
    for tree in (source, target, outside):
        left = batchlib.temporaries(tree)
        checks.check(left == [], "temporary files left in %s: %s" % (tree, left))


def kill_rounds(checks, batch, tracmeld, work):
    source = os.path.join(work, "src")
    batchlib.write_tree(source, {"%d/%s" % (index % 4, name): song
                                 for index, (name, song) in enumerate(songs(1).items())})
    originals = {path: read_file(os.path.join(os.fsencode(source), path))
                 for path in batchlib.files_below(source)}
    random.seed(7)
    for _ in range(KILL_ROUNDS):
        process = subprocess.Popen([batch, "-q", "-j", "4", source, source])
        try:
            process.wait(timeout=random.uniform(0.0, 0.03))
        except subprocess.TimeoutExpired:
            process.send_signal(signal.SIGKILL)
            process.wait()
    # A run that ends takes away what the killed ones left.
    final = subprocess.run([batch, "-q", source, source], capture_output=True, timeout=300,
                           check=False)
    checks.check(final.returncode == 0, "final run: %r" % final.stderr[-300:])
    checks.check(batchlib.temporaries(source) == [], "temporary files left: %s"
                 % batchlib.temporaries(source))
    checks.check(sorted(batchlib.files_below(source)) == sorted(originals),
                 "files came or went: %s" % sorted(batchlib.files_below(source)))
    originals_folder = os.path.join(work, "originals")
    batchlib.write_tree(originals_folder, originals)
    for path, data in originals.items():
        alone = batchlib.convert_alone(
            tracmeld, os.path.join(os.fsencode(originals_folder), path), [], work)[1]
        checks.check(read_file(os.path.join(os.fsencode(source), path)) == alone,
                     "%r is not its conversion" % path)


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: batch_race_test.py TRACMELD_BATCH TRACMELD")
    batch, tracmeld = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    checks = Checks()
    for in_place in (True, False):
        for swap in range(SWAP_ROUNDS):
            checks.case = "a folder swapped for a link, %s, round %d" % (
                "in place" if in_place else "into DST", swap + 1)
            work = tempfile.mkdtemp(prefix="tracmeld-batch-race-")
            os.chmod(work, 0o755)
            try:
                swap_round(checks, batch, tracmeld, work, in_place)
            finally:
                shutil.rmtree(work)
    checks.case = "%d runs in place killed at random" % KILL_ROUNDS
    with tempfile.TemporaryDirectory(prefix="tracmeld-batch-race-") as work:
        kill_rounds(checks, batch, tracmeld, work)
    return checks.finish("tracmeld-batch: %d swapped and %d killed runs left nothing outside "
                         "and nothing behind" % (2 * SWAP_ROUNDS, KILL_ROUNDS))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
