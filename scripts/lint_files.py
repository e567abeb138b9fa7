#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What cppcheck and clang-tidy check (.ci/run), found by rule from the sources git
tracks, so that a new source folder is checked without anyone adding it to a list.

  lint_files.py folders
      every top-level folder holding a C or C++ file: cppcheck's arguments
  lint_files.py tidy BUILD BENCH_BUILD [OTHER_BUILD...]
      each C or C++ source with the compilation database that clang-tidy reads it
      from: "BUILD FILE", "BENCH_BUILD FILE" (or another build's, such as the Windows
      build's for the Windows halves), or "alone FILE" for a source that no CMake
      build of this machine compiles (js/src/ and convert/windows_none.cpp, which
      emscripten compiles; the C program
      that tests/api/consumer_test.sh compiles against the installed library), checked
      with the standard and include folders alone.
      A source in none of them is named on standard error, and the status is 1.
"""
import json
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SUFFIXES = (".cpp", ".hpp", ".c", ".h")
# Compiled outside the CMake builds whose databases are read: by emscripten, or by a test.
ALONE = ("js/src/", "convert/windows_none.cpp", "tests/api/consumer.c")


def tracked_sources():
    names = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z"], check=True,
                           capture_output=True).stdout.decode().split("\0")
    return sorted(name for name in names if name.endswith(SUFFIXES))


def folders(sources):
    return sorted({name.split("/")[0] for name in sources if "/" in name})


def compiled(build):
    database = Path(build) / "compile_commands.json"
    if not database.is_file():
        return set()
    entries = json.loads(database.read_text(encoding="utf-8"))
    return {str(Path(entry["directory"], entry["file"]).resolve()) for entry in entries}


def tidy(sources, builds):
    """(database, file) for each source file that is compiled, and the ones that no
    build compiles."""
    groups = [(build, compiled(build)) for build in builds]
    checked, unchecked = [], []
    for name in sources:
        if not name.endswith((".cpp", ".c")):
            continue  # headers are checked through the files that include them
        path = str((ROOT / name).resolve())
        database = next((label for label, files in groups if path in files), None)
        if database is None and name.startswith(ALONE):
            database = "alone"
        if database is None:
            unchecked.append(name)
        else:
            checked.append((database, path))
    return checked, unchecked


def main(args):
    sources = tracked_sources()
    if args == ["folders"]:
        print("\n".join(folders(sources)))
        return 0
    if len(args) >= 3 and args[0] == "tidy":
        checked, unchecked = tidy(sources, args[1:])
        for database, path in checked:
            print(database, path)
        for name in unchecked:
            print(f"lint_files.py: {name} is compiled in none of {', '.join(args[1:])}, "
                  "so clang-tidy cannot check it", file=sys.stderr)
        return 1 if unchecked else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
