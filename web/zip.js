// SPDX-License-Identifier: MIT
// Packs converted files into one zip with fflate (lib/fflate.js, copied from its npm package
// when the page is built). The files are stored as they are, not compressed: a zip of MIDI
// files is made to be unpacked onto a player's card, and storing is what keeps packing
// 2,000 files quick. Paths keep their folders; names that are not ASCII are marked UTF-8.
'use strict';

(() => {
    const namespace = (self.TracmeldPage = self.TracmeldPage || {});

    // fflate writes times from 1980 to 2099; a clock outside them is moved to the nearest end.
    const EARLIEST = new Date(1980, 0, 1, 0, 0, 0).getTime();
    const LATEST = new Date(2099, 11, 31, 23, 59, 58).getTime();
    // The zip is made a slice of this many bytes at a time: each slice becomes a Blob of its
    // own, whose bytes the browser takes over, so that the page never holds a second copy of
    // the whole zip beside the files it was made from. Between slices the page gets a moment
    // to show progress and stay responsive.
    const SLICE = 4 * 1024 * 1024;

    function zipTime(time) {
        return Math.min(LATEST, Math.max(EARLIEST, time));
    }

    function pause() {
        return new Promise((resolve) => setTimeout(resolve, 0));
    }

    // entries: [{ path, bytes: Uint8Array }] in the order they go in the zip, each given the
    // time `time` (milliseconds since 1970). onProgress(done, total) is told after each
    // slice. Resolves to a Blob of type application/zip.
    async function makeZip(entries, time, onProgress) {
        const mtime = zipTime(time);
        const { Zip, ZipPassThrough } = self.fflate;
        const parts = [];
        let chunks = [];
        let failure = null;
        const zip = new Zip((error, chunk) => {
            if (error) {
                failure = error;
            } else {
                chunks.push(chunk);
            }
        });
        let sinceLastPause = 0;
        for (const [index, entry] of entries.entries()) {
            const file = new ZipPassThrough(entry.path);
            file.mtime = mtime;
            zip.add(file);
            file.push(entry.bytes, true);
            if (failure) {
                throw failure;
            }
            sinceLastPause += entry.bytes.length;
            if (sinceLastPause >= SLICE) {
                sinceLastPause = 0;
                parts.push(new Blob(chunks));
                chunks = [];
                onProgress?.(index + 1, entries.length);
                await pause();
            }
        }
        zip.end();
        if (failure) {
            throw failure;
        }
        parts.push(new Blob(chunks));
        onProgress?.(entries.length, entries.length);
        return new Blob(parts, { type: 'application/zip' });
    }

    namespace.makeZip = makeZip;
})();
