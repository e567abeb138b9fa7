// SPDX-License-Identifier: MIT
// The zip of converted files, written while the files are converted. The files are stored as
// they are, not compressed: a zip of MIDI files is made to be unpacked onto a player's card.
// Paths keep their folders; names that are not ASCII are marked UTF-8.
//
// Each file's CRC-32 and size are known before its bytes are written (the worker works the
// CRC out), so its local header holds them and agrees with its central header: no data
// descriptor. Every entry says it was made on Unix, as a regular file of mode 0644, so that
// unzip takes its name as UTF-8 and gives the file ordinary permissions.
//
// The zip is handed to the browser a few megabytes at a time as Blobs: the page never holds
// the outputs of a large folder, and the zip is ready the moment the last file is in. A
// file's bytes are found again as a slice of those Blobs, for its own download and its piano
// roll.
'use strict';

(() => {
    const namespace = (self.TracmeldPage = self.TracmeldPage || {});

    // MS-DOS times run from 1980 to 2107; a clock outside them is moved to the nearest end.
    const EARLIEST = new Date(1980, 0, 1, 0, 0, 0).getTime();
    const LATEST = new Date(2107, 11, 31, 23, 59, 58).getTime();
    // The zip goes to the browser in Blobs of about this many bytes.
    const PART_SIZE = 4 * 1024 * 1024;

    const LOCAL_HEADER = 0x04034b50;
    const CENTRAL_HEADER = 0x02014b50;
    const END_OF_CENTRAL = 0x06054b50;
    const ZIP64_END = 0x06064b50;
    const ZIP64_LOCATOR = 0x07064b50;
    // Version 3.0 of the format, made on Unix (host 3).
    const MADE_BY = (3 << 8) | 30;
    const NEEDED = 20;
    const NEEDED_ZIP64 = 45;
    const UTF8_NAME = 0x0800;
    // A regular file (S_IFREG) of mode 0644, in the high half of the external attributes.
    const UNIX_FILE = (0o100644 << 16) >>> 0;
    const MOST_16 = 0xffff;
    const MOST_32 = 0xffffffff;

    const encoder = new TextEncoder();

    function dosTime(date) {
        return (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1);
    }

    function dosDate(date) {
        return ((date.getFullYear() - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate();
    }

    function setUint64(view, at, value) {
        view.setUint32(at, value % 0x100000000, true);
        view.setUint32(at + 4, Math.floor(value / 0x100000000), true);
    }

    // Every file added gets the time `time` (milliseconds since 1970): the files in the zip
    // are new, as the tool's outputs are.
    class ZipWriter {
        constructor(time) {
            const date = new Date(Math.min(LATEST, Math.max(EARLIEST, time)));
            this.time = dosTime(date);
            this.date = dosDate(date);
            this.parts = [];
            this.staging = new Uint8Array(PART_SIZE);
            this.pendingBytes = 0;
            this.written = 0;
            this.count = 0;
            // The central directory, kept as the files come and written by finish().
            this.central = new Uint8Array(64 * 1024);
            this.centralBytes = 0;
        }

        // The zip's bytes are copied into one buffer, used again for every Blob, rather than
        // kept as the arrays they came in: an output is then let go of as soon as it is in the
        // zip, while it is new, and the collector frees it with little work. A chunk too large
        // for the buffer goes to the Blob as it is.
        // Returns where the chunk's bytes are: which Blob, and where in it.
        keep(chunk) {
            if (this.pendingBytes + chunk.length > PART_SIZE) {
                this.hand();
            }
            this.written += chunk.length;
            if (chunk.length >= PART_SIZE) {
                this.parts.push(new Blob([chunk]));
                return { part: this.parts.length - 1, offset: 0 };
            }
            const at = { part: this.parts.length, offset: this.pendingBytes };
            this.staging.set(chunk, this.pendingBytes);
            this.pendingBytes += chunk.length;
            return at;
        }

        centralSpace(size) {
            if (this.centralBytes + size > this.central.length) {
                const larger = new Uint8Array(Math.max(this.central.length * 2,
                                                       this.centralBytes + size));
                larger.set(this.central.subarray(0, this.centralBytes));
                this.central = larger;
            }
            const view = new DataView(this.central.buffer, this.centralBytes, size);
            this.centralBytes += size;
            return view;
        }

        // Adds a file whose CRC-32 is known; returns where its bytes are, for slice().
        add(path, bytes, crc) {
            const name = encoder.encode(path);
            if (name.length > MOST_16) {
                throw new Error(`the name ${path} is too long for a zip`);
            }
            const flags = name.length === path.length ? 0 : UTF8_NAME;
            const offset = this.written;
            const far = offset >= MOST_32;
            const local = new DataView(new ArrayBuffer(30 + name.length));
            local.setUint32(0, LOCAL_HEADER, true);
            local.setUint16(4, NEEDED, true);
            local.setUint16(6, flags, true);
            local.setUint16(8, 0, true);
            local.setUint16(10, this.time, true);
            local.setUint16(12, this.date, true);
            local.setUint32(14, crc, true);
            local.setUint32(18, bytes.length, true);
            local.setUint32(22, bytes.length, true);
            local.setUint16(26, name.length, true);
            local.setUint16(28, 0, true);
            new Uint8Array(local.buffer).set(name, 30);
            this.keep(new Uint8Array(local.buffer));
            const located = { ...this.keep(bytes), size: bytes.length };

            // A file that starts beyond 4 GiB has its offset in a Zip64 extra field.
            const extra = far ? 12 : 0;
            const central = this.centralSpace(46 + name.length + extra);
            central.setUint32(0, CENTRAL_HEADER, true);
            central.setUint16(4, MADE_BY, true);
            central.setUint16(6, far ? NEEDED_ZIP64 : NEEDED, true);
            central.setUint16(8, flags, true);
            central.setUint16(10, 0, true);
            central.setUint16(12, this.time, true);
            central.setUint16(14, this.date, true);
            central.setUint32(16, crc, true);
            central.setUint32(20, bytes.length, true);
            central.setUint32(24, bytes.length, true);
            central.setUint16(28, name.length, true);
            central.setUint16(30, extra, true);
            central.setUint16(32, 0, true);
            central.setUint16(34, 0, true);
            central.setUint16(36, 0, true);
            central.setUint32(38, UNIX_FILE, true);
            central.setUint32(42, far ? MOST_32 : offset, true);
            new Uint8Array(central.buffer, central.byteOffset + 46, name.length).set(name);
            if (far) {
                central.setUint16(46 + name.length, 0x0001, true);
                central.setUint16(48 + name.length, 8, true);
                setUint64(central, 50 + name.length, offset);
            }
            this.count += 1;
            return located;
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

        // Closes the zip: its central directory follows the files, and Zip64 records where
        // there are more files, or more bytes, than the plain end record can count. Returns
        // the zip's Blob.
        finish() {
            this.hand();
            const start = this.written;
            const size = this.centralBytes;
            const zip64 = this.count > MOST_16 || start >= MOST_32 || size >= MOST_32;
            const end = new DataView(new ArrayBuffer((zip64 ? 56 + 20 : 0) + 22));
            let at = 0;
            if (zip64) {
                end.setUint32(0, ZIP64_END, true);
                setUint64(end, 4, 44);
                end.setUint16(12, MADE_BY, true);
                end.setUint16(14, NEEDED_ZIP64, true);
                setUint64(end, 24, this.count);
                setUint64(end, 32, this.count);
                setUint64(end, 40, size);
                setUint64(end, 48, start);
                end.setUint32(56, ZIP64_LOCATOR, true);
                setUint64(end, 64, start + size);
                end.setUint32(72, 1, true);
                at = 76;
            }
            end.setUint32(at, END_OF_CENTRAL, true);
            end.setUint16(at + 8, Math.min(this.count, MOST_16), true);
            end.setUint16(at + 10, Math.min(this.count, MOST_16), true);
            end.setUint32(at + 12, Math.min(size, MOST_32), true);
            end.setUint32(at + 16, Math.min(start, MOST_32), true);
            this.parts.push(new Blob([this.central.subarray(0, size), end.buffer]));
            this.central = null;
            return new Blob(this.parts, { type: 'application/zip' });
        }
    }

    namespace.ZipWriter = ZipWriter;
})();
