# SPDX-License-Identifier: MIT
"""The README as a newcomer follows it: every command of its sh blocks is either
run here, as written, in a scratch home folder (the install under ~/.local, the
tracmeld and tracmeld-batch examples with the installed commands, iconv on the
failure line, the C example of man 3 tracmeld built with the README's cc line),
or named with the test that runs it. A command of neither kind fails the test,
and so does a link in the README or in a document it links to that leads to no
file or to no heading of it.

Usage: readme_test.py SOURCE_DIR BUILD_DIR TRACMELD
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import midigen  # noqa: E402

# Commands run by another test, with its name: what it does with them.
ELSEWHERE = {
    "scripts/build.sh sample": "bare_debian: in a minimal Debian root, as a user and as root",
    "scripts/build.sh test": "bare_debian_test.sh --full by hand, and .ci/run",
    "(cd build && cpack -G DEB)": "debian_packages: cpack -G DEB with the build's configuration",
    "sudo apt-get install ./build/tracmeld_*.deb": "install_and_package: apt-get install of every .deb",
    "collection recipe": "collection_recipe: the recipe on a tree with a broken file",
    "cmake --workflow --preset windows": "windows_build: the zip that windows_wine runs under Wine",
}

FAILURE_LINE = b"!SMF Format type 1->0 " + bytes.fromhex("83 52 83 93 83 6F 81 5B 83 67 8E B8 94 73")


def fail(message):
    print(f"FAILED {message}")
    sys.exit(1)


def sh_commands(readme):
    """Each command line of the README's sh blocks; the collection recipe as one."""
    commands = []
    recipe = False
    for block in re.finditer(r"(<!-- collection-recipe:begin -->\n)?```sh\n(.*?)```", readme, re.S):
        if block.group(1):
            recipe = True
            commands.append("collection recipe")
            continue
        for line in block.group(2).splitlines():
            if line.strip():
                commands.append(line)
    if not recipe:
        fail("the README has no collection recipe")
    return commands


def command_of(line):
    """A command line without its comment."""
    return re.sub(r"\s+#.*$", "", line)


