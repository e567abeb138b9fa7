# SPDX-License-Identifier: MIT
"""man 3 tracmeld: the page formats without a warning, and every function the
public header declares is in its synopsis and described, every reason code in
its errors; a function added to the header without its page fails here.

Usage: library_page_test.py PAGE HEADER
"""

import re
import subprocess
import sys


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: library_page_test.py PAGE HEADER")
    with open(argv[1], encoding="utf-8") as page_file:
        page = page_file.read()
    with open(argv[2], encoding="utf-8") as header_file:
        header = header_file.read()
    failures = []
    checked = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", argv[1]],
                             capture_output=True, text=True)
    if checked.returncode != 0 or checked.stderr:
        failures.append(f"groff: {checked.stderr.strip()}")
    synopsis = page.split(".SH SYNOPSIS", 1)[1].split(".SH DESCRIPTION", 1)[0]
    description = page.split(".SH DESCRIPTION", 1)[1].split(".SH RETURN VALUE", 1)[0]
    errors = page.split(".SH ERRORS", 1)[1].split(".SH EXAMPLES", 1)[0]
    functions = re.findall(r"^TRACMELD_API[^(]*?\b(tracmeld_\w+)\(", header, re.M | re.S)
    if len(functions) < 10:
        failures.append(f"only {len(functions)} functions found in the header")
    for name in functions:
        if not re.search(rf"\b{name}\(", synopsis):
            failures.append(f"{name} is not in the SYNOPSIS")
        if f".BR {name} ()" not in description:
            failures.append(f"{name} is not described (.BR {name} ())")
    for reason in re.findall(r"^\s+(TRACMELD_REASON_\w+) = [1-9]", header, re.M):
        if f".BR {reason} " not in errors:
            failures.append(f"{reason} is not in ERRORS")
    for failure in failures:
        print(f"FAILED {failure}")
    if failures:
        return 1
    print(f"{len(functions)} functions in the synopsis and described")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
