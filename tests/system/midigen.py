# SPDX-License-Identifier: MIT
"""Builds Standard MIDI Files from event lists, for the tests that play or
convert whole files.

A track is a list of (tick, event bytes) pairs in absolute ticks. Pairs with
the same tick keep their list order, so a Note Off that ends a note and the
Note On that starts the next one on the same tick stay in that order.
"""

import struct
import sys

END_OF_TRACK = b"\xff\x2f\x00"


def varlen(value):
    """The shortest variable-length quantity for value."""
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def meta(kind, data):
    return bytes([0xFF, kind]) + varlen(len(data)) + data


def tempo(microseconds_per_quarter):
    return meta(0x51, microseconds_per_quarter.to_bytes(3, "big"))


def sysex(data):
    return b"\xf0" + varlen(len(data)) + data


def track_data(events, running_status=False, end_tick=None):
    """Track chunk data: events sorted by tick (stable), delta-times, and an
    End of Track event at end_tick (or at the last event's tick).

    With running_status, a channel status that repeats the one before is left
    out, as many sequencers write their files. A meta or system exclusive
    event cancels it, as the file format says, so the next channel event
    carries its status again.
    """
    ordered = sorted(events, key=lambda pair: pair[0])
    out = bytearray()
    now = 0
    last_status = None
    for tick, event in ordered:
        out += varlen(tick - now)
        now = tick
        status = event[0]
        if running_status and status < 0xF0 and status == last_status:
            out += event[1:]
        else:
            out += event
        last_status = status if status < 0xF0 else None
    final = now if end_tick is None else max(end_tick, now)
    out += varlen(final - now) + END_OF_TRACK
    return bytes(out)


def chunk(tag, data):
    return tag + struct.pack(">I", len(data)) + data


def smf(format_word, division, tracks):
    """A whole file from already built track data blocks."""
    header = chunk(b"MThd", struct.pack(">HHH", format_word, len(tracks), division))
    return header + b"".join(chunk(b"MTrk", data) for data in tracks)


def note(events, tick, length, channel, key, velocity, off_as_on=False):
    """Appends a note; off_as_on writes its end as Note On with velocity 0."""
    events.append((tick, bytes([0x90 | channel, key, velocity])))
    if off_as_on:
        events.append((tick + length, bytes([0x90 | channel, key, 0])))
    else:
        events.append((tick + length, bytes([0x80 | channel, key, 64])))


def controller(channel, number, value):
    return bytes([0xB0 | channel, number, value])


def program(channel, number):
    return bytes([0xC0 | channel, number])


def pitch_bend(channel, value):
    """value from 0 to 16383, 8192 is the centre."""
    return bytes([0xE0 | channel, value & 0x7F, value >> 7])


DIVISION = 480
BAR = 4 * DIVISION


def conductor_track():
    events = [
        (0, meta(0x03, b"tracmeld player test")),
        (0, sysex(b"\x7e\x7f\x09\x01\xf7")),  # General MIDI on
        (0, meta(0x58, b"\x04\x02\x18\x08")),
        (0, tempo(500000)),  # 120 per minute
        (2 * BAR, tempo(666667)),  # 90
        (3 * BAR, tempo(400000)),  # 150
        (4 * BAR + 2 * DIVISION, tempo(545455)),  # 110, in the middle of a bar
    ]
    return track_data(events, end_tick=6 * BAR)


def melody_track():
    """Channel 0: legato lines where a note ends on the tick the next starts,
    the same key repeated back to back, volume and pan moves."""
    ch = 0
    events = [
        (0, meta(0x03, b"melody")),
        (0, program(ch, 0)),
        (0, controller(ch, 7, 100)),
        (0, controller(ch, 10, 40)),
    ]
    keys = [60, 62, 64, 64, 65, 67, 67, 69, 71, 72, 72, 71, 69, 67, 65, 64]
    tick = 0
    for index, key in enumerate(keys * 2):
        length = DIVISION // 2 if index % 3 else DIVISION
        note(events, tick, length, ch, key, 70 + (index * 7) % 40)
        tick += length
    events.append((BAR + DIVISION, controller(ch, 10, 90)))
    events.append((3 * BAR, controller(ch, 7, 80)))
    return track_data(events, running_status=True)


