# SPDX-License-Identifier: MIT
"""The package as pip users get it, each time installed into a fresh virtual
environment, imported from a folder outside the clone and held against the
tracmeld command's bytes.

Usage: package_test.py STEP SOURCE_DIR DIST_DIR TRACMELD VERSION
  readme   the shell block of python/README.md between its pip-install markers,
           as written, in a scratch home folder, in the clone
  dist     python3 -m build: the sdist and the wheel into DIST_DIR (for the steps below)
  wheel    the wheel's files (python3 -m zipfile -l), metadata and RECORD; installed
           with nothing but the venv on PATH, so no compiler; pip show's version
  sdist    the sdist's files, each tracked in the clone as it is there; a wheel built
           from the sdist alone, unpacked outside the clone, is the same wheel
  venv     DIST_DIR/../wheel-venv: a venv that sees Debian's packages (pytest and the
           libraries the module's tests use) with the wheel installed, for those tests

Nothing is fetched: pip's configuration is left out and it has no index.
"""

import base64
import email.parser
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import tomllib
import zipfile

BEGIN = "<!-- pip-install:begin -->"
END = "<!-- pip-install:end -->"

# Archives of two builds compare byte for byte.
SOURCE_DATE_EPOCH = "1767225600"

PACKAGE_FILES = ["__init__.py", "_tracmeld.pyi", "py.typed"]

# Keyword options of the module and the option argument of the command.
OPTION_SETS = [
    ({}, []),
    ({"running_status": True}, ["-r"]),
    ({"note_off_as_on": True}, ["-o"]),
    ({"running_status": True, "note_off_as_on": True}, ["-ro"]),
]

# Run by the venv's Python in a folder outside the clone: convert_file and convert
# under each option set, and where the module came from.
CONVERT = r"""
import json, os, sys, tracmeld
source, out = sys.argv[1], sys.argv[2]
for number, options in enumerate(json.loads(sys.argv[3])):
    tracmeld.convert_file(source, os.path.join(out, "file%d.mid" % number), **options)
    with open(source, "rb") as song, open(os.path.join(out, "data%d.mid" % number), "wb") as data:
        data.write(tracmeld.convert(song.read(), **options))
print(json.dumps({"file": os.path.realpath(tracmeld.__file__), "version": tracmeld.__version__,
                  "path": [os.path.realpath(entry or os.getcwd()) for entry in sys.path]}))
"""


def clean_environment(extra_path=None):
    """The caller's environment without pip's settings or another Python's paths;
    Debian's python3 first on PATH."""
    env = {key: value for key, value in os.environ.items()
           if not key.startswith("PIP_") and key not in ("VIRTUAL_ENV", "PYTHONPATH", "PYTHONHOME")}
    env.update(PIP_CONFIG_FILE=os.devnull, PIP_NO_INDEX="1", PIP_NO_CACHE_DIR="1",
               PIP_DISABLE_PIP_VERSION_CHECK="1", SOURCE_DATE_EPOCH=SOURCE_DATE_EPOCH,
               CMAKE_BUILD_PARALLEL_LEVEL="4")
    env["PATH"] = extra_path or os.path.dirname(sys.executable) + os.pathsep + env["PATH"]
    return env


def run(command, **options):
    print("+ " + " ".join(command), flush=True)
    options.setdefault("env", clean_environment())
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            check=False, **options)
    if result.returncode != 0:
        sys.exit("%s\nFAILED with status %d: %s" % (result.stdout, result.returncode,
                                                    " ".join(command)))
    return result.stdout


def make_venv(folder, *options):
    run([sys.executable, "-m", "venv", *options, folder])
    return os.path.join(folder, "bin", "python")


def venv_environment(venv):
    """An environment whose PATH holds the venv alone: no compiler, no cmake."""
    env = clean_environment(os.path.join(venv, "bin"))
    env["VIRTUAL_ENV"] = venv
    return env


