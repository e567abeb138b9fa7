// SPDX-License-Identifier: MIT
// Runs the converter off the page's thread, one file at a time.
//
// Messages in:  { type: 'convert', id, bytes: ArrayBuffer, runningStatus, noteOffAsOn }
// Messages out: { type: 'ready' }
//               { type: 'progress', id, written }     the latest "Processing..." count,
//                                                       at most every PROGRESS_INTERVAL_MS
//               { type: 'done', id, ok, written, console: ArrayBuffer, output: ArrayBuffer | null }
//               { type: 'broken', message }             the module can take no more files
'use strict';

importScripts('tracmeld-core.js');

const CARRIAGE_RETURN = 13;
const LINE_FEED = 10;
const PROGRESS_LINE = /^Processing\.\.\. *(\d+)byte$/;
// A large file prints thousands of progress lines; the page needs a few per second.
const PROGRESS_INTERVAL_MS = 50;

let consoleBytes = [];
let lineStart = 0;
let currentId = null;
let lastWritten = null;
let lastProgressPost = -Infinity;

// The module writes its console one byte at a time; a progress line ends in a carriage
// return, so it is reported as soon as that byte arrives.
function takeConsoleByte(code) {
    if (code === null || code === undefined) {
        return;
    }
    consoleBytes.push(code & 0xff);
    if (code === LINE_FEED) {
        lineStart = consoleBytes.length;
    } else if (code === CARRIAGE_RETURN) {
        const line = String.fromCharCode(...consoleBytes.slice(lineStart, consoleBytes.length - 1));
        lineStart = consoleBytes.length;
        const match = PROGRESS_LINE.exec(line);
        if (match) {
            lastWritten = Number(match[1]);
            const now = performance.now();
            if (now - lastProgressPost >= PROGRESS_INTERVAL_MS) {
                lastProgressPost = now;
                postMessage({ type: 'progress', id: currentId, written: lastWritten });
            }
        }
    }
}

const moduleReady = createTracmeld({
    stdout: takeConsoleByte,
    stderr: () => {},
    print: () => {},
    printErr: () => {},
});

let converter = null;

moduleReady.then(
    (module) => {
        converter = module;
        postMessage({ type: 'ready' });
    },
    (error) => postMessage({ type: 'broken', message: String(error) })
);

function convert(bytes, runningStatus, noteOffAsOn) {
    consoleBytes = [];
    lineStart = 0;
    lastWritten = null;
    lastProgressPost = -Infinity;
    const input = converter._malloc(Math.max(bytes.length, 1));
    if (input === 0) {
        return { ok: false, output: null, outOfMemory: true };
    }
    converter.HEAPU8.set(bytes, input);
    const result = converter._web_convert(input, bytes.length, runningStatus ? 1 : 0,
                                          noteOffAsOn ? 1 : 0);
    converter._free(input);
    let output = null;
    if (result === 0) {
        const start = converter._web_output_data() >>> 0;
        const length = converter._web_output_length() >>> 0;
        output = converter.HEAPU8.slice(start, start + length).buffer;
    }
    converter._web_reset();
    return { ok: result === 0, output, outOfMemory: false };
}

onmessage = (event) => {
    const message = event.data;
    if (message.type !== 'convert') {
        return;
    }
    currentId = message.id;
    let outcome;
    try {
        outcome = convert(new Uint8Array(message.bytes), message.runningStatus,
                          message.noteOffAsOn);
    } catch (error) {
        // An abort inside the module leaves it unusable; the page starts a new worker.
        postMessage({ type: 'broken', id: message.id, message: String(error) });
        return;
    }
    const consoleBuffer = Uint8Array.from(consoleBytes).buffer;
    const transfer = outcome.output ? [consoleBuffer, outcome.output] : [consoleBuffer];
    postMessage({
        type: 'done',
        id: message.id,
        ok: outcome.ok,
        outOfMemory: outcome.outOfMemory,
        written: lastWritten,
        console: consoleBuffer,
        output: outcome.output,
    }, transfer);
};