def bass_track():
    """Channel 1: pitch bend sweeps and modulation, notes ended by Note On
    with velocity 0."""
    ch = 1
    events = [(0, program(ch, 33)), (0, controller(ch, 7, 110))]
    for bar in range(6):
        key = [36, 41, 43, 36, 45, 43][bar]
        for beat in range(4):
            start = bar * BAR + beat * DIVISION
            note(events, start, DIVISION, ch, key + (beat % 2) * 12, 90, off_as_on=True)
    for step in range(48):
        tick = BAR + step * 20
        events.append((tick, pitch_bend(ch, 8192 + step * 120)))
    events.append((BAR + 48 * 20, pitch_bend(ch, 8192)))
    for step in range(32):
        events.append((3 * BAR + step * 30, controller(ch, 1, (step * 4) % 128)))
    return track_data(events, running_status=True)


def drum_track():
    ch = 9
    events = []
    for bar in range(6):
        for eighth in range(8):
            start = bar * BAR + eighth * (DIVISION // 2)
            note(events, start, 60, ch, 42, 60 + eighth * 5)
            if eighth % 4 == 0:
                note(events, start, 60, ch, 36, 110)
            if eighth % 4 == 2:
                note(events, start, 60, ch, 38, 100)
    return track_data(events)


def pad_track():
    """Channel 2: sustain pedal, expression swells and a program change in
    the middle of the piece."""
    ch = 2
    events = [(0, program(ch, 48)), (0, controller(ch, 7, 90))]
    chords = [(60, 64, 67), (65, 69, 72), (67, 71, 74), (60, 64, 67), (57, 60, 64), (59, 62, 67)]
    for bar, chord in enumerate(chords):
        for key in chord:
            note(events, bar * BAR, BAR, ch, key, 60)
        events.append((bar * BAR, controller(ch, 64, 127)))
        events.append((bar * BAR + BAR - DIVISION, controller(ch, 64, 0)))
        for step in range(8):
            events.append((bar * BAR + step * 120, controller(ch, 11, 60 + step * 8)))
    events.append((3 * BAR, program(ch, 52)))
    return track_data(events)


def answer_track():
    """Channel 2 again, from another track: its notes start on the very tick
    where the pad track ends the same key, so the two tracks' events at that
    tick must keep track order."""
    ch = 2
    events = [(0, meta(0x03, b"answer"))]
    for bar in range(1, 6):
        note(events, bar * BAR, DIVISION, ch, 67 if bar % 2 else 64, 80)
    return track_data(events)


def player_song():
    """A format 1 file of six tracks that exercises what a player listens to."""
    tracks = [
        conductor_track(),
        melody_track(),
        bass_track(),
        drum_track(),
        pad_track(),
        answer_track(),
    ]
    return smf(1, DIVISION, tracks)


def small_song(seed, track_count=3):
    """A short format 1 file; seed varies the notes so files differ."""
    tracks = [track_data([(0, tempo(500000 + seed * 1000))], end_tick=BAR)]
    for index in range(1, track_count):
        events = [(0, program(index, (seed + index) % 128))]
        for step in range(4):
            key = 48 + (seed * 5 + index * 7 + step * 3) % 36
            note(events, step * DIVISION, DIVISION, index, key, 80)
        tracks.append(track_data(events, running_status=bool(seed % 2)))
    return smf(1, DIVISION, tracks)


def format0_song(seed):
    events = [(0, tempo(600000))]
    for step in range(4):
        note(events, step * DIVISION, DIVISION, 0, 60 + seed + step, 90)
    return smf(0, DIVISION, [track_data(events)])


def main(argv):
    if len(argv) != 3 or argv[1] not in ("player-song",):
        sys.stderr.write("usage: midigen.py player-song OUTPUT\n")
        return 2
    with open(argv[2], "wb") as out:
        out.write(player_song())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
