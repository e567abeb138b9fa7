# SPDX-License-Identifier: MIT
"""Runs the README's recipe for converting a whole collection, exactly as
written there, on a small generated tree with one broken file.

Usage: collection_test.py README TRACMELD
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import midigen  # noqa: E402

BEGIN = "<!-- collection-recipe:begin -->"
END = "<!-- collection-recipe:end -->"

BROKEN = "jazz/BROKEN.MID"

# Relative path below songs/ and its bytes. Names cover a nested folder, a
# space, a leading hyphen (which must not become the option argument), an
# upper-case extension and a file of format 0 that takes the copy path.
TREE = {
    "intro.mid": midigen.small_song(1),
    "rock/anthem.mid": midigen.small_song(2, track_count=5),
    "rock/old/format0.mid": midigen.format0_song(3),
    "jazz/late night.mid": midigen.small_song(4),
    "jazz/LOUD.MID": midigen.small_song(6),
    "-r.mid": midigen.small_song(5),
    BROKEN: b"RIFF\x00\x00\x00\x04RMID",
    "notes.txt": b"not a song\n",
}


def recipe(readme_path):
    """The shell code of the fenced block between the recipe markers."""
    with open(readme_path, encoding="utf-8") as readme:
        text = readme.read()
    section = text.split(BEGIN, 1)[1].split(END, 1)[0]
    lines = section.strip().splitlines()
    if not lines[0].startswith("```") or lines[-1] != "```":
        sys.exit("the recipe between the markers is not one fenced block")
    return "\n".join(lines[1:-1]) + "\n"


def make_tree(root):
    for relative, data in TREE.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)


def files_below(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def direct_conversion(tracmeld, source, work):
    """What tracmeld writes for one file run on its own."""
    target = os.path.join(work, "direct.mid")
    subprocess.run([tracmeld, "./" + os.path.basename(source), target],
                   cwd=os.path.dirname(source), stdout=subprocess.DEVNULL, check=True)
    with open(target, "rb") as result:
        return result.read()


def run_recipe(code, work, tool_folder):
    env = dict(os.environ, PATH=tool_folder + os.pathsep + os.environ.get("PATH", ""))
    return subprocess.run(["bash", "-c", code], cwd=work, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def check(condition, message, failures):
    if not condition:
        failures.append(message)


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: collection_test.py README TRACMELD")
    code = recipe(argv[1])
    tracmeld = os.path.abspath(argv[2])
    failures = []
    with tempfile.TemporaryDirectory(prefix="tracmeld-collection-") as work:
        # The recipe calls tracmeld by name, as an installed tool.
        tool_folder = os.path.join(work, "bin")
        os.makedirs(tool_folder)
        os.symlink(tracmeld, os.path.join(tool_folder, "tracmeld"))
        songs = os.path.join(work, "songs")
        make_tree(songs)

        result = run_recipe(code, work, tool_folder)
        check(result.returncode == 123,
              "one broken file: status %d, expected 123" % result.returncode, failures)
        check(result.stdout == b"", "stdout not empty: %r" % result.stdout, failures)
        # tracmeld's own line with the reason, then the recipe's.
        expected_error = ("tracmeld: ./%s: no \"MThd\" header chunk\n"
                          "tracmeld: not converted: ./%s\n" % (BROKEN, BROKEN)).encode()
        check(result.stderr == expected_error,
              "stderr %r, expected %r" % (result.stderr, expected_error), failures)

        mirrored = os.path.join(work, "songs-format0")
        converted = {name for name in TREE if name.lower().endswith(".mid") and name != BROKEN}
        check(files_below(mirrored) == converted,
              "mirrored tree holds %s, expected %s" % (sorted(files_below(mirrored)),
                                                       sorted(converted)), failures)
        for name in sorted(converted & files_below(mirrored)):
            with open(os.path.join(mirrored, name), "rb") as out:
                data = out.read()
            check(data[8:10] == b"\x00\x00", "%s is not of format 0" % name, failures)
            direct = direct_conversion(tracmeld, os.path.join(songs, name), work)
            check(data == direct, "%s differs from converting it alone" % name, failures)
        with open(os.path.join(mirrored, "rock/old/format0.mid"), "rb") as out:
            check(out.read() == TREE["rock/old/format0.mid"],
                  "the format 0 file was not copied byte for byte", failures)

        # Without the broken file a second run over the same tree succeeds
        # and replaces every output.
        os.remove(os.path.join(songs, BROKEN))
        for name in converted:
            with open(os.path.join(mirrored, name), "wb") as out:
                out.write(b"stale")
        again = run_recipe(code, work, tool_folder)
        check(again.returncode == 0 and again.stderr == b"",
              "second run: status %d, stderr %r" % (again.returncode, again.stderr), failures)
        for name in sorted(converted):
            with open(os.path.join(mirrored, name), "rb") as out:
                check(out.read() != b"stale", "%s was not replaced" % name, failures)

    for failure in failures:
        print("FAILED " + failure)
    if not failures:
        print("collection recipe: %d files converted, the broken one reported" % len(converted))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