def check_module(venv, source_dir, command, version):
    """The venv's module, imported outside the clone, converts the sample as the command does."""
    venv = os.path.realpath(venv)
    with tempfile.TemporaryDirectory() as outside:
        song = os.path.join(outside, "song.mid")
        shutil.copyfile(os.path.join(source_dir, "samples", "song-format1.mid"), song)
        options = [keywords for keywords, _ in OPTION_SETS]
        found = json.loads(run([os.path.join(venv, "bin", "python"), "-c", CONVERT, song,
                                outside, json.dumps(options)], cwd=outside,
                               env=venv_environment(venv)).splitlines()[-1])
        if found["version"] != version:
            sys.exit("the module's __version__ is %s, not %s" % (found["version"], version))
        if not found["file"].startswith(venv + os.sep):
            sys.exit("tracmeld was imported from %s, not from %s" % (found["file"], venv))
        clone = os.path.realpath(source_dir) + os.sep
        inside = [entry for entry in found["path"]
                  if (entry + os.sep).startswith(clone)]
        if inside:
            sys.exit("the venv's sys.path reaches into the clone: %s" % inside)
        for number, (_, argument) in enumerate(OPTION_SETS):
            expected = os.path.join(outside, "command%d.mid" % number)
            subprocess.run([command, *argument, song, expected], stdout=subprocess.DEVNULL,
                           check=True)
            with open(expected, "rb") as stream:
                want = stream.read()
            for kind in ("file", "data"):
                with open(os.path.join(outside, "%s%d.mid" % (kind, number)), "rb") as stream:
                    if stream.read() != want:
                        sys.exit("convert%s under %s differs from tracmeld %s"
                                 % ("_file" if kind == "file" else "", OPTION_SETS[number][0],
                                    " ".join(argument)))
        print("module from %s converts as tracmeld does under %d option sets"
              % (os.path.dirname(found["file"]), len(OPTION_SETS)))


