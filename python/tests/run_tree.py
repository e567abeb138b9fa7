# SPDX-License-Identifier: MIT
"""Runs tracmeld.convert_tree in a process of its own, so that a test can run
it as another user or under a file size limit, and prints its results as
JSON: {"results": [[path, outcome, reason, input_bytes, output_bytes,
bytes_after_tracks or None], ...]} or {"error": [type name, str]}.

Usage: run_tree.py SRC DST [KEYWORDS AS JSON]
"""

import json
import os
import sys

import tracmeld


def main(argv):
    src, dst = os.fsencode(argv[1]), os.fsencode(argv[2])
    keywords = json.loads(argv[3]) if len(argv) > 3 else {}
    try:
        results = tracmeld.convert_tree(src, dst, **keywords)
    except (OSError, ValueError) as error:
        print(json.dumps({"error": [type(error).__name__, str(error)]}))
        return
    print(json.dumps({"results": [
        [os.fsdecode(r.path), r.outcome, r.reason, r.input_bytes, r.output_bytes,
         None if r.report is None else r.report.bytes_after_tracks] for r in results]}))


if __name__ == "__main__":
    main(sys.argv)
