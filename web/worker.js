// SPDX-License-Identifier: MIT
// Runs the converter off the page's thread, one file at a time. The converter is the npm
// package's browser module, copied into tracmeld/ by web/build.sh; in the single-file page
// (tracmeld.html, made by web/bundle.mjs) it comes inside this worker's own script.
//
// Messages in:  { type: 'convert', id, bytes: ArrayBuffer, runningStatus, noteOffAsOn }
//               { type: 'convert', id, file: File | FileSystemFileHandle, runningStatus,
//                 noteOffAsOn }                         a file this worker opens and reads
//               { type: 'convert', files: [{ id, bytes | file, runningStatus, noteOffAsOn }] }
//                                                       several such files at once
// Messages out: { type: 'ready' }
//               { type: 'progress', id, written, inputSize }
//                                                       the latest "Processing..." count,
//                                                       every PROGRESS_INTERVAL_MS
//               { type: 'done', id, ok, written, inputSize, console: ArrayBuffer,
//                 output: ArrayBuffer | null, crc, outcome, trackCount, refused, code, reason,
//                 unreadable }
//                                                       when ok, the output's CRC-32 and
//                                                       whether it was merged or copied; when
//                                                       not, refused or failed, and why (the
//                                                       reason's code and words); or why a
//                                                       posted File could not be read
//               { type: 'answers', answers: [done...] } several 'done' at once
//               { type: 'broken', message }             the module can take no more files
'use strict';

// A large file makes thousands of progress counts; the page needs a few per second.
const PROGRESS_INTERVAL_MS = 50;

// The command-line tool's last line after a failed conversion: "conversion failed" in
// Shift_JIS, which the page decodes.
const FAILURE_LINE = [...asciiBytes('\n!SMF Format type 1->0 '),
                      0x83, 0x52, 0x83, 0x93, 0x83, 0x6f, 0x81, 0x5b, 0x83, 0x67, 0x8e, 0xb8,
                      0x94, 0x73];

function asciiBytes(text) {
    return Array.from(text, (character) => character.charCodeAt(0));
}

function count(value) {
    return String(value).padStart(5, ' ');
}

// The console lines the tool prints after its banner, rebuilt from what the conversion
// reported. A progress line ends in a carriage return and the next one overwrites it, so
// the last one alone leaves the same text on a terminal.
function consoleBytes(lastWritten, report, ending) {
    const bytes = [];
    if (lastWritten !== null) {
        bytes.push(...asciiBytes(`Processing... ${count(lastWritten)}byte\r`));
    }
    if (report.mergeRan) {
        bytes.push(...asciiBytes(`Done          ${count(report.mergeBytes)}byte\n`));
    }
    if (ending === 'copied') {
        bytes.push(...asciiBytes('!This File is Format Type 0 Already\n\n'));
    } else if (ending === 'refused') {
        bytes.push(...asciiBytes('Error\n'), ...FAILURE_LINE, ...asciiBytes('\n'));
    } else if (ending === 'failed') {
        bytes.push(...FAILURE_LINE, ...asciiBytes('\n'));
    }
    return Uint8Array.from(bytes).buffer;
}

// CRC-32 as zip files check it, worked out here so that the page's thread, which writes
// the zip as the files come, has none of it to do.
const CRC_TABLE = new Int32Array(256);
for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) {
        c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    }
    CRC_TABLE[n] = c;
}

function crc32(bytes) {
    let crc = -1;
    for (let i = 0; i < bytes.length; i += 1) {
        crc = CRC_TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
    }
    return (crc ^ -1) >>> 0;
}

let tracmeld = null;

// The single-file page (tracmeld.html) puts its converter on self before this script.
(self.tracmeldModule ? Promise.resolve(self.tracmeldModule) : import('./tracmeld/index.js'))
    .then(async (module) => {
        await module.load();
        tracmeld = module;
        postMessage({ type: 'ready' });
    })
    .catch((error) => postMessage({ type: 'broken', message: String(error) }));

// Posted Files are read into buffers kept for the next files: a worker makes too little
// garbage for its collector to run often, and would otherwise hold every file it has read.
// Buffers above KEPT_BUFFER_BYTES are left to the collector.
const KEPT_BUFFER_BYTES = 1024 * 1024;
const spareBuffers = [];

function takeBuffer(size) {
    const at = spareBuffers.findIndex((buffer) => buffer.byteLength >= size);
    return at === -1 ? new ArrayBuffer(Math.max(size, 64 * 1024)) : spareBuffers.splice(at, 1)[0];
}

function keepBuffer(buffer) {
    if (buffer.byteLength <= KEPT_BUFFER_BYTES) {
        spareBuffers.push(buffer);
    }
}

