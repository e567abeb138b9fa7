// SPDX-License-Identifier: MIT
// A generated folder of songs as a user keeps them: 50 MIDI files in the folder and three
// subfolders (one nested), names with spaces, accents, Japanese and every extension case,
// format 0 files among them, two broken files, and files that are no MIDI files at all.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { ascii, bassTrack, be, chunk, melodyTrack, midiFile, varlen } from './smf.mjs';

// Chords on channel 3 (index 2): three keys struck together, held for a beat.
export function chordTrack(chords, name = 'Strings') {
    const events = [0x00, 0xff, 0x03, name.length, ...ascii(name), 0x00, 0xc2, 0x30];
    for (let chord = 0; chord < chords; chord += 1) {
        const root = 0x30 + ((chord * 5) % 12);
        events.push(0x00, 0x92, root, 0x50, 0x00, root + 4, 0x50, 0x00, root + 7, 0x50);
        events.push(...varlen(96), 0x82, root, 0x00, 0x00, root + 4, 0x00, 0x00, root + 7, 0x00);
    }
    events.push(0x00, 0xff, 0x2f, 0x00);
    return events;
}

// Drums on channel 10 (index 9): kick, snare and hi-hat, short notes.
export function drumTrack(beats) {
    const events = [0x00, 0xff, 0x03, 0x05, ...ascii('Drums')];
    for (let beat = 0; beat < beats; beat += 1) {
        const key = beat % 2 === 0 ? 36 : 38;
        events.push(0x00, 0x99, key, 0x64, 0x00, 42, 0x40, 0x0c, key, 0x00, 0x00, 42, 0x00);
        events.push(0x24, 0x99, 42, 0x30, 0x0c, 42, 0x00, 0x24, 0xb9, 0x07, 0x60);
    }
    events.push(0x00, 0xff, 0x2f, 0x00);
    return events;
}

// Notes each generated track holds, for the piano roll's counts.
export function chordNotes(chords) {
    return chords * 3;
}

export function drumNotes(beats) {
    return beats * 3;
}

const CONDUCTOR = [0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20, 0x00, 0xff, 0x58, 0x04, 0x04, 0x02,
                   0x18, 0x08, 0x00, 0xff, 0x2f, 0x00];

// The song of index i: two to five tracks, sizes that differ from file to file.
export function song(index) {
    const size = 20 + ((index * 37) % 180);
    const tracks = [CONDUCTOR, melodyTrack(size), bassTrack(Math.ceil(size / 2))];
    const notes = [0, size, Math.ceil(size / 2)];
    if (index % 2 === 0) {
        tracks.push(chordTrack(Math.ceil(size / 4)));
        notes.push(chordNotes(Math.ceil(size / 4)));
    }
    if (index % 3 === 0) {
        tracks.push(drumTrack(size));
        notes.push(drumNotes(size));
    }
    return { bytes: midiFile(1, 480, tracks), notes };
}

// Two files that cannot be converted, each for its own reason.
export const BROKEN = {
    'rock/not really midi.mid': Buffer.from('RIFF\x24\x00\x00\x00WAVEfmt ', 'latin1'),
    // The header says two tracks; the second chunk claims more bytes than the file has.
    'jazz/live/cut short.mid': Buffer.from([
        ...chunk('MThd', [...be(1, 2), ...be(2, 2), ...be(96, 2)]),
        ...chunk('MTrk', [0x00, 0x90, 0x3c, 0x64, 0x00, 0xff, 0x2f, 0x00]),
        ...chunk('MTrk', [0x00, 0x90, 0x3c], 1000),
    ]),
};

// Files in the folder that are not MIDI files, left out by the page.
export const OTHERS = {
    'cover.jpg': Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10]),
    'rock/lyrics.txt': Buffer.from('la la la\n'),
    'pop/.DS_Store': Buffer.from([0x00, 0x00, 0x00, 0x01, 0x42, 0x75, 0x64, 0x31]),
    'pop/readme.mid.bak': Buffer.from('not this one'),
};

const FOLDERS = ['', 'rock', 'jazz/live', 'pop'];
const NAMES = ['Song', 'Ballade à deux', 'カラオケ 曲', 'take five', 'Blues-in-F'];
const EXTENSIONS = ['.mid', '.MID', '.midi', '.kar', '.Smf'];

// Writes the folder at dir; returns { files: { path: { bytes, notes } }, broken, others },
// paths relative to dir with forward slashes. notes is the note count of each track, for the
// files that are not broken.
export function writeSongFolder(dir) {
    const files = {};
    let index = 0;
    while (Object.keys(files).length < 48) {
        const folder = FOLDERS[index % FOLDERS.length];
        const name = `${NAMES[index % NAMES.length]} ${String(index + 1).padStart(2, '0')}` +
                     EXTENSIONS[Math.floor(index / 4) % EXTENSIONS.length];
        const path = folder === '' ? name : `${folder}/${name}`;
        // Every seventh file is already of format 0 and is copied.
        files[path] = index % 7 === 3
            ? { bytes: midiFile(0, 96, [melodyTrack(10 + index)]), notes: [10 + index] }
            : song(index);
        index += 1;
    }
    const write = (path, bytes) => {
        const full = join(dir, ...path.split('/'));
        mkdirSync(dirname(full), { recursive: true });
        writeFileSync(full, bytes);
    };
    for (const [path, file] of Object.entries(files)) {
        write(path, file.bytes);
    }
    for (const [path, bytes] of [...Object.entries(BROKEN), ...Object.entries(OTHERS)]) {
        write(path, bytes);
    }
    return { files, broken: Object.keys(BROKEN), others: Object.keys(OTHERS) };
}

// Names any Linux or macOS folder may hold that Chromium hands to no page as a directory
// handle: characters Windows forbids, control characters, a leading ~, device names; a
// folder of such a name; and other files beside them that are left out for their names alone.
export const ODD_NAMES = [
    'What? (live).mid', 'Act 1: Overture.mid', 'Star*.mid', 'The "Hit".mid', '<Intro>.mid',
    'A|B.mid', 'AC\\DC.mid', 'tab\there.MID', 'line\nbreak.mid', '~draft.mid', 'CON.mid',
    'nul.kar', 'COM1.midi', 'Plain song.mid', 'Café crème.mid', '.hidden.mid',
    'Live: 1999/Encore?.mid', 'Live: 1999/Finale.mid', 'ok/Q&A?.smf',
];
export const ODD_OTHERS = ['notes.txt.', 'trailing .mid ', 'desktop.ini', 'Live: 1999/cover?.jpg'];

// Writes the folder at dir; returns { path: bytes } of its MIDI files.
export function writeOddFolder(dir) {
    const files = {};
    ODD_NAMES.forEach((path, index) => {
        files[path] = song(index).bytes;
    });
    for (const [path, bytes] of [...Object.entries(files),
                                 ...ODD_OTHERS.map((path) => [path, Buffer.from('x')])]) {
        const full = join(dir, ...path.split('/'));
        mkdirSync(dirname(full), { recursive: true });
        writeFileSync(full, bytes);
    }
    return files;
}