def slug(heading):
    """The anchor a heading gets: lower case, punctuation but hyphens dropped."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def check_links(document, seen):
    """Every relative link of DOCUMENT leads to a file (and heading); the Markdown
    documents it leads to are checked too."""
    if document in seen:
        return
    seen.add(document)
    text = document.read_text(encoding="utf-8")
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        linked = (document.parent / path).resolve() if path else document
        if not linked.exists():
            fail(f"{document}: the link {target} leads to no file")
        if linked.suffix == ".md":
            if anchor:
                headings = re.findall(r"^#+ (.*)$", linked.read_text(encoding="utf-8"), re.M)
                if anchor not in {slug(heading) for heading in headings}:
                    fail(f"{document}: the link {target} leads to no heading of {linked.name}")
            check_links(linked, seen)


def run(command, cwd, env, expect_status=0, stdin=None):
    result = subprocess.run(["sh", "-c", command], cwd=cwd, env=env, capture_output=True,
                            input=stdin)
    if result.returncode != expect_status:
        fail(f"{command}: status {result.returncode}, not {expect_status}: "
             f"{result.stdout.decode(errors='replace')}{result.stderr.decode(errors='replace')}")
    return result.stdout


def man_example(page):
    """The program of the EXAMPLES section, as man shows it."""
    shown = subprocess.run(["man", "-P", "cat", "-l", str(page)], capture_output=True, text=True,
                           env=dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8"), check=True).stdout
    section = shown.split("\nEXAMPLES\n", 1)[1].split("\nSEE ALSO\n", 1)[0]
    program = section[section.index("       #include"):section.index("\n       }\n") + 9]
    return "\n".join(line[7:] for line in program.splitlines()) + "\n"


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: readme_test.py SOURCE_DIR BUILD_DIR TRACMELD")
    source, build, tracmeld = Path(argv[1]), Path(argv[2]), argv[3]
    readme = source / "README.md"
    check_links(readme.resolve(), set())

    work = Path(tempfile.mkdtemp(prefix="tracmeld-readme-"))
    try:
        home = work / "home"
        home.mkdir()
        # The README's build folders, as the quick start leaves them.
        (work / "build-sample").symlink_to(build.resolve())
        (work / "build").symlink_to(build.resolve())
        env = dict(os.environ, HOME=str(home), LC_ALL="C.UTF-8")
        env["PATH"] = f"{home}/.local/bin:{env['PATH']}"
        songs = work / "songs"
        (songs / "rock").mkdir(parents=True)
        (songs / "rock" / "a.mid").write_bytes(midigen.small_song(1, track_count=4))
        (songs / "b.mid").write_bytes(midigen.small_song(2))
        (work / "song.mid").write_bytes(midigen.small_song(3, track_count=5))
        (work / "broken.mid").write_bytes(b"RIFF\x00\x00\x00\x04RMID not a song")
        (work / "prog.c").write_text(man_example(build / "doc" / "tracmeld.3"), encoding="utf-8")

        def expected(flags, song):
            out = work / "expected.mid"
            subprocess.run([tracmeld, *flags, str(song), str(out)], capture_output=True, check=True)
            return out.read_bytes()

        original = (work / "song.mid").read_bytes()
        expected_plain = expected([], work / "song.mid")
        expected_ro = expected(["-ro"], work / "song.mid")
        expected_r = expected(["-r"], work / "song.mid")

        def run_install(command):
            run(command, work, env)
            for path in [".local/bin/tracmeld", ".local/bin/tracmeld-batch",
                         ".local/share/man/man1/tracmeld.1.gz", ".local/share/man/man3/tracmeld.3.gz",
                         ".local/share/doc/tracmeld/README.md", ".local/include/tracmeld/tracmeld.h"]:
                if not (home / path).exists():
                    fail(f"{command}: no ~/{path}")

        def run_tracmeld(command):
            (work / "song.mid").write_bytes(original)
            run(command, work, env)
            if "-ro " in command:
                got, want = work / "song-format0.mid", expected_ro
            elif "song.mid song.mid" in command:
                got, want = work / "song.mid", expected_r
            else:
                got, want = work / "song-format0.mid", expected_plain
            if got.read_bytes() != want:
                fail(f"{command}: {got.name} is not what the built tracmeld writes")

        def run_iconv(command):
            shown = run(command, work, env, expect_status=0)
            want = FAILURE_LINE.decode("shift_jis").encode()
            if want not in shown:
                fail(f"{command}: no failure line in Japanese: {shown!r}")

        def run_batch(command):
            words = command.split()
            target = work / words[-1]
            run(command, work, env)
            flags = [word for word in words[1:-2] if word.startswith("-r")]
            for song in ["rock/a.mid", "b.mid"]:
                if "-u" in words:
                    continue  # after the others: nothing newer to convert
                if (target / song).read_bytes() != expected(flags, songs / song):
                    fail(f"{command}: {song} is not what tracmeld {' '.join(flags)} writes")

        def run_in_place(command):
            inputs = {song: (songs / song).read_bytes() for song in ["rock/a.mid", "b.mid"]}
            run(command, work, env)
            for song, data in inputs.items():
                (work / "expected-input.mid").write_bytes(data)
                if (songs / song).read_bytes() != expected([], work / "expected-input.mid"):
                    fail(f"{command}: {song} is not what tracmeld writes in place")

        def run_cc(command):
            arch = subprocess.run(["gcc", "-print-multiarch"], capture_output=True,
                                  text=True).stdout.strip()
            libdir = home / ".local" / "lib" / arch if arch else home / ".local" / "lib"
            cc_env = dict(env, PKG_CONFIG_PATH=str(libdir / "pkgconfig"))
            run(command, work, cc_env)
            (work / "song.mid").write_bytes(original)
            run_env = dict(env, LD_LIBRARY_PATH=str(libdir))
            shown = run("./a.out song.mid prog-format0.mid", work, run_env)
            if (work / "prog-format0.mid").read_bytes() != expected_r:
                fail("the example of man 3 tracmeld does not write what tracmeld -r writes")
            if not shown.startswith(b"prog-format0.mid: merged, "):
                fail(f"the example of man 3 tracmeld prints {shown!r}")
            run("./a.out broken.mid x.mid", work, run_env, expect_status=1)

        here = [
            ("cmake --install build-sample --prefix ~/.local", run_install),
            ("tracmeld song.mid song-format0.mid", run_tracmeld),
            ("tracmeld -ro song.mid song-format0.mid", run_tracmeld),
            ("tracmeld -r song.mid song.mid", run_tracmeld),
            ("tracmeld broken.mid out.mid | iconv -f SHIFT_JIS", run_iconv),
            ("tracmeld-batch songs songs-format0", run_batch),
            ("tracmeld-batch -ro songs songs-format0", run_batch),
            ("tracmeld-batch -u songs songs-format0", run_batch),
            ("tracmeld-batch songs songs", run_in_place),
            ("cc -std=c99 prog.c $(pkg-config --cflags --libs tracmeld)", run_cc),
        ]
        commands = [command_of(line) for line in sh_commands(readme.read_text(encoding="utf-8"))]
        known = {command for command, _ in here} | set(ELSEWHERE)
        for command in commands:
            if command not in known:
                fail(f"the README's command {command!r} is run by no test: run it here, "
                     "or name the test that runs it in ELSEWHERE")
        for command in known:
            if command not in commands:
                fail(f"{command!r} is no longer in the README: drop it here")
        # In the README's order, but the install first: the examples use what it installs.
        order = sorted(here, key=lambda item: (not item[0].startswith("cmake --install"),
                                               commands.index(item[0])))
        for command, check in order:
            check(command)
            print(f"ran: {command}")
        for command, how in ELSEWHERE.items():
            print(f"run by {how}: {command}")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main(sys.argv)
