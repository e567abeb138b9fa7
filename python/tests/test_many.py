# SPDX-License-Identifier: MIT
"""convert_many: a list of buffers converted in one call on native threads.
Each result, in the order of the buffers, is what convert returns, or the
exception it raises, under every option set and thread count, for every kind
of bytes-like object; and the errors that stop the whole call."""

import mmap
import os
import sys

import pytest

import tracmeld
from smf import OPTION_SETS

sys.path.insert(0, os.path.join(os.environ["TRACMELD_SOURCE_DIR"], "tests", "system"))
import batchlib  # noqa: E402


def corpus():
    """Every outcome and every way a merge passes bytes over, the shipped
    samples, and songs of many sizes so that threads finish out of order."""
    datas = list(batchlib.FIXTURES.values())
    samples = os.path.join(os.environ["TRACMELD_SOURCE_DIR"], "samples")
    for name in sorted(os.listdir(samples)):
        if name.endswith(".mid"):
            datas.append(batchlib.read_file(os.path.join(samples, name)))
    datas += [batchlib.long_song(seed, 1 + seed * 37 % 300, 2 + seed % 9) for seed in range(40)]
    return datas


CORPUS = corpus()


def one_at_a_time(datas, keywords):
    results = []
    for data in datas:
        try:
            results.append(tracmeld.convert(data, **keywords))
        except tracmeld.Error as error:
            results.append(error)
    return results


def assert_same(got, expected):
    assert len(got) == len(expected)
    for index, (one, other) in enumerate(zip(got, expected)):
        assert type(one) is type(other), index
        if isinstance(other, bytes):
            assert one == other, index
        else:
            assert (str(one), one.report, one.code, one.track) == (
                str(other), other.report, other.code, other.track), index


@pytest.mark.parametrize("keywords, _", OPTION_SETS)
@pytest.mark.parametrize("threads", [1, 3, 8, None])
def test_as_convert_on_the_corpus(keywords, _, threads):
    expected = one_at_a_time(CORPUS, keywords)
    assert {type(result) for result in expected} == {
        bytes, tracmeld.RefusedError, tracmeld.ConversionError}
    assert_same(tracmeld.convert_many(CORPUS, threads=threads, **keywords), expected)


def test_every_kind_of_buffer(tmp_path):
    song = batchlib.FIXTURES["merged, 3 tracks"]
    path = tmp_path / "song.mid"
    path.write_bytes(song)
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        doubled = bytes(b for byte in song for b in (byte, 0))
        datas = [song, bytearray(song), memoryview(song), mapped,
                 memoryview(doubled)[::2],  # not contiguous: read through a copy
                 memoryview(b"xx" + song)[2:], b"", bytearray()]
        # A generator is taken as a list is.
        got = tracmeld.convert_many((data for data in datas), threads=4)
        assert_same(got, one_at_a_time(datas, {}))
    assert tracmeld.convert_many([]) == []


def test_errors_that_stop_the_call():
    song = batchlib.FIXTURES["merged, 3 tracks"]
    # datas, keywords, the exception, words in its message
    cases = [
        ([song, "text"], {}, TypeError, "item 1 of datas"),
        ([song, None], {}, TypeError, "item 1 of datas"),
        (5, {}, TypeError, "not iterable"),
        (song, {}, TypeError, "item 0 of datas"),  # one buffer, not a list of them
        ([song], {"threads": 0}, ValueError, "at least 1"),
        ([song], {"threads": True}, TypeError, "threads"),
        ([song], {"threads": 2.0}, TypeError, "threads"),
    ]
    for datas, keywords, error, words in cases:
        with pytest.raises(error, match=words):
            tracmeld.convert_many(datas, **keywords)


def test_a_bytearray_is_held_while_it_converts():
    data = bytearray(batchlib.long_song(1, 300))
    results = tracmeld.convert_many([data] * 16, threads=4)
    assert results == [tracmeld.convert(data)] * 16
    data.extend(b"resizable again")  # the buffers were let go of
