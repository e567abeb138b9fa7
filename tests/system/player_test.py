# SPDX-License-Identifier: MIT
"""A real player's verdict: FluidSynth renders a generated multi-track file
and each of its four conversions, and the samples must be equal.

Usage: player_test.py TRACMELD

Exits 77 (skipped) when FluidSynth or the TimGM6mb SoundFont is missing.

FluidSynth plays a format 1 file track by track: every 64 samples (1.45 ms
at 44.1 kHz) it sends each track's due events in turn, so events of two
tracks that lie less than one such block apart reach the synthesizer grouped
by track, not in time order, while a format 0 file plays them in time order.
Where such events touch the same note (a Note Off on one track a tick after
a Note On of the same key on another) the two renders differ by the player's
doing, not the converter's. The generated song therefore lets tracks meet on
one channel only on the very same tick, where the player's track order and
the converter's tie order agree.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import midigen  # noqa: E402

SOUNDFONT = "/usr/share/sounds/sf2/TimGM6mb.sf2"
SAMPLE_RATE = 44100
SKIPPED = 77
OPTION_SETS = [[], ["-r"], ["-o"], ["-ro"]]


def render(midi_path, wav_path):
    command = ["fluidsynth", "-ni", "-F", wav_path, "-r", str(SAMPLE_RATE), SOUNDFONT, midi_path]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0 or not os.path.exists(wav_path):
        output = result.stdout.decode(errors="replace")
        sys.exit("fluidsynth failed on %s:\n%s" % (midi_path, output))


def read_wav(path):
    with wave.open(path, "rb") as wav:
        return wav.getparams(), wav.readframes(wav.getnframes())


def peak(frames):
    samples = memoryview(frames).cast("h")
    return max(abs(min(samples)), max(samples))


def describe_difference(expected, actual, frame_size):
    """Where two renders part, for the failure message."""
    length = min(len(expected), len(actual))
    first = next((i for i in range(length) if expected[i] != actual[i]), length)
    seconds = (first // frame_size) / SAMPLE_RATE
    return "renders part at %.4f s (frame %d); lengths %d and %d frames" % (
        seconds,
        first // frame_size,
        len(expected) // frame_size,
        len(actual) // frame_size,
    )


def convert(tracmeld, options, source, target):
    result = subprocess.run([tracmeld] + options + [source, target], stdout=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit("tracmeld %s failed with status %d:\n%r"
                 % (options, result.returncode, result.stdout))
    if b"Done          " not in result.stdout:
        sys.exit("tracmeld %s did not merge the tracks:\n%r" % (options, result.stdout))
    with open(target, "rb") as out:
        head = out.read(14)
    if head[:4] != b"MThd" or head[8:12] != b"\x00\x00\x00\x01":
        sys.exit("tracmeld %s did not write one track of format 0: %r" % (options, head))


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: player_test.py TRACMELD")
    tracmeld = os.path.abspath(argv[1])
    if shutil.which("fluidsynth") is None or not os.path.isfile(SOUNDFONT):
        print(
            "SKIPPED: the player is not installed "
            "(Debian packages fluidsynth and timgm6mb-soundfont)"
        )
        return SKIPPED

    failures = []
    with tempfile.TemporaryDirectory(prefix="tracmeld-player-") as work:
        song = os.path.join(work, "song.mid")
        with open(song, "wb") as out:
            out.write(midigen.player_song())
        render(song, os.path.join(work, "song.wav"))
        params, expected = read_wav(os.path.join(work, "song.wav"))
        frame_size = params.nchannels * params.sampwidth
        # A silent or truncated render would make every comparison pass.
        if params.nframes < 10 * SAMPLE_RATE or peak(expected) < 1000:
            sys.exit("the input's render is too short or silent: %s, peak %d"
                     % (params, peak(expected)))

        outputs = {}
        for options in OPTION_SETS:
            name = "converted%s" % "".join(options)
            converted = os.path.join(work, name + ".mid")
            convert(tracmeld, options, song, converted)
            with open(converted, "rb") as out:
                outputs["".join(options)] = out.read()
            render(converted, os.path.join(work, name + ".wav"))
            actual_params, actual = read_wav(os.path.join(work, name + ".wav"))
            label = "tracmeld %s" % (" ".join(options) or "(no option)")
            if actual_params != params or actual != expected:
                failures.append(
                    "%s: %s" % (label, describe_difference(expected, actual, frame_size))
                )
            else:
                print("%s: %d frames equal to the input's render" % (label, params.nframes))

        # Equal renders only count if the options changed the bytes.
        if not (len(outputs["-r"]) < len(outputs[""]) and len(outputs["-ro"]) < len(outputs["-r"])):
            failures.append("running status did not shrink the output: %s"
                            % {key: len(value) for key, value in outputs.items()})
        if outputs["-o"] == outputs[""]:
            failures.append("-o left the output unchanged")

    for failure in failures:
        print("FAILED " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