// A file's bytes read into a kept buffer, where the browser reads files as byte streams.
async function readFile(posted) {
    const file = typeof posted.getFile === 'function' ? await posted.getFile() : posted;
    const size = file.size;
    let reader;
    try {
        reader = file.stream().getReader({ mode: 'byob' });
    } catch {
        return new Uint8Array(await file.arrayBuffer());
    }
    let buffer = takeBuffer(size);
    let length = 0;
    try {
        while (length < size) {
            // Each read takes the buffer and gives it back in its answer.
            const view = new Uint8Array(buffer, length, size - length);
            const { value, done } = await reader.read(view);
            if (value) {
                buffer = value.buffer;
                length += value.byteLength;
            }
            if (done) {
                break;
            }
        }
    } finally {
        reader.releaseLock();
    }
    return new Uint8Array(buffer, 0, length);
}

// A worker holding several files answers for a few of them at once: every message costs the
// page's thread a task of its own, whatever it holds, and that thread hands out the files of
// a whole folder. An answer waits for no more than ANSWER_WAIT_MS, nor while no other file is
// left to convert. Files whose bytes the page read are answered in smaller groups: the page
// reads the next files only as these are done.
const ANSWERS_AT_ONCE = 8;
const READ_ANSWERS_AT_ONCE = 4;
const ANSWER_WAIT_MS = 20;
let answers = [];
let answerTransfers = [];
let answerTimer = null;
let unanswered = 0;

function sendAnswers() {
    if (answerTimer !== null) {
        clearTimeout(answerTimer);
        answerTimer = null;
    }
    if (answers.length === 1) {
        postMessage(answers[0], answerTransfers);
    } else if (answers.length > 1) {
        postMessage({ type: 'answers', answers }, answerTransfers);
    }
    answers = [];
    answerTransfers = [];
}

function answer(message, done, transfer) {
    unanswered -= 1;
    answers.push(done);
    answerTransfers.push(...transfer);
    const enough = message.file ? ANSWERS_AT_ONCE : READ_ANSWERS_AT_ONCE;
    if (answers.length >= enough || unanswered === 0) {
        sendAnswers();
    } else if (answerTimer === null) {
        answerTimer = setTimeout(sendAnswers, ANSWER_WAIT_MS);
    }
}

// A posted File is read here; the page's thread never sees its bytes.
async function inputBytes(message) {
    return message.bytes ? new Uint8Array(message.bytes) : readFile(message.file);
}

async function convert(message) {
    let bytes;
    try {
        bytes = await inputBytes(message);
    } catch (error) {
        const reason = error.message || error;
        answer(message, { type: 'done', id: message.id, ok: false, written: null,
                          unreadable: `The file could not be read: ${reason}` }, []);
        return;
    }
    const inputSize = bytes.length;
    let lastWritten = null;
    // A file done within the interval needs no progress at all.
    let lastProgressPost = performance.now();
    const onProgress = (written) => {
        lastWritten = written;
        const now = performance.now();
        if (now - lastProgressPost >= PROGRESS_INTERVAL_MS) {
            lastProgressPost = now;
            postMessage({ type: 'progress', id: message.id, written, inputSize });
        }
    };
    const done = { type: 'done', id: message.id, ok: false, outOfMemory: false, output: null,
                   inputSize };
    try {
        const result = await tracmeld.convert(bytes, {
            runningStatus: message.runningStatus,
            noteOffAsOn: message.noteOffAsOn,
            onProgress,
        });
        done.ok = true;
        done.outcome = result.outcome;
        done.trackCount = result.trackCount;
        done.crc = crc32(result.bytes);
        done.output = result.bytes.buffer;
        done.console = consoleBytes(lastWritten, result, result.outcome);
    } catch (error) {
        if (!(error instanceof tracmeld.RefusedError || error instanceof tracmeld.ConversionError)) {
            throw error;
        }
        done.outOfMemory = error.code === 'OUT_OF_MEMORY';
        // The library's reason, worded as tracmeld-batch words it.
        done.refused = error instanceof tracmeld.RefusedError;
        done.code = error.code;
        done.reason = error.trackNumber === null ? error.message
                                                 : `${error.message} (track ${error.trackNumber})`;
        done.console = consoleBytes(lastWritten, error.report,
                                    error instanceof tracmeld.RefusedError ? 'refused' : 'failed');
    }
    done.written = lastWritten;
    // A posted input goes back with the answer, for the same reason as the kept buffers.
    const transfer = done.output ? [done.console, done.output] : [done.console];
    if (message.bytes) {
        transfer.push(message.bytes);
    } else {
        keepBuffer(bytes.buffer);
    }
    answer(message, done, transfer);
}

function start(message) {
    unanswered += 1;
    convert(message).catch((error) => {
        // Anything but a refused or failed file is a fault of the module; the page starts a
        // new worker. The answers held go first, so that only this file is failed.
        sendAnswers();
        postMessage({ type: 'broken', id: message.id, message: String(error) });
    });
}

onmessage = (event) => {
    const message = event.data;
    if (message.type !== 'convert') {
        return;
    }
    if (message.files) {
        message.files.forEach(start);
    } else {
        start(message);
    }
};