def untracked_files(source_dir):
    """The files in the clone that git neither tracks nor ignores (none without git)."""
    result = subprocess.run(["git", "-C", source_dir, "ls-files", "-z", "--others",
                             "--exclude-standard"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, check=False)
    return set(result.stdout.split(b"\0")) - {b""} if result.returncode == 0 else set()


def check_clone_kept(source_dir, before, what):
    """No file left in the clone (a build folder, __pycache__, egg-info) by what ran."""
    left = sorted(name.decode() for name in untracked_files(source_dir) - before)
    if left:
        sys.exit("%s left files in the clone: %s" % (what, ", ".join(left)))


def readme_block(source_dir):
    with open(os.path.join(source_dir, "python", "README.md"), encoding="utf-8") as readme:
        section = readme.read().split(BEGIN, 1)[1].split(END, 1)[0]
    return re.search(r"```sh\n(.*?)```", section, re.S).group(1)


def step_readme(source_dir, dist_dir, command, version):
    block = readme_block(source_dir)
    before = untracked_files(source_dir)
    with tempfile.TemporaryDirectory() as scratch:
        env = clean_environment()
        env.update(HOME=os.path.join(scratch, "home"), TMPDIR=scratch)
        os.mkdir(env["HOME"])
        run(["bash", "-euo", "pipefail", "-c", block], cwd=source_dir, env=env)
        configs = glob.glob(os.path.join(env["HOME"], "**", "pyvenv.cfg"), recursive=True)
        if len(configs) != 1:
            sys.exit("the README's block made %d venvs, not one" % len(configs))
        with open(configs[0], encoding="utf-8") as config:
            if not re.search(r"^include-system-site-packages = false$", config.read(), re.M):
                sys.exit("the README's venv sees the system's packages")
        check_module(os.path.dirname(configs[0]), source_dir, command, version)
    check_clone_kept(source_dir, before, "pip install .")


def step_dist(source_dir, dist_dir, command, version):
    shutil.rmtree(dist_dir, ignore_errors=True)
    before = untracked_files(source_dir)
    run([sys.executable, "-m", "build", "--sdist", "--wheel", "--outdir", dist_dir, source_dir])
    check_clone_kept(source_dir, before, "python3 -m build")


def built(dist_dir, pattern):
    found = glob.glob(os.path.join(dist_dir, pattern))
    if len(found) != 1:
        sys.exit("%d files %s in %s, not one" % (len(found), pattern, dist_dir))
    return found[0]


def wheel_tag():
    version = "%d%d" % sys.version_info[:2]
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return "cp%s-cp%s%s-%s" % (version, version, sys.abiflags, platform)


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def check_metadata(text, source_dir, version):
    """METADATA (or PKG-INFO) says what pyproject.toml and CMakeLists.txt say."""
    with open(os.path.join(source_dir, "pyproject.toml"), "rb") as stream:
        project = tomllib.load(stream)["project"]
    with open(os.path.join(source_dir, "python", "README.md"), encoding="utf-8") as stream:
        readme = stream.read()
    fields = email.parser.Parser().parsestr(text)
    wanted = {
        "Metadata-Version": ["2.1"],
        "Name": ["tracmeld"],
        "Version": [version],
        "Summary": [project["description"]],
        "License": ["MIT"],
        "Requires-Python": [project["requires-python"]],
        "Classifier": project["classifiers"],
        "Description-Content-Type": ["text/markdown; charset=UTF-8"],
    }
    got = {key: fields.get_all(key) for key in set(fields.keys())}
    if got != wanted:
        sys.exit("metadata fields %s, not %s" % (got, wanted))
    if fields.get_payload() != readme:
        sys.exit("the metadata's description is not python/README.md")
    required = re.fullmatch(r">=(\d+)\.(\d+)", project["requires-python"])
    if sys.version_info[:2] < (int(required.group(1)), int(required.group(2))):
        sys.exit("this Python is older than Requires-Python says")


def step_wheel(source_dir, dist_dir, command, version):
    wheel = built(dist_dir, "*.whl")
    expected_name = "tracmeld-%s-%s.whl" % (version, wheel_tag())
    if os.path.basename(wheel) != expected_name:
        sys.exit("the wheel is %s, not %s" % (os.path.basename(wheel), expected_name))
    listing = run([sys.executable, "-m", "zipfile", "-l", wheel]).splitlines()
    names = sorted(line.split()[0] for line in listing[1:])
    info = "tracmeld-%s.dist-info/" % version
    module = "tracmeld/_tracmeld" + sysconfig.get_config_var("EXT_SUFFIX")
    # _words.py is made from the words table by the wheel's build.
    wanted = sorted(["tracmeld/" + name for name in PACKAGE_FILES] + [module, "tracmeld/_words.py"]
                    + [info + name for name in ("METADATA", "WHEEL", "LICENSE", "RECORD")])
    if names != wanted:
        sys.exit("the wheel holds %s, not %s" % (names, wanted))
    print("python3 -m zipfile -l: " + ", ".join(names))

    with zipfile.ZipFile(wheel) as archive:
        contents = {name: archive.read(name) for name in names}
    sources = {"tracmeld/" + name: os.path.join(source_dir, "python", "tracmeld", name)
               for name in PACKAGE_FILES}
    sources[info + "LICENSE"] = os.path.join(source_dir, "LICENSE")
    for name, path in sources.items():
        with open(path, "rb") as stream:
            if stream.read() != contents[name]:
                sys.exit("%s in the wheel is not %s" % (name, path))
    check_metadata(contents[info + "METADATA"].decode("utf-8"), source_dir, version)
    wheel_file = contents[info + "WHEEL"].decode("ascii")
    if wheel_file != ("Wheel-Version: 1.0\nGenerator: tracmeld_backend\nRoot-Is-Purelib: false\n"
                      "Tag: %s\n" % wheel_tag()):
        sys.exit("WHEEL reads:\n" + wheel_file)
    record = contents[info + "RECORD"].decode("utf-8").splitlines()
    expected_record = [record_line(name, contents[name]) for name in names
                       if name != info + "RECORD"] + [info + "RECORD,,"]
    if sorted(record) != sorted(expected_record):
        sys.exit("RECORD is\n%s\nnot\n%s" % ("\n".join(record), "\n".join(expected_record)))

    # The library is linked into the module: it needs no libtracmeld.so.
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "module.so")
        with open(path, "wb") as stream:
            stream.write(contents[module])
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", run(["readelf", "-d", path]))
    if not needed or any("tracmeld" in library for library in needed):
        sys.exit("the module needs %s" % needed)

    with tempfile.TemporaryDirectory() as scratch:
        venv = os.path.join(scratch, "venv")
        python = make_venv(venv)
        run([python, "-m", "pip", "install", wheel], env=venv_environment(venv))
        shown = run([python, "-m", "pip", "show", "tracmeld"], env=venv_environment(venv))
        if "\nVersion: %s\n" % version not in "\n" + shown:
            sys.exit("pip show says:\n" + shown)
        print("pip show: Version: " + version)
        check_module(venv, source_dir, command, version)


