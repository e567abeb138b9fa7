# SPDX-License-Identifier: MIT
"""The build backend of the Python package tracmeld (pyproject.toml).

The wheel's module is built by the project's own CMake build, configured with
TRACMELD_PYTHON_WHEEL=ON so that only the library and the module are made, and
its files are the ones that `cmake --install --component python3-tracmeld`
installs: the sources and the package's file list live in CMake alone.

Only the standard library is used and nothing is required from the package
index, so that pip's isolated build works offline. CMake, a C++17 compiler,
pybind11 and the headers of the Python that runs the build come from the system.

Settings (pip --config-settings, build -C): cmake-args, a space-separated list
of extra arguments for the CMake configure step.
"""

import base64
import gzip
import hashlib
import io
import os
import re
import shlex
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import time
import zipfile
from pathlib import Path

try:
    import tomllib
except ImportError as error:  # before Python 3.11
    raise RuntimeError("tracmeld needs Python 3.11 or later to build and run") from error

ROOT = Path(__file__).resolve().parents[2]

# What the sdist carries: the files the wheel's CMake configure reads and the
# folders of the sources it compiles and the package it installs.
SDIST_FILES = ["pyproject.toml", "CMakeLists.txt", "LICENSE", "cmake/Npm.cmake",
               "cmake/Python.cmake", "python/CMakeLists.txt", "python/module.cpp",
               "python/README.md"]
SDIST_FOLDERS = ["include", "api", "midifile", "convert", "files", "save", "frontend", "words",
                 "python/tracmeld", "python/backend"]

# The fields of pyproject.toml's [project] that this backend writes into the metadata.
KNOWN_FIELDS = {"name", "dynamic", "description", "readme", "requires-python", "license",
                "classifiers"}


def _project():
    with open(ROOT / "pyproject.toml", "rb") as stream:
        project = tomllib.load(stream)["project"]
    unknown = set(project) - KNOWN_FIELDS
    if unknown:
        raise RuntimeError("pyproject.toml: [project] fields this backend does not write: "
                           + ", ".join(sorted(unknown)))
    if project.get("dynamic") != ["version"]:
        raise RuntimeError('pyproject.toml: dynamic must be ["version"], taken from CMakeLists.txt')
    return project


def _version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^project\(\s*tracmeld\s+VERSION\s+([0-9][0-9.]*)\b", text, re.M)
    if not found:
        raise RuntimeError("CMakeLists.txt: no project(tracmeld VERSION ...)")
    return found.group(1)


def _metadata(project, version):
    """The core metadata (METADATA in the wheel, PKG-INFO in the sdist)."""
    readme = project["readme"]
    if not readme.endswith(".md"):
        raise RuntimeError("pyproject.toml: readme must be a Markdown file")
    lines = [
        "Metadata-Version: 2.1",
        "Name: " + project["name"],
        "Version: " + version,
        "Summary: " + project["description"],
        "License: " + project["license"]["text"],
        "Requires-Python: " + project["requires-python"],
    ]
    lines += ["Classifier: " + classifier for classifier in project["classifiers"]]
    lines.append("Description-Content-Type: text/markdown; charset=UTF-8")
    text = "\n".join(lines) + "\n\n" + (ROOT / readme).read_text(encoding="utf-8")
    return text.encode("utf-8")


def _wheel_tag():
    """interpreter-abi-platform of the running Python, e.g. cp311-cp311-linux_x86_64."""
    version = "%d%d" % sys.version_info[:2]
    if sys.implementation.name == "cpython":
        interpreter = "cp" + version
        abi = interpreter + getattr(sys, "abiflags", "")
    else:
        interpreter = {"pypy": "pp"}.get(sys.implementation.name, sys.implementation.name) + version
        abi = sysconfig.get_config_var("SOABI") or "none"
    platform = sysconfig.get_platform()
    return "-".join(re.sub(r"[-.]", "_", part) for part in (interpreter, abi, platform))


def _timestamp():
    """SOURCE_DATE_EPOCH where it is set, for archives that build byte for byte alike."""
    return int(os.environ.get("SOURCE_DATE_EPOCH", time.time()))


def _run(command):
    print("+ " + shlex.join(command), flush=True)
    try:
        subprocess.run(command, check=True)
    except FileNotFoundError as error:
        raise RuntimeError("%s not found: the build needs CMake 3.25 or later (Debian: cmake)"
                           % command[0]) from error
    except subprocess.CalledProcessError as error:
        raise RuntimeError("%s failed with status %d" % (command[0], error.returncode)) from None


def _build_package(scratch, config_settings):
    """Builds and installs the package into scratch/stage; returns its folder."""
    build = scratch / "build"
    stage = scratch / "stage"
    # pip passes a setting given more than once as a list.
    given = (config_settings or {}).get("cmake-args", [])
    extra = [word for text in ([given] if isinstance(given, str) else given)
             for word in shlex.split(text)]
    _run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
          "-DTRACMELD_PYTHON_WHEEL=ON", "-DTRACMELD_BUILD_TESTS=OFF",
          "-DPython3_EXECUTABLE=" + sys.executable, "-DTRACMELD_PYTHON_INSTALL_DIR=."] + extra)
    jobs = [] if "CMAKE_BUILD_PARALLEL_LEVEL" in os.environ else [
        "--parallel", str(len(os.sched_getaffinity(0)))]
    _run(["cmake", "--build", str(build), "--target", "_tracmeld"] + jobs)
    _run(["cmake", "--install", str(build), "--component", "python3-tracmeld", "--prefix",
          str(stage), "--strip"])
    package = stage / "tracmeld"
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    if not (package / ("_tracmeld" + suffix)).is_file():
        raise RuntimeError("the build made no _tracmeld%s in %s" % (suffix, package))
    return package


