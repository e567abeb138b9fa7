# SPDX-License-Identifier: MIT
"""The manual page formats without a warning and says what the tool says:
its usage text, its messages and its exit statuses.

Usage: manpage_test.py PAGE TRACMELD
"""

import os
import shutil
import subprocess
import sys
import tempfile

FAILURE_TEXT = b"!SMF Format type 1->0 "
FAILURE_SHIFT_JIS = bytes.fromhex("83 52 83 93 83 6F 81 5B 83 67 8E B8 94 73")

# Messages that the tool prints and the page has to explain, as the page
# shows them on a terminal.
MESSAGES = [
    "Tracmeld V1.1",
    "Error",
    "!This File is Format Type 0 Already",
    "Processing... ",
    "Done          ",
    "Save Error",
    "Write Error",
    "!SMF Format type 1->0 ",
    "83 52 83 93 83 6F 81 5B 83 67 8E B8 94 73",
    "iconv -f SHIFT_JIS",
    # The collection recipe enters SRC in a subshell, as the README's does, so
    # that pasting it leaves the shell where it was.
    '(cd "$src" && find . -type f',
    'sh "$dst")',
]

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "DIAGNOSTICS",
            "EXAMPLES", "NOTES"]


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def formatted(page):
    """The page as plain UTF-8 text, wide enough that no line of the usage
    text is broken; every warning fails."""
    result = run(["groff", "-man", "-Tutf8", "-ww", "-P-cbou", "-rLL=160n", page])
    if result.returncode != 0 or result.stderr:
        sys.exit("groff: status %d\n%s" % (result.returncode, result.stderr.decode()))
    return result.stdout.decode("utf-8")


def check_man_command(page, failures):
    """man -l, as a user would read the page from the build tree."""
    if shutil.which("man") is None:
        print("man is not installed; checked with groff alone")
        return
    env = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0", LANG="C.UTF-8")
    result = run(["man", "--warnings", "-l", page], env=env)
    if result.returncode != 0 or result.stderr or b"TRACMELD(1)" not in result.stdout:
        failures.append("man -l: status %d, %r" % (result.returncode, result.stderr))


def tool_output(tracmeld, arguments, cwd):
    result = subprocess.run([tracmeld] + arguments, stdout=subprocess.PIPE, cwd=cwd)
    return result.returncode, result.stdout


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: manpage_test.py PAGE TRACMELD")
    page, tracmeld = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    failures = []
    text = formatted(page)
    lines = [line.strip() for line in text.splitlines()]
    check_man_command(page, failures)

    for section in SECTIONS:
        if section not in lines:
            failures.append("no section %s" % section)
    for message in MESSAGES:
        if message not in text:
            failures.append("the page does not mention %r" % message)

    with tempfile.TemporaryDirectory(prefix="tracmeld-manpage-") as work:
        status, usage = tool_output(tracmeld, [], work)
        if status != 0:
            failures.append("usage: status %d, the page says 0" % status)
        for banner_line in usage.decode("ascii").split("\r\n")[0].split("\n"):
            if banner_line not in lines:
                failures.append("the banner line %r is not in the page" % banner_line)
        # The usage text must stand in the page line for line, with its own
        # indentation.
        usage_lines = usage.decode("ascii").split("\n")[-4:-1]
        page_lines = text.splitlines()
        for index, line in enumerate(page_lines):
            if line.endswith(usage_lines[0]):
                indent = len(line) - len(usage_lines[0])
                shown = [row[indent:] for row in page_lines[index:index + 3]]
                if shown != usage_lines:
                    failures.append("usage text in the page %r, the tool prints %r"
                                    % (shown, usage_lines))
                break
        else:
            failures.append("the usage line %r is not in the page" % usage_lines[0])

        status, output = tool_output(tracmeld, ["missing.mid", "out.mid"], work)
        if status != 1:
            failures.append("failed conversion: status %d, the page says 1" % status)
        if not output.endswith(b"\n\n" + FAILURE_TEXT + FAILURE_SHIFT_JIS + b"\n"):
            failures.append("the failure line the tool prints: %r" % output[-40:])
        japanese = FAILURE_SHIFT_JIS.decode("shift_jis")
        if japanese not in text:
            failures.append("the page does not show the failure text %s" % japanese)

    for failure in failures:
        print("FAILED " + failure)
    if not failures:
        print("manual page: formatted without warnings and agrees with the tool")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
