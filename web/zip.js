// SPDX-License-Identifier: MIT
// The zip of converted files, written with fflate (lib/fflate.js, copied from its npm
// package when the page is built) while the files are converted. The files are stored as
// they are, not compressed: a zip of MIDI files is made to be unpacked onto a player's card.
// Paths keep their folders; names that are not ASCII are marked UTF-8.
//
// The zip is written as the files come, in the order they are added, and handed to the
// browser a few megabytes at a time as Blobs: the page never holds the outputs of a large
// folder, and the zip is ready the moment the last file is in. A file's bytes are found
// again as a slice of those Blobs, for its own download and its piano roll.
'use strict';

(() => {
    const namespace = (self.TracmeldPage = self.TracmeldPage || {});

    // fflate writes times from 1980 to 2099; a clock outside them is moved to the nearest end.
    const EARLIEST = new Date(1980, 0, 1, 0, 0, 0).getTime();
    const LATEST = new Date(2099, 11, 31, 23, 59, 58).getTime();
    // The zip goes to the browser in Blobs of about this many bytes.
    const PART_SIZE = 4 * 1024 * 1024;

    // Every file added gets the time `time` (milliseconds since 1970): the files in the zip
    // are new, as the tool's outputs are.
    class ZipWriter {
        constructor(time) {
            this.mtime = Math.min(LATEST, Math.max(EARLIEST, time));
            this.parts = [];
            this.staging = new Uint8Array(PART_SIZE);
            this.pendingBytes = 0;
            this.failure = null;
            this.data = null;
            this.located = null;
            this.zip = new self.fflate.Zip((error, chunk) => {
                if (error) {
                    this.failure = error;
                    return;
                }
                const at = this.keep(chunk);
                if (chunk === this.data) {
                    this.located = { ...at, size: chunk.length };
                }
            });
        }

        // The zip's bytes are copied into one buffer, used again for every Blob, rather than
        // kept as the chunks they came in: an output is then let go of as soon as it is in the
        // zip, while it is new, and the collector frees it with little work; kept for the
        // Blob, outputs would live long enough to wait for the collector's rarer, larger
        // rounds. A chunk too large for the buffer goes to the Blob as it is.
        // Returns where the chunk's bytes are: which Blob, and where in it.
        keep(chunk) {
            if (this.pendingBytes + chunk.length > PART_SIZE) {
                this.hand();
            }
            if (chunk.length >= PART_SIZE) {
                this.parts.push(new Blob([chunk]));
                return { part: this.parts.length - 1, offset: 0 };
            }
            const at = { part: this.parts.length, offset: this.pendingBytes };
            this.staging.set(chunk, this.pendingBytes);
            this.pendingBytes += chunk.length;
            return at;
        }

        // Adds a file whose CRC-32 is known (the worker works it out); returns where its bytes
        // are, for slice().
        add(path, bytes, crc) {
            const file = new self.fflate.ZipPassThrough(path);
            file.mtime = this.mtime;
            this.zip.add(file);
            // What ZipPassThrough.push would count, set at once: the bytes need no second look.
            file.size = bytes.length;
            file.crc = crc;
            this.data = bytes;
            this.located = null;
            file.process(bytes, true);
            this.data = null;
            if (this.failure) {
                throw this.failure;
            }
            return this.located;
        }

        hand() {
            if (this.pendingBytes > 0) {
                this.parts.push(new Blob([this.staging.subarray(0, this.pendingBytes)]));
                this.pendingBytes = 0;
            }
        }

        // A file's bytes as a Blob of type audio/midi.
        slice({ part, offset, size }) {
            if (part === this.parts.length) {
                this.hand();
            }
            return this.parts[part].slice(offset, offset + size, 'audio/midi');
        }

        // Closes the zip: its central directory follows the files. Returns the zip's Blob.
        finish() {
            this.zip.end();
            if (this.failure) {
                throw this.failure;
            }
            this.hand();
            return new Blob(this.parts, { type: 'application/zip' });
        }
    }

    namespace.ZipWriter = ZipWriter;
})();