def tracked_files(source_dir):
    """The paths of the files git tracks in the clone."""
    names = subprocess.run(["git", "-C", source_dir, "ls-files", "-z"], stdout=subprocess.PIPE,
                           check=True).stdout.decode("utf-8").split("\0")
    return {name for name in names if name}


def step_sdist(source_dir, dist_dir, command, version):
    sdist = built(dist_dir, "*.tar.gz")
    top = "tracmeld-%s" % version
    if os.path.basename(sdist) != top + ".tar.gz":
        sys.exit("the sdist is %s, not %s.tar.gz" % (os.path.basename(sdist), top))
    tracked = tracked_files(source_dir)
    with tarfile.open(sdist) as archive:
        members = archive.getmembers()
        for member in members:
            name = member.name
            if not member.isfile() or not name.startswith(top + "/") or ".." in name.split("/"):
                sys.exit("the sdist holds %s, not a file below %s/" % (name, top))
            path = name[len(top) + 1:]
            data = archive.extractfile(member).read()
            if path == "PKG-INFO":
                check_metadata(data.decode("utf-8"), source_dir, version)
                continue
            if path not in tracked:
                sys.exit("the sdist holds %s, which the clone does not track" % path)
            with open(os.path.join(source_dir, path), "rb") as stream:
                if stream.read() != data:
                    sys.exit("%s in the sdist is not the clone's" % path)
        print("sdist: PKG-INFO and %d files tracked in the clone" % (len(members) - 1))

        wheel = built(dist_dir, "*.whl")
        with tempfile.TemporaryDirectory() as scratch:
            archive.extractall(os.path.join(scratch, "alone"))
            unpacked = os.path.join(scratch, "alone", top)
            out = os.path.join(scratch, "wheel")
            run([sys.executable, "-m", "build", "--wheel", "--outdir", out, unpacked],
                cwd=scratch)
            again = built(out, "*.whl")
            with open(wheel, "rb") as first, open(again, "rb") as second:
                if first.read() != second.read():
                    sys.exit("the wheel built from the sdist alone differs from %s" % wheel)
            print("the wheel built from the sdist alone is %s, byte for byte"
                  % os.path.basename(wheel))
            venv = os.path.join(scratch, "venv")
            python = make_venv(venv)
            run([python, "-m", "pip", "install", again], env=venv_environment(venv))
            check_module(venv, source_dir, command, version)


def step_venv(source_dir, dist_dir, command, version):
    venv = os.path.join(os.path.dirname(dist_dir), "wheel-venv")
    shutil.rmtree(venv, ignore_errors=True)
    python = make_venv(venv, "--system-site-packages")
    # No byte code written: the module's tests list the package folder's files.
    run([python, "-m", "pip", "install", "--no-compile", built(dist_dir, "*.whl")],
        env=venv_environment(venv))


STEPS = {"readme": step_readme, "dist": step_dist, "wheel": step_wheel, "sdist": step_sdist,
         "venv": step_venv}


def main(argv):
    if len(argv) != 6 or argv[1] not in STEPS:
        sys.exit(__doc__)
    STEPS[argv[1]](*argv[2:])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
