#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""One vocabulary: every front end's words for outcomes, reasons and track
endings are those of words/words.json, and every front end numbers tracks
from 1.

Usage: words_test.py SOURCE_DIR TRACMELD TRACMELD_BATCH
       words_test.py --rebuilt SOURCE_DIR [--python]

- The table made into the library's header by words/generate.cmake: a changed
  text comes out changed, and a table whose codes are not the public header's
  does not compile.
- The same damaged files in tracmeld (standard error), tracmeld-batch (its
  line and its report) and Python (the exception, where the module is
  importable): the same words and the same track number, "track 3" for the
  third track chunk.
- The copies that ship as plain files (the npm package's codes and types, the
  page's plain words, the library's manual page) name the table's codes and
  names.

With --rebuilt the project is configured and built anew in a temporary folder
with one reason text of the table changed (TRACMELD_WORDS_TABLE), and
tracmeld, tracmeld-batch and, with --python, the Python module built there say
the new words and nowhere the old.
"""

import dataclasses
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED " + message)


def chunk(tag, data, claimed=None):
    return tag + struct.pack(">I", len(data) if claimed is None else claimed) + data


def header(format_word, tracks):
    return chunk(b"MThd", struct.pack(">HHH", format_word, tracks, 480))


END = bytes.fromhex("00FF2F00")

# (name, bytes, reason name, track number or None)
CASES = [
    ("third track chunk past the end",
     header(1, 3) + chunk(b"MTrk", END) + chunk(b"MTrk", END) + chunk(b"MTrk", END, 256),
     "TRACK_PAST_END", 3),
    ("third track chunk not MTrk",
     header(1, 3) + chunk(b"MTrk", END) + chunk(b"MTrk", END) + chunk(b"XTrk", END),
     "TRACK_MISSING", 3),
    ("running status with no status in track 2",
     header(1, 2) + chunk(b"MTrk", END) + chunk(b"MTrk", bytes.fromhex("003C64")),
     "NO_STATUS", 2),
    ("not a MIDI file", b"RIFF" + bytes(10), "NO_HEADER", None),
    ("format 2", header(2, 1) + chunk(b"MTrk", END), "FORMAT", None),
]


def load_table(path):
    with open(path, encoding="utf-8") as stream:
        return json.load(stream)


def by_name(entries):
    return {entry["name"]: entry for entry in entries}


def expected_words(table, reason, track):
    text = by_name(table["reasons"])[reason]["text"]
    return text if track is None else "%s (track %d)" % (text, track)


def check_generator(source, table):
    """A changed text comes out changed; codes that are not the header's fail to compile."""
    generator = os.path.join(source, "words", "generate.cmake")
    compiler = shutil.which("c++")
    with tempfile.TemporaryDirectory(prefix="tracmeld-words-") as work:
        def generate(changed, name):
            path = os.path.join(work, name + ".json")
            with open(path, "w", encoding="utf-8") as stream:
                json.dump(changed, stream)
            out = os.path.join(work, name)
            os.makedirs(out)
            run = subprocess.run(["cmake", "-DTABLE=" + path,
                                  "-DCXX=" + os.path.join(out, "words", "library_words.hpp"),
                                  "-DPYTHON=" + os.path.join(out, "_words.py"),
                                  "-P", generator], capture_output=True, check=False)
            return run, out

        def compiles(out):
            unit = os.path.join(out, "unit.cpp")
            with open(unit, "w", encoding="utf-8") as stream:
                stream.write('#include "words/library_words.hpp"\n')
            return subprocess.run([compiler, "-std=c++17", "-fsyntax-only",
                                   "-I", os.path.join(source, "include"), "-I", out, unit],
                                  capture_output=True, check=False)

        changed = json.loads(json.dumps(table))
        past_end = next(r for r in changed["reasons"] if r["name"] == "TRACK_PAST_END")
        old_text = past_end["text"]
        past_end["text"] = 'track chunk cut "short" \\ here'
        run, out = generate(changed, "changed")
        check(run.returncode == 0, "the generator refused a changed text: %r" % run.stderr)
        with open(os.path.join(out, "words", "library_words.hpp"), encoding="utf-8") as stream:
            header_text = stream.read()
        check('{"TRACK_PAST_END", "track chunk cut \\"short\\" \\\\ here"}' in header_text
              and old_text not in header_text,
              "the changed text is not what the library's words are made of")
        if compiler:
            check(compiles(out).returncode == 0, "the changed table's header does not compile")

        # Two codes swapped: the names no longer stand at the header's codes.
        swapped = json.loads(json.dumps(table))
        reasons = swapped["reasons"]
        reasons[5]["name"], reasons[6]["name"] = reasons[6]["name"], reasons[5]["name"]
        run, out = generate(swapped, "swapped")
        check(run.returncode == 0, "the generator refused a table it should write")
        if compiler:
            compiled = compiles(out)
            check(compiled.returncode != 0 and b"the table's code" in compiled.stderr,
                  "a table whose codes are not the header's compiles")

        # A code out of its place is refused by the generator itself.
        gap = json.loads(json.dumps(table))
        gap["reasons"][3]["code"] = 30
        run, _ = generate(gap, "gap")
        check(run.returncode != 0 and b"has code 30, not 3" in run.stderr,
              "the generator wrote a table with a code out of its place")


