# SPDX-License-Identifier: MIT
"""The Dask recipe of docs/python.md: python/examples/dask_convert.py run on a local
cluster of worker processes over a generated tree with broken files; every
output is held against the tracmeld command's, every failure named with its
reason."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

from smf import OPTION_SETS, run_command, smf

SOURCE_DIR = pathlib.Path(os.environ["TRACMELD_SOURCE_DIR"])
SCRIPT = SOURCE_DIR / "python" / "examples" / "dask_convert.py"


def song(tracks, length):
    """tracks tracks of length notes each, on channels 0 up."""
    return smf(1, [f"00 C{t:X} {t:02X}" + f", 10 9{t:X} 3C 64, 20 8{t:X} 3C 40" * length
                   + ", 00 FF 2F 00" for t in range(tracks)])


# Relative path and bytes, and the reason name of those not converted.
TREE = {
    "intro.mid": (song(2, 3), None),
    "rock/anthem.mid": (song(9, 40), None),
    "rock/old/format0.mid": (smf(0, ["00 90 3C 64, 10 80 3C 40, 00 FF 2F 00"]), None),
    "rock/old/one track.mid": (smf(1, ["00 90 3C 64, 10 80 3C 40, 00 FF 2F 00"]), None),
    "jazz/late night.mid": (song(4, 200), None),
    "jazz/LOUD.MID": (song(3, 10), None),
    "jazz/BROKEN.MID": (b"RIFF\x00\x00\x00\x04RMID", "NO_HEADER"),
    "jazz/cut.mid": (song(3, 10)[:-5], "TRACK_PAST_END"),
    "jazz/empty.mid": (b"", "EMPTY_INPUT"),
    "jazz/no status.mid": (smf(1, ["00 FF 2F 00", "00 3C 64"]), "NO_STATUS"),
    "notes.txt": (b"not a song\n", None),
}


def recipe_of_the_script():
    text = SCRIPT.read_text(encoding="utf-8")
    return text.split("# recipe:begin\n", 1)[1].split("# recipe:end\n", 1)[0]


def readme_block():
    """The Python code of the fenced block between the markers of docs/python.md."""
    readme = (SOURCE_DIR / "docs" / "python.md").read_text(encoding="utf-8")
    block = readme.split("<!-- dask-recipe:begin -->", 1)[1].split("<!-- dask-recipe:end -->")[0]
    lines = block.strip().splitlines()
    assert lines[0] == "```python" and lines[-1] == "```"
    return "\n".join(lines[1:-1]) + "\n"


def test_readme_block_runs_as_written(tmp_path):
    """The documented block holds the script's recipe, and runs as it stands on
    the one file it names."""
    code = readme_block()
    assert recipe_of_the_script() in code
    (tmp_path / "recipe.py").write_text(code, encoding="utf-8")
    source = tmp_path / "songs" / "rock" / "a.mid"
    source.parent.mkdir(parents=True)
    source.write_bytes(TREE["rock/anthem.mid"][0])
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    run = subprocess.run([sys.executable, "recipe.py"], cwd=tmp_path,
                         env=dict(os.environ, TMPDIR=str(scratch)), capture_output=True,
                         text=True, timeout=600, check=False)
    assert run.returncode == 0, run.stderr
    expected = run_command(source.read_bytes(), ["-r"], tmp_path)[1]
    assert (tmp_path / "songs-format0" / "rock" / "a.mid").read_bytes() == expected


@pytest.mark.parametrize("keywords, option_argument", [OPTION_SETS[0], OPTION_SETS[3]],
                         ids=["no options", "-ro"])
def test_collection_on_a_local_cluster(keywords, option_argument, tmp_path):
    src = tmp_path / "songs"
    for relative, (data, _) in TREE.items():
        (src / relative).parent.mkdir(parents=True, exist_ok=True)
        (src / relative).write_bytes(data)
    dst = tmp_path / "songs-format0"
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    flags = [f"-{letter}" for letter in option_argument[0][1:]] if option_argument else []
    run = subprocess.run([sys.executable, str(SCRIPT), "--workers", "2", *flags, "songs",
                          "songs-format0"], cwd=tmp_path, env=dict(os.environ, TMPDIR=str(scratch)),
                         capture_output=True, text=True, timeout=600, check=False)

    failed = {relative: reason for relative, (_, reason) in TREE.items() if reason}
    songs = [relative for relative in TREE if relative.lower().endswith(".mid")]
    assert run.returncode == 1, run.stderr
    assert run.stdout == f"{len(songs) - len(failed)} of {len(songs)} files converted\n"
    failure_lines = sorted(line for line in run.stderr.splitlines()
                           if line.startswith("dask_convert: not converted: "))
    assert len(failure_lines) == len(failed), run.stderr
    for line, relative in zip(failure_lines, sorted(failed)):
        assert re.fullmatch(rf"dask_convert: not converted: songs/{re.escape(relative)}: .+ "
                            rf"\({failed[relative]}, reason \d+.*\)", line), line

    written = {str(p.relative_to(dst)) for p in dst.rglob("*") if p.is_file()}
    assert written == {relative for relative in songs if relative not in failed}
    for relative in songs:
        status, expected = run_command(TREE[relative][0], option_argument, tmp_path)
        assert status == (1 if relative in failed else 0), relative
        if expected is not None:
            assert (dst / relative).read_bytes() == expected, relative
