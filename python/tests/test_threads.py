# SPDX-License-Identifier: MIT
"""Many conversions at once on a ThreadPoolExecutor give the bytes, and the
failures, of the same conversions one at a time; the GIL is released while
a conversion and its save run."""

import os
import random
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

import tracmeld
from smf import OPTION_SETS, chunk, header, varlen

THREADS = 8


def song(seed):
    """A file of 2 to 24 tracks and about 2 to 400 KiB; one in ten broken."""
    rng = random.Random(seed)
    tracks = []
    for track in range(rng.randint(2, 24)):
        ch = track % 16
        event = bytearray()
        for step in range(rng.randint(1, 80)):
            event += varlen(rng.choice([0, 0, 1, 30, 120, 500]))
            event += bytes([0x90 | ch, (step * 7 + track) % 128, 1 + step % 127])
            event += varlen(rng.choice([0, 10, 60])) + bytes([0x80 | ch, (step * 7 + track) % 128, 64])
        if rng.random() < 0.3:
            event += b"\x00\xff\x01\x05lyric"
        tracks.append(bytes(event) * rng.randint(1, 40) + b"\x00\xff\x2f\x00")
    data = header(1, len(tracks), 96 + seed % 400) + b"".join(chunk(b"MTrk", t) for t in tracks)
    if seed % 10 == 3:
        data = data[: rng.randint(14, len(data) - 1)]  # cut short
    elif seed % 10 == 7:
        data = data[:8] + b"\x00\x02" + data[10:]  # format 2: refused
    return data


SONGS = [song(seed) for seed in range(240)]


def outcome(data, keywords):
    try:
        return tracmeld.convert(data, **keywords)
    except tracmeld.Error as error:
        return (type(error).__name__, error.code, error.track)


def test_threads_give_the_bytes_of_one_at_a_time():
    jobs = [(data, keywords) for data in SONGS for keywords, _ in OPTION_SETS]
    alone = [outcome(data, keywords) for data, keywords in jobs]
    assert any(isinstance(result, tuple) for result in alone)
    assert sum(len(result) for result in alone if isinstance(result, bytes)) > 20_000_000
    order = list(range(len(jobs)))
    random.Random(1).shuffle(order)
    with ThreadPoolExecutor(max_workers=THREADS) as pool:
        together = dict(zip(order, pool.map(lambda i: outcome(*jobs[i]), order)))
    assert [together[i] for i in range(len(jobs))] == alone


def test_threads_share_one_input():
    """One bytearray and one mmap-like memoryview read by every thread at once."""
    data = max((d for i, d in enumerate(SONGS) if i % 10 not in (3, 7)), key=len)
    expected = tracmeld.convert(data, running_status=True)
    shared = [bytearray(data), memoryview(data)]
    with ThreadPoolExecutor(max_workers=THREADS) as pool:
        results = list(pool.map(lambda i: tracmeld.convert(shared[i % 2], running_status=True),
                                range(64)))
    assert results == [expected] * 64


def test_threads_convert_files(tmp_path):
    sources = []
    for index, data in enumerate(SONGS):
        path = tmp_path / f"song-{index}.mid"
        path.write_bytes(data)
        sources.append(path)

    def convert_one(index):
        try:
            return tracmeld.convert_file(sources[index], tmp_path / f"out-{index}.mid",
                                         note_off_as_on=True).output_size
        except tracmeld.Error as error:
            return error.name

    with ThreadPoolExecutor(max_workers=THREADS) as pool:
        results = list(pool.map(convert_one, range(len(SONGS))))
    for index, data in enumerate(SONGS):
        expected = outcome(data, {"note_off_as_on": True})
        target = tmp_path / f"out-{index}.mid"
        if isinstance(expected, bytes):
            assert (results[index], target.read_bytes()) == (len(expected), expected)
        else:
            assert (results[index], target.exists()) == (expected[1].name, False)


# The save of convert_file opens the FIFO and waits there for a reader, which
# only this interpreter's main thread can be: were the GIL held meanwhile,
# neither would go on.
FIFO_READER = textwrap.dedent("""
    import os, sys, threading, tracmeld
    source, fifo = sys.argv[1:]
    worker = threading.Thread(target=tracmeld.convert_file, args=(source, fifo))
    worker.start()
    with open(fifo, "rb") as pipe:
        received = pipe.read()
    worker.join()
    with open(source, "rb") as song:
        print(received == tracmeld.convert(song.read()))
""")


def test_gil_is_released_while_saving(tmp_path):
    source = tmp_path / "song.mid"
    source.write_bytes(SONGS[0])
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    run = subprocess.run([sys.executable, "-c", FIFO_READER, str(source), str(fifo)],
                         capture_output=True, text=True, timeout=120, check=False)
    assert (run.returncode, run.stdout, run.stderr) == (0, "True\n", "")
