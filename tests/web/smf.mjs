// SPDX-License-Identifier: MIT
// Standard MIDI Files built from bytes, for the browser test and the load-time figures.

export function varlen(value) {
    const bytes = [value & 0x7f];
    for (let rest = value >>> 7; rest > 0; rest >>>= 7) {
        bytes.unshift((rest & 0x7f) | 0x80);
    }
    return bytes;
}

export function be(value, width) {
    const bytes = [];
    for (let shift = (width - 1) * 8; shift >= 0; shift -= 8) {
        bytes.push((value >>> shift) & 0xff);
    }
    return bytes;
}

export function ascii(text) {
    return Array.from(text, (character) => character.charCodeAt(0));
}

// A chunk whose length field may claim another length than the body has.
export function chunk(tag, body, declaredLength = body.length) {
    return [...ascii(tag), ...be(declaredLength, 4), ...body];
}

export function midiFile(format, division, tracks) {
    const header = chunk('MThd', [...be(format, 2), ...be(tracks.length, 2), ...be(division, 2)]);
    return Buffer.from([...header, ...tracks.flatMap((body) => chunk('MTrk', body))]);
}

// A melody on channel 0 that uses the input's running status and both forms of Note Off.
export function melodyTrack(notes) {
    const events = [0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20, 0x00, 0xff, 0x03, 0x05,
                    ...ascii('Piano')];
    for (let note = 0; note < notes; note += 1) {
        const key = 0x3c + (note % 12);
        if (note % 2 === 0) {
            events.push(0x10, 0x90, key, 0x64, 0x10, key, 0x00);
        } else {
            events.push(0x10, 0x90, key, 0x50, 0x10, 0x80, key, 0x40);
        }
    }
    events.push(0x00, 0xff, 0x2f, 0x00);
    return events;
}

// A bass line on channel 1 that starts later and ends later than the melody.
export function bassTrack(notes) {
    const events = [0x83, 0x60, 0xc1, 0x21];
    for (let note = 0; note < notes; note += 1) {
        const key = 0x24 + (note % 7);
        events.push(0x0c, 0x91, key, 0x70, 0x18, 0x81, key, 0x00, 0x00, 0xb1, 0x07, 0x64);
    }
    events.push(0x83, 0x60, 0xff, 0x2f, 0x00);
    return events;
}