def _dist_info_files(project, version, tag):
    wheel = ("Wheel-Version: 1.0\nGenerator: tracmeld_backend\nRoot-Is-Purelib: false\n"
             "Tag: %s\n" % tag)
    return [("METADATA", _metadata(project, version)), ("WHEEL", wheel.encode("ascii")),
            ("LICENSE", (ROOT / "LICENSE").read_bytes())]


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
    return "%s,sha256=%s,%d" % (name, digest.decode("ascii"), len(data))


def _zip_entry(name, mode, stamp):
    info = zipfile.ZipInfo(name, time.gmtime(max(stamp, 315532800))[:6])
    info.external_attr = (0o100000 | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def _write_wheel(path, entries, dist_info):
    """entries: (name in the wheel, bytes, mode); RECORD is added last."""
    stamp = _timestamp()
    record = []
    with zipfile.ZipFile(path, "w") as wheel:
        for name, data, mode in entries:
            wheel.writestr(_zip_entry(name, mode, stamp), data)
            record.append(_record_line(name, data))
        record.append(dist_info + "/RECORD,,")
        wheel.writestr(_zip_entry(dist_info + "/RECORD", 0o644, stamp),
                       ("\n".join(record) + "\n").encode("utf-8"))


# PEP 517 hooks.

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    project, version = _project(), _version()
    dist_info = "%s-%s.dist-info" % (project["name"], version)
    folder = Path(metadata_directory) / dist_info
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in _dist_info_files(project, version, _wheel_tag()):
        (folder / name).write_bytes(data)
    return dist_info


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project, version, tag = _project(), _version(), _wheel_tag()
    dist_info = "%s-%s.dist-info" % (project["name"], version)
    with tempfile.TemporaryDirectory(prefix="tracmeld-wheel-") as scratch:
        package = _build_package(Path(scratch), config_settings)
        entries = []
        for path in sorted(package.iterdir()):
            mode = 0o755 if os.access(path, os.X_OK) else 0o644
            entries.append(("tracmeld/" + path.name, path.read_bytes(), mode))
        entries += [(dist_info + "/" + name, data, 0o644)
                    for name, data in _dist_info_files(project, version, tag)]
        name = "%s-%s-%s.whl" % (project["name"], version, tag)
        _write_wheel(Path(wheel_directory) / name, entries, dist_info)
    return name


def _sdist_sources():
    """Paths below ROOT, sorted: SDIST_FILES and the files in SDIST_FOLDERS, without
    Python's caches."""
    paths = list(SDIST_FILES)
    for folder in SDIST_FOLDERS:
        for directory, subfolders, files in os.walk(ROOT / folder):
            subfolders[:] = [name for name in subfolders
                             if name != "__pycache__" and not name.startswith(".")]
            for name in files:
                if not name.startswith(".") and not name.endswith(".pyc"):
                    paths.append(os.path.relpath(os.path.join(directory, name), ROOT))
    return sorted(paths)


def _tar_member(name, size, mode, stamp):
    member = tarfile.TarInfo(name)
    member.size, member.mode, member.mtime = size, mode, stamp
    member.uname = member.gname = "root"
    return member


def build_sdist(sdist_directory, config_settings=None):
    project, version = _project(), _version()
    top = "%s-%s" % (project["name"], version)
    name = top + ".tar.gz"
    stamp = _timestamp()
    with open(Path(sdist_directory) / name, "wb") as raw, \
            gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=stamp) as packed, \
            tarfile.open(fileobj=packed, mode="w", format=tarfile.PAX_FORMAT) as archive:
        metadata = _metadata(project, version)
        archive.addfile(_tar_member(top + "/PKG-INFO", len(metadata), 0o644, stamp),
                        io.BytesIO(metadata))
        for path in _sdist_sources():
            data = (ROOT / path).read_bytes()
            mode = 0o755 if os.access(ROOT / path, os.X_OK) else 0o644
            archive.addfile(_tar_member(top + "/" + path, len(data), mode, stamp),
                            io.BytesIO(data))
    return name
