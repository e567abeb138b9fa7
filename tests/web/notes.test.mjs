// SPDX-License-Identifier: MIT
// The piano roll's note reader (web/notes.js), run in Node as the page runs it: a classic
// script that puts its functions on self.TracmeldPage.
//
//   node --test tests/web/notes.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

import { ascii, be, bassTrack, chunk, melodyTrack, midiFile, varlen } from './smf.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const sandbox = { TextDecoder };
sandbox.self = sandbox;
vm.runInNewContext(readFileSync(join(ROOT, 'web/notes.js'), 'utf8'), sandbox,
                   { filename: 'web/notes.js' });
// Copied into this realm, whose arrays deepEqual takes for arrays.
const readNotes = (bytes) => {
    const song = sandbox.TracmeldPage.readNotes(bytes);
    return song === null ? null : structuredClone(song);
};

const END = [0x00, 0xff, 0x2f, 0x00];

function notesOf(track) {
    return track.notes.map(({ start, end, key, channel, velocity }) =>
        [start, end, key, channel, velocity]);
}

// Each case: one track's events and the notes read from it as [start, end, key, channel,
// velocity].
const TRACK_CASES = [
    {
        name: 'Note Off and Note On of velocity 0 both end a note',
        events: [0x00, 0x90, 60, 100, 0x10, 0x80, 60, 64, 0x00, 0x91, 62, 90, 0x20, 0x91, 62, 0, ...END],
        notes: [[0, 16, 60, 0, 100], [16, 48, 62, 1, 90]],
    },
    {
        name: 'running status carries over meta and system exclusive events',
        events: [0x00, 0x92, 64, 70, 0x05, 0xff, 0x01, 0x02, ...ascii('hi'), 0x05, 64, 0,
                 0x00, 0xf0, 0x03, 0x7e, 0x00, 0xf7, 0x01, 65, 80, 0x01, 65, 0, ...END],
        notes: [[0, 10, 64, 2, 70], [11, 12, 65, 2, 80]],
    },
    {
        name: 'the same key struck twice is ended first in, first out',
        events: [0x00, 0x90, 60, 10, 0x01, 60, 20, 0x01, 60, 0, 0x01, 60, 0, ...END],
        notes: [[0, 2, 60, 0, 10], [1, 3, 60, 0, 20]],
    },
    {
        name: 'a note still sounding ends with its track\'s End of Track',
        events: [0x00, 0x90, 60, 10, 0x60, 0xff, 0x2f, 0x00],
        notes: [[0, 96, 60, 0, 10]],
    },
    {
        name: 'events after End of Track are not read',
        events: [0x00, 0x90, 60, 10, 0x00, 0x80, 60, 0, ...END, 0x00, 0x90, 61, 10],
        notes: [[0, 0, 60, 0, 10]],
    },
    {
        name: 'other channel events and their data lengths are passed over',
        events: [0x00, 0xc0, 5, 0x00, 0xd0, 7, 0x00, 0xe0, 0, 64, 0x00, 0xb0, 7, 100,
                 0x00, 0xa0, 60, 5, 0x00, 0xf2, 1, 2, 0x00, 0xf3, 1, 0x00, 0xf6,
                 0x00, 0x93, 67, 1, 0x81, 0x00, 0x83, 67, 0, ...END],
        notes: [[0, 128, 67, 3, 1]],
    },
    {
        name: 'a long delta-time counts in full',
        events: [...varlen(0x0fffffff), 0x90, 60, 10, 0x00, 60, 0, ...END],
        notes: [[0x0fffffff, 0x0fffffff, 60, 0, 10]],
    },
    {
        name: 'a data byte with no status before it ends the track',
        events: [0x00, 60, 10, 0x00, 0x90, 60, 10, ...END],
        notes: [],
    },
    {
        name: 'an event cut short by the chunk\'s end ends the track, its notes kept',
        events: [0x00, 0x90, 60, 10, 0x10, 0x90, 61],
        notes: [[0, 16, 60, 0, 10]],
    },
    {
        name: 'a meta event longer than the chunk ends the track',
        events: [0x00, 0x90, 60, 10, 0x00, 0xff, 0x01, 0x7f, 0x00, 0x80, 60, 0],
        notes: [[0, 0, 60, 0, 10]],
    },
];

