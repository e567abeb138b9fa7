# SPDX-License-Identifier: MIT
"""cmake/debian/debian_docs.py turns changelogs in the "Keep a Changelog"
form into Debian changelogs that dpkg-parsechangelog reads back, refuses the
ones that cannot become one, and writes the copyright file from a license.

Usage: debian_docs_test.py DEBIAN_DOCS_PY
"""

import os
import subprocess
import sys
import tempfile

MAINTAINER = "Jane Doe <jane@example.org>"
HEAD = "# Changelog\n\nAll notable changes.\n\n"

# (name, CHANGELOG.md after HEAD, project version, Debian changelog or the
# start of the error message)
CASES = [
    ("two releases of one day, newest first, a minute apart",
     "## [1.2.0] - 2026-12-20\n\n### Added\n\n- The `-x` option, see [the page](x.html).\n"
     "\n### Fixed\n- A **long** entry that goes on and on, so that it has to be wrapped onto"
     "\n  a second line, its continuation\n  indented.\n\n"
     "## [1.1.0] - 2026-12-20\n\n### Added\n- The tool.\n\n[1.2.0]: https://example.org/1.2.0\n",
     "1.2.0",
     "tracmeld (1.2.0) unstable; urgency=medium\n\n"
     "  * Added:\n    - The -x option, see the page.\n"
     "  * Fixed:\n"
     "    - A long entry that goes on and on, so that it has to be wrapped onto a\n"
     "      second line, its continuation indented.\n\n"
     " -- Jane Doe <jane@example.org>  Sun, 20 Dec 2026 00:01:00 +0000\n\n"
     "tracmeld (1.1.0) unstable; urgency=medium\n\n  * Added:\n    - The tool.\n\n"
     " -- Jane Doe <jane@example.org>  Sun, 20 Dec 2026 00:00:00 +0000\n"),
    ("unreleased changes become the project's version, UNRELEASED",
     "## [Unreleased]\n\n### Changed\n- Faster.\n\n## 1.1.0 - 2026-12-19\n\n### Added\n- The tool.\n",
     "1.2.0",
     "tracmeld (1.2.0) UNRELEASED; urgency=medium\n\n  * Changed:\n    - Faster.\n\n"
     " -- Jane Doe <jane@example.org>  Mon, 21 Dec 2026 10:00:00 +0000\n\n"
     "tracmeld (1.1.0) unstable; urgency=medium\n\n  * Added:\n    - The tool.\n\n"
     " -- Jane Doe <jane@example.org>  Sat, 19 Dec 2026 00:00:00 +0000\n"),
    ("an empty Unreleased section is left out",
     "## [Unreleased]\n\n## [1.1.0] - 2026-12-19\n### Added\n- The tool.\n",
     "1.1.0",
     "tracmeld (1.1.0) unstable; urgency=medium\n\n  * Added:\n    - The tool.\n\n"
     " -- Jane Doe <jane@example.org>  Sat, 19 Dec 2026 00:00:00 +0000\n"),
    ("unreleased changes under a version already released",
     "## [Unreleased]\n### Fixed\n- A fault.\n\n## [1.1.0] - 2026-12-19\n### Added\n- The tool.\n",
     "1.1.0", "error: %s has Unreleased changes, but the project's version 1.1.0"),
    ("no section for the project's version",
     "## [1.1.0] - 2026-12-19\n### Added\n- The tool.\n",
     "1.2.0", "error: %s has no section for the project's version 1.2.0"),
    ("a release without its date",
     "## [1.1.0]\n### Added\n- The tool.\n", "1.1.0", "error: %s:5: a release needs its date"),
    ("a paragraph in a release",
     "## [1.1.0] - 2026-12-19\nSome words.\n", "1.1.0", "error: %s:6: expected '### Category'"),
    ("versions out of order",
     "## [1.1.0] - 2026-12-20\n### Added\n- B.\n\n## [1.2.0] - 2026-12-19\n### Added\n- A.\n",
     "1.1.0", "error: %s:5: 1.1.0 is not newer than 1.2.0"),
    ("a release that lists nothing",
     "## [1.1.0] - 2026-12-19\n### Added\n", "1.1.0", "error: %s: 1.1.0 lists no changes"),
]

LICENSE = "MIT License\n\nCopyright (c) 2026 the x developers\n\nPermission.\n\nNo warranty.\n"
TEMPLATE = "Files: *\nCopyright: @COPYRIGHT@\nLicense: Expat\n\nLicense: Expat\n@LICENSE_TEXT@\n"
COPYRIGHT = ("Files: *\nCopyright: 2026 the x developers\nLicense: Expat\n\n"
             "License: Expat\n Permission.\n .\n No warranty.\n")


def run(script, arguments, env=None):
    return subprocess.run([sys.executable, script] + arguments, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, env=env)


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    script = argv[1]
    failures = []
    # 2026-12-21 10:00:00 UTC, the date of an unreleased entry.
    env = dict(os.environ, SOURCE_DATE_EPOCH="1797847200")
    with tempfile.TemporaryDirectory(prefix="tracmeld-debian-docs-") as work:
        source, out = os.path.join(work, "CHANGELOG.md"), os.path.join(work, "changelog")
        for name, markdown, version, expected in CASES:
            with open(source, "w", encoding="utf-8") as stream:
                stream.write(HEAD + markdown)
            if os.path.exists(out):
                os.remove(out)
            result = run(script, ["changelog", source, "tracmeld", version, MAINTAINER, out], env)
            if expected.startswith("error: "):
                message = "debian_docs.py: " + expected[len("error: "):].replace("%s", source)
                if result.returncode == 0 or not result.stderr.startswith(message):
                    failures.append("%s: status %d, %r, expected %r"
                                    % (name, result.returncode, result.stderr, message))
                elif os.path.exists(out):
                    failures.append("%s: wrote %s all the same" % (name, out))
                continue
            if result.returncode != 0:
                failures.append("%s: status %d, %s" % (name, result.returncode, result.stderr))
                continue
            with open(out, encoding="utf-8") as stream:
                written = stream.read()
            if written != expected:
                failures.append("%s: wrote\n%s\nexpected\n%s" % (name, written, expected))
            parsed = subprocess.run(["dpkg-parsechangelog", "-l", out, "--all", "--format",
                                     "rfc822"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True)
            if parsed.returncode != 0 or parsed.stderr:
                failures.append("%s: dpkg-parsechangelog: %s" % (name, parsed.stderr))

        license_path, template_path = os.path.join(work, "LICENSE"), os.path.join(work, "in")
        with open(license_path, "w", encoding="utf-8") as stream:
            stream.write(LICENSE)
        with open(template_path, "w", encoding="utf-8") as stream:
            stream.write(TEMPLATE)
        result = run(script, ["copyright", template_path, license_path, out])
        with open(out, encoding="utf-8") as stream:
            written = stream.read()
        if result.returncode != 0 or written != COPYRIGHT:
            failures.append("copyright: status %d, wrote\n%s\nexpected\n%s"
                            % (result.returncode, written, COPYRIGHT))

    for failure in failures:
        print("FAILED " + failure)
    if not failures:
        print("debian_docs.py: every changelog and the copyright file as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
