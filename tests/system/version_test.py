# SPDX-License-Identifier: MIT
"""Every artefact reports the project's version.

Usage: version_test.py VERSION --check NAME COMMAND... [--check NAME COMMAND...]...

Each COMMAND (often version_of.py) prints one line per artefact it looks at:
the version that artefact carries, a space, what the artefact is. Every line
must begin with VERSION, and every command must print at least one line.
"""

import subprocess
import sys


def checks(arguments):
    """(name, command) pairs from --check NAME COMMAND... groups."""
    result = []
    for argument in arguments:
        if argument == "--check":
            result.append([])
        elif not result:
            sys.exit(__doc__)
        else:
            result[-1].append(argument)
    if any(len(group) < 2 for group in result):
        sys.exit(__doc__)
    return [(group[0], group[1:]) for group in result]


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    version = argv[1]
    failures = []
    for name, command in checks(argv[2:]):
        try:
            result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True)
        except OSError as error:
            failures.append("%s: %s" % (name, error))
            continue
        lines = [line for line in result.stdout.splitlines() if line.strip()]
        if result.returncode != 0:
            failures.append("%s: status %d: %s" % (name, result.returncode, result.stderr.strip()))
            continue
        if not lines:
            failures.append("%s: no version reported" % name)
        for line in lines:
            reported, _, what = line.partition(" ")
            if reported == version:
                print("%s: %s" % (name, line))
            else:
                failures.append("%s: %s says %s, not %s" % (name, what, reported, version))
    for failure in failures:
        print("FAILED " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