test('notes, times, keys and channels of one track', async (t) => {
    for (const { name, events, notes } of TRACK_CASES) {
        await t.test(name, () => {
            const song = readNotes(midiFile(1, 96, [events]));
            assert.equal(song.tracks.length, 1);
            assert.deepEqual(notesOf(song.tracks[0]), notes);
            assert.equal(song.noteCount, notes.length);
        });
    }
});

test('the header, every track\'s count and the counts per channel', () => {
    const song = readNotes(midiFile(1, 480, [melodyTrack(400), bassTrack(350), [...END]]));
    assert.equal(song.format, 1);
    assert.equal(song.division, 480);
    assert.deepEqual(song.tracks.map((track) => track.notes.length), [400, 350, 0]);
    assert.equal(song.noteCount, 750);
    assert.equal(song.tracks[0].name, 'Piano');
    assert.equal(song.tracks[0].channels[0], 400);
    assert.equal(song.tracks[1].channels[1], 350);
    assert.equal(song.endTime, Math.max(...song.tracks.map((track) => track.endTime)));
});

test('chunks other than MTrk are passed over, and no more tracks than the header says are read',
     () => {
         const bytes = Buffer.from([
             ...chunk('MThd', [...be(1, 2), ...be(2, 2), ...be(96, 2)]),
             ...chunk('XYZW', [1, 2, 3]),
             ...chunk('MTrk', [0x00, 0x90, 60, 1, ...END]),
             ...chunk('MTrk', [0x00, 0x90, 61, 1, ...END]),
             ...chunk('MTrk', [0x00, 0x90, 62, 1, ...END]),
         ]);
         const song = readNotes(bytes);
         assert.deepEqual(song.tracks.map((track) => track.notes[0].key), [60, 61]);
     });

test('a chunk that claims more bytes than the file has is read to the file\'s end', () => {
    const bytes = Buffer.from([
        ...chunk('MThd', [...be(1, 2), ...be(1, 2), ...be(96, 2)]),
        ...chunk('MTrk', [0x00, 0x90, 60, 1, 0x08, 0x80, 60, 0], 5000),
    ]);
    assert.deepEqual(notesOf(readNotes(bytes).tracks[0]), [[0, 8, 60, 0, 1]]);
});

test('a longer header is passed over to the tracks', () => {
    const bytes = Buffer.from([
        ...chunk('MThd', [...be(1, 2), ...be(1, 2), ...be(96, 2), 0xaa, 0xbb]),
        ...chunk('MTrk', [0x00, 0x90, 60, 1, ...END]),
    ]);
    assert.equal(readNotes(bytes).noteCount, 1);
});

test('a track name in Shift_JIS or UTF-8 is read as text', () => {
    const name = (bytes) => readNotes(midiFile(1, 96, [[0x00, 0xff, 0x03, bytes.length, ...bytes,
                                                         ...END]])).tracks[0].name;
    assert.equal(name([0x83, 0x73, 0x83, 0x41, 0x83, 0x6d]), 'ピアノ');
    assert.equal(name([...Buffer.from('Basse électrique')]), 'Basse électrique');
});

test('bytes that are no MIDI file give no song', () => {
    for (const bytes of [Buffer.alloc(0), Buffer.from('RIFF\x24\x00\x00\x00WAVEfmt ', 'latin1'),
                         Buffer.from('MThd\x00\x00\x00\x06\x00\x01', 'latin1'),
                         Buffer.from('MThd\x00\x00\x00\x02\x00\x01\x00\x01\x00\x60', 'latin1')]) {
        assert.equal(readNotes(bytes), null);
    }
});

// Damaged files: every byte of a real file changed in turn, and the file cut at every length,
// are read without an exception and without reading a note from past the file's end.
test('damaged files are read without fault', () => {
    const good = readFileSync(join(ROOT, 'samples/song-format1.mid'));
    const goodCount = readNotes(good).noteCount;
    for (let length = 0; length < good.length; length += 1) {
        const song = readNotes(good.subarray(0, length));
        assert.ok(song === null || song.noteCount <= goodCount, `cut at ${length}`);
    }
    let seed = 12345;
    const random = () => {
        seed = (seed * 1103515245 + 12345) % 2 ** 31;
        return seed;
    };
    for (let at = 0; at < good.length; at += 1) {
        const damaged = Buffer.from(good);
        damaged[at] = random() & 0xff;
        const song = readNotes(damaged);
        if (song !== null) {
            for (const track of song.tracks) {
                for (const note of track.notes) {
                    assert.ok(note.end >= note.start && note.key < 128 && note.channel < 16);
                }
            }
        }
    }
});
