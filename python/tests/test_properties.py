# SPDX-License-Identifier: MIT
"""Properties of generated format 1 files: mido reads the output as one track
holding exactly the input's messages at their absolute times, in time order,
ties by track; and the bytes are the tracmeld command's under every option
set, also for the same files damaged."""

import io

import mido
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import tracmeld
from smf import OPTION_SETS, chunk, header, run_command, varlen

# Derandomized, so that every run tries the same files; no example database.
PROPERTY_SETTINGS = settings(max_examples=120, derandomize=True, database=None, deadline=None,
                             suppress_health_check=[HealthCheck.too_slow,
                                                    HealthCheck.data_too_large])

data_byte = st.integers(0, 127)
channel = st.integers(0, 15)

channel_event = st.one_of(
    st.tuples(st.just(0x80), channel, data_byte, data_byte),  # note off
    st.tuples(st.just(0x90), channel, data_byte, data_byte),  # note on, velocity 0 too
    st.tuples(st.just(0xA0), channel, data_byte, data_byte),  # polyphonic pressure
    st.tuples(st.just(0xB0), channel, data_byte, data_byte),  # control change
    st.tuples(st.just(0xC0), channel, data_byte),  # program change
    st.tuples(st.just(0xD0), channel, data_byte),  # channel pressure
    st.tuples(st.just(0xE0), channel, data_byte, data_byte),  # pitch bend
).map(lambda e: bytes([e[0] | e[1], *e[2:]]))

text = st.binary(min_size=0, max_size=40).map(lambda b: bytes(x & 0x7F for x in b))
meta_event = st.one_of(
    st.tuples(st.sampled_from([0x01, 0x03, 0x05, 0x06]), text),  # text, name, lyric, marker
    st.tuples(st.just(0x51), st.binary(min_size=3, max_size=3)),  # tempo
).map(lambda m: bytes([0xFF, m[0]]) + varlen(len(m[1])) + m[1])

sysex_event = st.binary(min_size=0, max_size=300).map(
    lambda b: b"\xf0" + varlen(len(b) + 1) + bytes(x & 0x7F for x in b) + b"\xf7")

event = st.one_of(channel_event, channel_event, channel_event, meta_event, sysex_event)

# Mostly 0 and one byte, now and then up to four bytes.
delta_time = st.one_of(st.just(0), st.integers(0, 0x7F), st.integers(0, 0x3FFF),
                       st.integers(0, 0x0FFFFFF))


@st.composite
def track_data(draw):
    """A track chunk's data: events, running status where the track's writer
    uses it (a meta or system exclusive event writes the next status again),
    and End of Track."""
    running = draw(st.booleans())
    out = bytearray()
    status = None
    for delta, data in draw(st.lists(st.tuples(delta_time, event), max_size=40)):
        out += varlen(delta)
        if running and data[0] == status:
            out += data[1:]
        else:
            out += data
        status = data[0] if data[0] < 0xF0 else None
    out += varlen(draw(delta_time)) + b"\xff\x2f\x00"
    return bytes(out)


@st.composite
def format1_file(draw):
    tracks = draw(st.lists(track_data(), min_size=1, max_size=9))
    division = draw(st.integers(1, 0x7FFF))
    return header(1, len(tracks), division) + b"".join(chunk(b"MTrk", t) for t in tracks)


def read(data):
    return mido.MidiFile(file=io.BytesIO(data))


def merged_messages(midi_file, note_off_as_on):
    """The input's messages at absolute times, in time order, ties by track,
    closed by one End of Track at the latest End of Track time."""
    timed = []
    end = 0
    for index, track in enumerate(midi_file.tracks):
        now = 0
        for message in track:
            now += message.time
            if message.type == "end_of_track":
                end = max(end, now)
                continue
            if note_off_as_on and message.type == "note_off":
                message = mido.Message("note_on", channel=message.channel, note=message.note,
                                       velocity=0)
            timed.append((now, index, len(timed), message.copy(time=now)))
    timed.sort()
    return [m for _, _, _, m in timed] + [mido.MetaMessage("end_of_track", time=end)]


def absolute(track):
    now = 0
    out = []
    for message in track:
        now += message.time
        out.append(message.copy(time=now))
    return out


@PROPERTY_SETTINGS
@given(format1_file())
def test_mido_reads_the_merged_messages(data):
    source = read(data)
    for keywords, _ in OPTION_SETS:
        output = read(tracmeld.convert(data, **keywords))
        assert output.type == 0 and len(output.tracks) == 1
        assert output.ticks_per_beat == source.ticks_per_beat
        note_off_as_on = keywords.get("note_off_as_on", False) and len(source.tracks) > 1
        assert absolute(output.tracks[0]) == merged_messages(source, note_off_as_on)


@PROPERTY_SETTINGS
@given(format1_file())
def test_bytes_are_the_commands(data):
    for keywords, option_argument in OPTION_SETS:
        assert tracmeld.convert(data, **keywords) == run_command(data, option_argument)[1]


def module_result(data, keywords):
    try:
        return 0, tracmeld.convert(data, **keywords)
    except tracmeld.Error:
        return 1, None


@PROPERTY_SETTINGS
@given(format1_file(), st.data())
def test_damaged_files_as_the_command_takes_them(data, draw):
    """Cut short, a byte changed, or both: the same bytes as the command, or a
    failure where the command fails."""
    damaged = bytearray(data[:draw.draw(st.integers(0, len(data)), label="size")])
    if damaged and draw.draw(st.booleans(), label="change a byte"):
        damaged[draw.draw(st.integers(0, len(damaged) - 1), label="at")] = draw.draw(
            st.integers(0, 255), label="to")
    damaged = bytes(damaged)
    for keywords, option_argument in OPTION_SETS:
        assert module_result(damaged, keywords) == run_command(damaged, option_argument)