def check_front_ends(table, tracmeld, batch):
    """The same files: the same words and track numbers in every front end."""
    try:
        import tracmeld as module
    except ImportError:
        module = None
        print("the Python module is not importable here: its cases are left out")
    with tempfile.TemporaryDirectory(prefix="tracmeld-words-") as work:
        source = os.path.join(work, "songs")
        os.makedirs(source)
        names = {}
        for number, (name, data, _, _) in enumerate(CASES):
            names[name] = "case%d.mid" % number
            with open(os.path.join(source, names[name]), "wb") as stream:
                stream.write(data)
        report_path = os.path.join(work, "report.jsonl")
        run = subprocess.run([batch, "-q", "--report", report_path, source,
                              os.path.join(work, "out")], capture_output=True, check=False)
        batch_lines = run.stderr.decode("utf-8").splitlines()
        with open(report_path, encoding="utf-8") as stream:
            reports = {entry["path"]: entry for entry in map(json.loads, stream)}
        for name, data, reason, track in CASES:
            words = expected_words(table, reason, track)
            file_name = names[name]
            path = os.path.join(source, file_name)
            outcome = "refused" if reason in ("NO_HEADER", "FORMAT") else "failed"

            tool = subprocess.run([tracmeld, path, os.path.join(work, "out.mid")],
                                  capture_output=True, check=False)
            check(tool.stderr.decode("utf-8") == "tracmeld: %s: %s\n" % (path, words),
                  "%s: tracmeld says %r, the table %r" % (name, tool.stderr, words))
            # Both to one place: the reason comes after the tool's own lines.
            both = subprocess.run([tracmeld, path, os.path.join(work, "out.mid")],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
            check(both.stdout == tool.stdout + tool.stderr,
                  "%s: with 2>&1 tracmeld writes %r" % (name, both.stdout[-120:]))
            line = "tracmeld-batch: %s: %s: %s" % (file_name, outcome, words)
            check(line in batch_lines,
                  "%s: tracmeld-batch's lines %r lack %r" % (name, batch_lines, line))
            entry = reports.get(file_name, {})
            check(entry.get("outcome") == outcome and entry.get("reason") == words,
                  "%s: the report reads %r, not %s %r" % (name, entry, outcome, words))
            if module is not None:
                try:
                    module.convert(data)
                    check(False, "%s: Python converted it" % name)
                except module.Error as error:
                    number = getattr(error, "track_number", None)
                    check(error.name == reason and error.reason == words.split(" (track")[0]
                          and number == track
                          and getattr(error.report, "reason_track_number", None) == track,
                          "%s: Python's exception has %s %r, track_number %r" % (
                              name, error.name, error.reason, number))
                    suffix = ")" if track is None else ", track %d)" % track
                    check(str(error).endswith(suffix),
                          "%s: Python's message %r does not end in %r" % (name, str(error),
                                                                         suffix))
        if module is not None:
            check([member.value for member in module.Outcome]
                  == [entry["name"] for entry in table["outcomes"]],
                  "Python's Outcome is not the table's")
            check([(member.name, member.value) for member in module.Reason]
                  == [(entry["name"], entry["code"]) for entry in table["reasons"]],
                  "Python's Reason is not the table's")
            check([(member.name, member.value) for member in module.TrackEnding]
                  == [(entry["name"].upper(), entry["code"]) for entry in table["track_endings"]],
                  "Python's TrackEnding is not the table's")
            # The compiled part sets the report's fields by name: each of the class's, no other.
            two_tracks = header(1, 2) + chunk(b"MTrk", END) + chunk(b"MTrk", END)
            report = module.convert_with_report(two_tracks)[1]
            fields = [field.name for field in dataclasses.fields(module.Report)]
            check(sorted(vars(report)) == sorted(fields),
                  "the compiled part sets %r, the Report has %r" % (sorted(vars(report)), fields))
            check(report.tracks[0] == (0, module.TrackEnding.END_OF_TRACK, 0)
                  and type(report.tracks[0]) is module.TrackReport,
                  "the compiled part's track reports are not TrackReport(events, ending, ...)")
            from tracmeld import _tracmeld
            for entry in table["reasons"]:
                check(_tracmeld.reason_text(entry["code"]) == entry["text"]
                      and _tracmeld.reason_name(entry["code"]) == entry["name"],
                      "the library's words for reason %d are not the table's" % entry["code"])


def check_plain_copies(source, table):
    """What ships as written: the npm package's codes and types, the page's words."""
    def read(*parts):
        with open(os.path.join(source, *parts), encoding="utf-8") as stream:
            return stream.read()

    reasons = by_name(table["reasons"])
    converter = read("js", "converter.js")
    constants = dict((name, int(value)) for name, value in
                     re.findall(r"^const (\w+) = (\d+);$", converter, re.M))
    for entry in table["outcomes"]:
        name = entry["name"].upper()
        check(constants.get(name) == entry["code"],
              "js/converter.js: %s is %r, the table's code %d" % (name, constants.get(name),
                                                                   entry["code"]))
    for name, value in constants.items():
        if name.startswith("REASON_"):
            entry = reasons.get(name[len("REASON_"):])
            check(entry is not None and entry["code"] == value,
                  "js/converter.js: %s = %d is not the table's" % (name, value))
    types = read("js", "index.d.ts")
    for union in ("RefusedCode", "FailureCode"):
        found = re.search(r"export type %s =([^;]*);" % union, types)
        names = re.findall(r"'(\w+)'", found.group(1)) if found else []
        check(names and all(name in reasons for name in names),
              "js/index.d.ts: %s names %r, not all the table's" % (union, names))
    endings = re.search(r"export type TrackEnding =([^;]*);", types)
    check(endings is not None and re.findall(r"'([\w-]+)'", endings.group(1))
          == [entry["name"].replace("_", "-") for entry in table["track_endings"]],
          "js/index.d.ts: TrackEnding is not the table's endings")
    manual = read("doc", "tracmeld.3.in")
    listed = [(name, int(code)) for name, code in
              re.findall(r'^\.BR TRACMELD_REASON_(\w+) " \((\d+)\)"$', manual, re.M)]
    check(listed == [(entry["name"], entry["code"]) for entry in table["reasons"][1:]],
          "doc/tracmeld.3.in: ERRORS lists %r, not the table's reasons" % listed)
    page = read("web", "app.js")
    plain = re.search(r"const PLAIN_FAILURES = \{(.*?)\};", page, re.S)
    keys = re.findall(r"^\s*(\w+):", plain.group(1), re.M) if plain else []
    check(keys and all(key in reasons for key in keys),
          "web/app.js: PLAIN_FAILURES has keys %r that are not the table's reasons" % keys)


def check_rebuilt(source, table, python):
    """One text changed in the table: every front end built from it says the new words."""
    changed = json.loads(json.dumps(table))
    past_end = next(r for r in changed["reasons"] if r["name"] == "TRACK_PAST_END")
    old_text = past_end["text"]
    new_text = past_end["text"] = "track chunk cut short"
    name, data, _, track = CASES[0]
    with tempfile.TemporaryDirectory(prefix="tracmeld-words-rebuilt-") as work:
        table_path = os.path.join(work, "words.json")
        with open(table_path, "w", encoding="utf-8") as stream:
            json.dump(changed, stream)
        build = os.path.join(work, "build")
        targets = ["tracmeld", "tracmeld-batch"] + (["_tracmeld"] if python else [])
        for command in (["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                         "-DTRACMELD_BUILD_TESTS=OFF", "-DTRACMELD_WORDS_TABLE=" + table_path,
                         "-DTRACMELD_BUILD_PYTHON=" + ("ON" if python else "OFF")],
                        ["cmake", "--build", build, "-j4", "--target", *targets]):
            run = subprocess.run(command, capture_output=True, check=False)
            if run.returncode != 0:
                sys.stdout.buffer.write(run.stdout + run.stderr)
                sys.exit("the build with the changed table failed: %s" % " ".join(command))
        songs = os.path.join(work, "songs")
        os.makedirs(songs)
        path = os.path.join(songs, "cut.mid")
        with open(path, "wb") as stream:
            stream.write(data)
        words = "%s (track %d)" % (new_text, track)
        tool = subprocess.run([os.path.join(build, "tracmeld"), path,
                               os.path.join(work, "out.mid")], capture_output=True, check=False)
        check(tool.stderr.decode("utf-8") == "tracmeld: %s: %s\n" % (path, words),
              "rebuilt tracmeld says %r" % tool.stderr)
        report_path = os.path.join(work, "report.jsonl")
        batch = subprocess.run([os.path.join(build, "tracmeld-batch"), "-q", "--report",
                                report_path, songs, os.path.join(work, "out")],
                               capture_output=True, check=False)
        check(batch.stderr.decode("utf-8") == "tracmeld-batch: cut.mid: failed: %s\n" % words,
              "rebuilt tracmeld-batch says %r" % batch.stderr)
        with open(report_path, encoding="utf-8") as stream:
            check(json.loads(stream.readline())["reason"] == words,
                  "rebuilt tracmeld-batch's report does not give the new words")
        if python:
            package = os.path.join(work, "package", "tracmeld")
            os.makedirs(package)
            for built in os.listdir(os.path.join(build, "python")):
                if built.startswith("_tracmeld") and built.endswith(".so"):
                    shutil.copy(os.path.join(build, "python", built), package)
            shutil.copy(os.path.join(build, "generated", "_words.py"), package)
            shutil.copy(os.path.join(source, "python", "tracmeld", "__init__.py"), package)
            script = ("import sys, tracmeld\n"
                      "try:\n    tracmeld.convert(open(sys.argv[1], 'rb').read())\n"
                      "except tracmeld.Error as error:\n    print(error)\n")
            run = subprocess.run([sys.executable, "-c", script, path], capture_output=True,
                                 check=False, env=dict(os.environ, PYTHONPATH=os.path.dirname(package)))
            check(run.stdout.decode("utf-8") == "%s (TRACK_PAST_END, reason 6, track %d)\n"
                  % (new_text, track), "rebuilt Python says %r %r" % (run.stdout, run.stderr))
        for binary in ("tracmeld", "tracmeld-batch"):
            with open(os.path.join(build, binary), "rb") as stream:
                check(old_text.encode() not in stream.read(),
                      "rebuilt %s still holds the old words" % binary)


def main(argv):
    if len(argv) in (3, 4) and argv[1] == "--rebuilt":
        source = os.path.abspath(argv[2])
        check_rebuilt(source, load_table(os.path.join(source, "words", "words.json")),
                      argv[3:] == ["--python"])
        if failures:
            sys.exit("%d checks failed" % len(failures))
        print("every front end built from a changed table says the changed words")
        return
    if len(argv) != 4:
        sys.exit("usage: words_test.py SOURCE_DIR TRACMELD TRACMELD_BATCH\n"
                 "       words_test.py --rebuilt SOURCE_DIR [--python]")
    source, tracmeld, batch = argv[1], os.path.abspath(argv[2]), os.path.abspath(argv[3])
    table = load_table(os.path.join(source, "words", "words.json"))
    check_generator(source, table)
    check_front_ends(table, tracmeld, batch)
    check_plain_copies(source, table)
    if failures:
        sys.exit("%d checks failed" % len(failures))
    print("every front end speaks the table's words")


if __name__ == "__main__":
    main(sys.argv)
