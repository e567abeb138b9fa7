#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Converts every .mid file below SRC into a mirrored tree of format 0 files
below DST on a Dask cluster: a local cluster of worker processes, or the
cluster whose scheduler --scheduler names.

    dask_convert.py [--scheduler ADDRESS] [--workers N] [-r] [-o] SRC DST

Each file that is not converted is named on standard error with the reason;
the others go on. Exit status: 0 when every file was converted, 1 when some
were not, 2 when nothing could start. On a real cluster, SRC and DST must be
the same paths on every worker machine (a shared file system), and every
worker needs the tracmeld module.
"""

import argparse
import contextlib
import os
import sys

import dask.bag
import distributed

import tracmeld


# recipe:begin
def convert_one(pair, options):
    """Runs on a worker: converts one file, returns (source, None) or
    (source, why it was not converted)."""
    source, target = pair
    try:
        os.makedirs(os.path.dirname(target), exist_ok=True)
        tracmeld.convert_file(source, target, **options)
        return source, None
    except (tracmeld.Error, OSError) as error:
        return source, str(error)


def convert_collection(pairs, client, options):
    """Converts the (source, target) pairs on the client's cluster and returns
    the failures as {source: reason}."""
    bag = dask.bag.from_sequence(pairs, partition_size=64)
    results = client.compute(bag.map(convert_one, options)).result()
    return {source: reason for source, reason in results if reason is not None}
# recipe:end


def collection(src, dst):
    """(source, target) for every .mid file below src, in name order."""
    pairs = []
    for folder, folders, names in os.walk(src):
        folders.sort()
        for name in sorted(names):
            if name.lower().endswith(".mid"):
                source = os.path.join(folder, name)
                pairs.append((source, os.path.join(dst, os.path.relpath(source, src))))
    return pairs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("src")
    parser.add_argument("dst")
    parser.add_argument("--scheduler", help="address of a running scheduler, e.g. "
                        "tcp://10.0.0.5:8786 (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("-r", dest="running_status", action="store_true",
                        help="use running status")
    parser.add_argument("-o", dest="note_off_as_on", action="store_true",
                        help="write Note Off as Note On with velocity 0")
    args = parser.parse_args()
    options = {"running_status": args.running_status, "note_off_as_on": args.note_off_as_on}
    if not os.path.isdir(args.src):
        print(f"dask_convert: {args.src} is not a folder", file=sys.stderr)
        return 2
    pairs = collection(args.src, args.dst)

    with contextlib.ExitStack() as stack:
        if args.scheduler:
            client = stack.enter_context(distributed.Client(args.scheduler))
        else:
            cluster = stack.enter_context(distributed.LocalCluster(
                n_workers=args.workers, threads_per_worker=1, processes=True,
                dashboard_address=None))
            client = stack.enter_context(distributed.Client(cluster))
        failures = convert_collection(pairs, client, options)
    for source in sorted(failures):
        print(f"dask_convert: not converted: {failures[source]}", file=sys.stderr)
    print(f"{len(pairs) - len(failures)} of {len(pairs)} files converted")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
