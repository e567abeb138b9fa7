# SPDX-License-Identifier: MIT
"""The files that every Debian package of tracmeld carries in
/usr/share/doc/PACKAGE/, made from the source tree's own.

  debian_docs.py copyright TEMPLATE LICENSE OUT
      TEMPLATE with @COPYRIGHT@ replaced by the holder of LICENSE's copyright
      line and @LICENSE_TEXT@ by the text below that line, written as the
      continuation lines of a machine-readable copyright file's field.

  debian_docs.py changelog CHANGELOG.md SOURCE VERSION MAINTAINER OUT
      CHANGELOG.md, in the "Keep a Changelog" form, as the Debian changelog
      of the native source package SOURCE, newest version first. The newest
      entry is VERSION: either an "Unreleased" section with entries, which
      becomes VERSION for the distribution UNRELEASED, or else the newest
      release, which must be VERSION.
"""

import datetime
import email.utils
import os
import re
import sys
import textwrap
import time

WIDTH = 78

RELEASE = re.compile(r"^## \[?(?P<version>[^\]\s]+)\]?(?: - (?P<date>\S+))?\s*$")
CATEGORY = re.compile(r"^### (?P<name>\S.*?)\s*$")
ITEM = re.compile(r"^[-*] (?P<text>\S.*)$")
CONTINUATION = re.compile(r"^ {2,}(?P<text>\S.*)$")
LINK_DEFINITION = re.compile(r"^\[[^\]]+\]: \S+\s*$")
VERSION = re.compile(r"^\d+(?:\.\d+)*$")


def fail(message):
    sys.exit("debian_docs.py: " + message)


def copyright_file(template_path, license_path, out_path):
    with open(license_path, encoding="utf-8") as stream:
        lines = stream.read().rstrip("\n").split("\n")
    holders = [index for index, line in enumerate(lines) if line.startswith("Copyright ")]
    if len(holders) != 1:
        fail("%s: expected one line beginning with 'Copyright '" % license_path)
    holder = re.sub(r"^Copyright (\([cC]\) )?", "", lines[holders[0]])
    body = lines[holders[0] + 1:]
    while body and not body[0].strip():
        body.pop(0)
    # A field's continuation lines start with a space; an empty line is " .".
    text = "\n".join(" " + line if line.strip() else " ." for line in body)
    with open(template_path, encoding="utf-8") as stream:
        template = stream.read()
    write(out_path, template.replace("@COPYRIGHT@", holder).replace("@LICENSE_TEXT@", text))


def plain(text):
    """Markdown inline markup as plain text."""
    text = re.sub(r"\[([^\]]+)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"\[([^\]]+)\]\[[^\]]*\]", r"\1", text)
    text = re.sub(r"(\*\*|__)(.+?)\1", r"\2", text)
    text = text.replace("`", "")
    return re.sub(r"\\([\\`*_{}\[\]()#+.!-])", r"\1", text)


def read_changelog(path):
    """The sections of CHANGELOG.md, newest first: dicts of version, date
    (None for Unreleased), line and categories, a list of (name, items)."""
    sections = []
    item = None
    with open(path, encoding="utf-8") as stream:
        lines = stream.read().split("\n")
    for number, line in enumerate(lines, 1):
        where = "%s:%d: " % (path, number)
        release = RELEASE.match(line)
        if release:
            version, date = release.group("version"), release.group("date")
            if version.lower() == "unreleased":
                if sections:
                    fail(where + "Unreleased must be the first section")
                version, date = None, None
            elif not VERSION.match(version):
                fail(where + "not a version: %r" % version)
            else:
                try:
                    date = datetime.date.fromisoformat(date or "")
                except ValueError:
                    fail(where + "a release needs its date, YYYY-MM-DD")
            sections.append({"version": version, "date": date, "line": number,
                             "categories": []})
            item = None
            continue
        if not sections or LINK_DEFINITION.match(line):
            continue  # the title and introduction, and the links below
        categories = sections[-1]["categories"]
        category = CATEGORY.match(line)
        if category:
            categories.append((category.group("name"), []))
            item = None
        elif not line.strip():
            item = None
        elif ITEM.match(line) and categories:
            item = [ITEM.match(line).group("text")]
            categories[-1][1].append(item)
        elif CONTINUATION.match(line) and item is not None:
            item.append(CONTINUATION.match(line).group("text"))
        else:
            fail(where + "expected '### Category', a list item under one, or its "
                 "indented continuation")
    return sections


def version_key(version):
    return tuple(int(part) for part in version.split("."))


def entries(sections, version, path):
    """(version, distribution, timestamp, categories) of every Debian
    changelog entry, newest first."""
    unreleased = [section for section in sections if section["version"] is None]
    releases = [section for section in sections if section["version"] is not None]
    for newer, older in zip(releases, releases[1:]):
        if version_key(newer["version"]) <= version_key(older["version"]):
            fail("%s:%d: %s is not newer than %s below it"
                 % (path, newer["line"], newer["version"], older["version"]))
        if newer["date"] < older["date"]:
            fail("%s:%d: %s is dated before %s below it"
                 % (path, newer["line"], newer["version"], older["version"]))
    result = []
    if unreleased and any(items for _, items in unreleased[0]["categories"]):
        if releases and version_key(version) <= version_key(releases[0]["version"]):
            fail("%s has Unreleased changes, but the project's version %s "
                 "is not newer than the release %s" % (path, version, releases[0]["version"]))
        stamp = int(os.environ.get("SOURCE_DATE_EPOCH", time.time()))
        result.append((version, "UNRELEASED",
                       datetime.datetime.fromtimestamp(stamp, datetime.timezone.utc),
                       unreleased[0]["categories"]))
    elif not releases or releases[0]["version"] != version:
        fail("%s has no section for the project's version %s (neither "
             "'## [%s] - YYYY-MM-DD' nor Unreleased changes at the top)" % (path, version, version))
    # Debian wants every entry later than the one before; a day may see more
    # than one release, so each release of a day is a minute after the one
    # before it.
    for index, section in enumerate(releases):
        later_same_day = sum(1 for other in releases[index + 1:]
                             if other["date"] == section["date"])
        midnight = datetime.datetime.combine(section["date"], datetime.time(),
                                             datetime.timezone.utc)
        result.append((section["version"], "unstable",
                       midnight + datetime.timedelta(minutes=later_same_day),
                       section["categories"]))
    return result


def changelog_file(changelog_path, source, version, maintainer, out_path):
    text = []
    for entry_version, distribution, stamp, categories in entries(
            read_changelog(changelog_path), version, changelog_path):
        text.append("%s (%s) %s; urgency=medium\n\n" % (source, entry_version, distribution))
        listed = [(name, items) for name, items in categories if items]
        if not listed:
            fail("%s: %s lists no changes" % (changelog_path, entry_version))
        for name, items in listed:
            text.append("  * %s:\n" % name)
            for item in items:
                text.append(textwrap.fill(plain(" ".join(item)), WIDTH, initial_indent="    - ",
                                          subsequent_indent="      ", break_long_words=False,
                                          break_on_hyphens=False) + "\n")
        text.append("\n -- %s  %s\n\n" % (maintainer, email.utils.format_datetime(stamp)))
    write(out_path, "".join(text).rstrip("\n") + "\n")


def write(path, text):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(text)


def main(argv):
    if len(argv) == 5 and argv[1] == "copyright":
        copyright_file(*argv[2:])
    elif len(argv) == 7 and argv[1] == "changelog":
        changelog_file(*argv[2:])
    else:
        sys.exit(__doc__)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
