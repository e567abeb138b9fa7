// SPDX-License-Identifier: MIT
// Packs converted files into one zip with fflate (lib/fflate.js, copied from its npm package
// when the page is built). The files are stored as they are, not compressed: a zip of MIDI
// files is made to be unpacked onto a player's card. Paths keep their folders; names that
// are not ASCII are marked UTF-8.
//
// The files' bytes are never copied: each file is a Blob whose CRC-32 the worker worked
// out, and fflate is handed, in the place of its bytes, a stand-in that has their length
// and the Blob, which takes its place in the zip's Blob. So the zip costs the page no more
// memory than its headers, however large the folder.
'use strict';

(() => {
    const namespace = (self.TracmeldPage = self.TracmeldPage || {});

    // fflate writes times from 1980 to 2099; a clock outside them is moved to the nearest end.
    const EARLIEST = new Date(1980, 0, 1, 0, 0, 0).getTime();
    const LATEST = new Date(2099, 11, 31, 23, 59, 58).getTime();

    function zipTime(time) {
        return Math.min(LATEST, Math.max(EARLIEST, time));
    }

    // entries: [{ path, blob, crc }] in the order they go in the zip, each given the time
    // `time` (milliseconds since 1970). Resolves to a Blob of type application/zip.
    async function makeZip(entries, time) {
        const { Zip, ZipPassThrough } = self.fflate;
        const mtime = zipTime(time);
        const parts = [];
        let failure = null;
        const zip = new Zip((error, chunk) => {
            if (error) {
                failure = error;
            } else {
                parts.push(chunk.blob ?? chunk);
            }
        });
        for (const entry of entries) {
            // The stored file's length and CRC are known, so its bytes need not be read:
            // what ZipPassThrough.push would count is set here, and the stand-in passed on.
            const file = new ZipPassThrough(entry.path);
            file.mtime = mtime;
            zip.add(file);
            file.size = entry.blob.size;
            file.crc = entry.crc;
            file.process({ length: entry.blob.size, blob: entry.blob }, true);
            if (failure) {
                throw failure;
            }
        }
        zip.end();
        if (failure) {
            throw failure;
        }
        return new Blob(parts, { type: 'application/zip' });
    }

    namespace.makeZip = makeZip;
})();
