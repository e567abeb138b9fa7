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
    // The page gets a moment between slices of this many bytes, to show progress and stay
    // responsive while a large folder is packed.
    const SLICE = 8 * 1024 * 1024;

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
        const chunks = [];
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
                onProgress?.(index + 1, entries.length);
                await pause();
            }
        }
        zip.end();
        if (failure) {
            throw failure;
        }
        onProgress?.(entries.length, entries.length);
        return new Blob(chunks, { type: 'application/zip' });
    }

    namespace.makeZip = makeZip;
})();
