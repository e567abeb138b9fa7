// SPDX-License-Identifier: MIT
// Reads the notes of a Standard MIDI File for the piano roll: every track's notes with their
// start and end times in ticks, key, channel and velocity. It reads tracks as the converter
// does: running status carries over meta and system exclusive events, FF 2F ends a track,
// and a track ends quietly where its bytes run out or an event is cut short.
'use strict';

(() => {
    const namespace = (self.TracmeldPage = self.TracmeldPage || {});

    // Number of data bytes after a status byte, as the converter counts them.
    function dataBytesOf(status) {
        if (status < 0xc0 || (status >= 0xe0 && status < 0xf0) || status === 0xf2) {
            return 2;
        }
        return status < 0xf4 ? 1 : 0;
    }

    function tagAt(bytes, at, tag) {
        if (at + 4 > bytes.length) {
            return false;
        }
        for (let i = 0; i < 4; i += 1) {
            if (bytes[at + i] !== tag.charCodeAt(i)) {
                return false;
            }
        }
        return true;
    }

    function be32(bytes, at) {
        return ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
    }

    // A variable-length quantity at `at`, or null when the bytes run out inside it.
    function varlenAt(bytes, at, end) {
        let value = 0;
        while (at < end) {
            const byte = bytes[at];
            at += 1;
            value = value * 128 + (byte & 0x7f);
            if (byte < 0x80) {
                return { value, next: at };
            }
        }
        return null;
    }

    // Track names are Shift_JIS in many Japanese files and UTF-8 or ASCII elsewhere.
    const utf8 = new TextDecoder('utf-8', { fatal: true });
    const shiftJis = new TextDecoder('shift_jis');

    function text(bytes) {
        try {
            return utf8.decode(bytes);
        } catch {
            return shiftJis.decode(bytes);
        }
    }

    // The notes of one track's bytes [start, end). A Note On of velocity 0 or a Note Off ends
    // the earliest sounding note of its channel and key; a note still sounding at the track's
    // end ends there.
    function readTrack(bytes, start, end) {
        const notes = [];
        const sounding = new Map();
        let at = start;
        let time = 0;
        let status = 0;
        let endTime = 0;
        let ended = false;
        let name = null;
        while (at < end) {
            const delta = varlenAt(bytes, at, end);
            if (delta === null) {
                break;
            }
            at = delta.next;
            time += delta.value;
            if (at >= end) {
                break;
            }
            const first = bytes[at];
            if (first === 0xff) {
                if (at + 1 >= end) {
                    break;
                }
                if (bytes[at + 1] === 0x2f) {
                    ended = true;
                    endTime = time;
                    break;
                }
                const length = varlenAt(bytes, at + 2, end);
                if (length === null || length.value > end - length.next) {
                    break;
                }
                if (bytes[at + 1] === 0x03 && name === null) {
                    name = text(bytes.subarray(length.next, length.next + length.value)).trim();
                }
                at = length.next + length.value;
            } else if (first === 0xf0 || first === 0xf7) {
                const length = varlenAt(bytes, at + 1, end);
                if (length === null || length.value > end - length.next) {
                    break;
                }
                at = length.next + length.value;
            } else {
                if (first >= 0x80) {
                    status = first;
                    at += 1;
                } else if (status === 0) {
                    break;
                }
                const count = dataBytesOf(status);
                if (count > end - at) {
                    break;
                }
                const kind = status & 0xf0;
                if (status < 0xf0 && (kind === 0x80 || kind === 0x90)) {
                    const channel = status & 0x0f;
                    const key = bytes[at] & 0x7f;
                    const velocity = bytes[at + 1] & 0x7f;
                    const slot = channel * 128 + key;
                    if (kind === 0x90 && velocity > 0) {
                        const note = { start: time, end: time, key, channel, velocity };
                        notes.push(note);
                        const open = sounding.get(slot);
                        if (open) {
                            open.push(note);
                        } else {
                            sounding.set(slot, [note]);
                        }
                    } else {
                        const open = sounding.get(slot);
                        if (open && open.length > 0) {
                            open.shift().end = time;
                        }
                    }
                }
                at += count;
            }
        }
        if (!ended) {
            endTime = time;
        }
        for (const open of sounding.values()) {
            for (const note of open) {
                note.end = endTime;
            }
        }
        return { notes, endTime, name: name || null };
    }

    function countByChannel(notes) {
        const counts = new Array(16).fill(0);
        for (const note of notes) {
            counts[note.channel] += 1;
        }
        return counts;
    }

    // The file's header and its tracks' notes, or null when it does not begin with a header.
    // Chunks other than MTrk are passed over; a chunk that claims more bytes than are left
    // is read up to the file's end.
    function readNotes(input) {
        const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
        if (!tagAt(bytes, 0, 'MThd') || bytes.length < 14) {
            return null;
        }
        const headerLength = be32(bytes, 4);
        if (headerLength < 6) {
            return null;
        }
        const format = (bytes[8] << 8) | bytes[9];
        const declaredTracks = (bytes[10] << 8) | bytes[11];
        const division = (bytes[12] << 8) | bytes[13];
        const tracks = [];
        let at = 8 + headerLength;
        while (at + 8 <= bytes.length && tracks.length < declaredTracks) {
            const length = be32(bytes, at + 4);
            const start = at + 8;
            const end = Math.min(bytes.length, start + length);
            if (tagAt(bytes, at, 'MTrk')) {
                const track = readTrack(bytes, start, end);
                track.channels = countByChannel(track.notes);
                tracks.push(track);
            }
            at = end;
        }
        const noteCount = tracks.reduce((sum, track) => sum + track.notes.length, 0);
        const endTime = tracks.reduce((latest, track) => Math.max(latest, track.endTime), 0);
        return { format, declaredTracks, division, tracks, noteCount, endTime };
    }

    namespace.readNotes = readNotes;
})();
