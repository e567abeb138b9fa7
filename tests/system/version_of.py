# SPDX-License-Identifier: MIT
"""Prints the version that artefacts of the build carry, one line per
artefact: the version, a space, what carries it. version_test.py compares
these lines with the project's version.

Usage: version_of.py KIND ARGUMENT...
  man PAGE...                 the footer of each manual page (plain or .gz)
  debs DIR                    each .deb in DIR: its Version field, the newest
                              entry of its changelog.gz, its manual pages' footers
  json FILE KEY               the string at KEY of the object in FILE (package.json)
  python-module NAME          NAME.__version__ of the module that this
                              interpreter imports
  wheel DIR                   each .whl in DIR: the version in its name, in its
                              .dist-info folder's name and in its METADATA
  sdist DIR                   each .tar.gz in DIR: the version in its name, in
                              its top folder's name and in its PKG-INFO
  pip-show NAME               the Version that `pip show NAME` prints for this
                              interpreter
"""

import glob
import gzip
import io
import json
import os
import re
import shlex
import subprocess
import sys
import tarfile
import zipfile

TH_LINE = re.compile(r"^\.TH\s+(.*)$", re.M)
CHANGELOG_ENTRY = re.compile(r"^\S+ \((?P<version>[^)]+)\) ")


def page_footer(text):
    """The version in the .TH line's footer ("tracmeld 1.2.0"), or what the
    line says instead."""
    line = TH_LINE.search(text)
    if not line:
        return "(no .TH line)"
    fields = shlex.split(line.group(1))
    if len(fields) < 4:
        return "(no footer in .TH %s)" % line.group(1)
    return fields[3].split()[-1]


def read_text(path, data=None):
    if data is None:
        with open(path, "rb") as stream:
            data = stream.read()
    if path.endswith(".gz"):
        data = gzip.decompress(data)
    return data.decode("utf-8")


def man(pages):
    for page in pages:
        print(page_footer(read_text(page)), "manual page", page)


def debs(directory):
    for deb in sorted(glob.glob(os.path.join(directory, "*.deb"))):
        name = os.path.basename(deb)
        field = subprocess.run(["dpkg-deb", "--field", deb, "Version"], check=True,
                               stdout=subprocess.PIPE, text=True).stdout.strip()
        print(field, name, "Version field")
        files = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], check=True,
                               stdout=subprocess.PIPE).stdout
        with tarfile.open(fileobj=io.BytesIO(files)) as archive:
            for member in archive.getmembers():
                path = member.name.lstrip(".")
                if not member.isfile():
                    continue
                data = archive.extractfile(member).read()
                if re.match(r"^/usr/share/doc/[^/]+/changelog\.gz$", path):
                    entry = CHANGELOG_ENTRY.match(read_text(path, data))
                    print(entry.group("version") if entry else "(no entry)", name, path)
                elif re.match(r"^/usr/share/man/man\w+/", path):
                    print(page_footer(read_text(path, data)), name, path)


def json_value(path, key):
    with open(path, encoding="utf-8") as stream:
        print(json.load(stream).get(key, "(no %s)" % key), path, key)


def python_module(name):
    module = __import__(name)
    print(module.__version__, name + ".__version__", module.__file__)


def metadata_version(text):
    found = re.search(r"^Version: (\S+)$", text, re.M)
    return found.group(1) if found else "(no Version)"


def wheels(directory):
    for path in sorted(glob.glob(os.path.join(directory, "*.whl"))):
        name = os.path.basename(path)
        print(name.split("-")[1], name, "file name")
        with zipfile.ZipFile(path) as archive:
            infos = {entry.split("/")[0] for entry in archive.namelist()
                     if entry.split("/")[0].endswith(".dist-info")}
            for info in sorted(infos):
                print(info[:-len(".dist-info")].split("-")[-1], name, info)
                metadata = archive.read(info + "/METADATA").decode("utf-8")
                print(metadata_version(metadata), name, info + "/METADATA")
        if not infos:
            print("(no .dist-info)", name)


def sdists(directory):
    for path in sorted(glob.glob(os.path.join(directory, "*.tar.gz"))):
        name = os.path.basename(path)
        print(name[:-len(".tar.gz")].split("-")[-1], name, "file name")
        with tarfile.open(path) as archive:
            for top in sorted({member.name.split("/")[0] for member in archive.getmembers()}):
                print(top.split("-")[-1], name, top + "/")
                metadata = archive.extractfile(top + "/PKG-INFO").read().decode("utf-8")
                print(metadata_version(metadata), name, top + "/PKG-INFO")


def pip_show(name):
    shown = subprocess.run([sys.executable, "-m", "pip", "show", name], check=True,
                           stdout=subprocess.PIPE, text=True).stdout
    print(metadata_version(shown), "pip show", name, "for", sys.executable)


KINDS = {"man": (man, None), "debs": (debs, 1), "json": (json_value, 2),
         "python-module": (python_module, 1), "wheel": (wheels, 1), "sdist": (sdists, 1),
         "pip-show": (pip_show, 1)}


def main(argv):
    if len(argv) < 3 or argv[1] not in KINDS:
        sys.exit(__doc__)
    function, count = KINDS[argv[1]]
    if count is None:
        function(argv[2:])
    elif len(argv) - 2 == count:
        function(*argv[2:])
    else:
        sys.exit(__doc__)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
