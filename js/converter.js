// SPDX-License-Identifier: MIT
// The converter over the WebAssembly module (src/entry.cpp). index.js and node.js each
// give it their way of compiling tracmeld.wasm and export what it returns. The words for
// outcomes, reasons and track endings are the library's, asked of the module.

const RUNNING_STATUS = 1;
const NOTE_OFF_AS_ON = 2;

const MERGED = 0;
const COPIED = 1;
const REFUSED = 2;
const FAILED = 3;
const REASON_OUT_OF_MEMORY = 10;
const REASON_INPUT_TOO_LARGE = 12;

// The result words of tm_convert, in the order src/entry.cpp lays them out.
const WORD = {
    OUTCOME: 0,
    REASON: 1,
    REASON_TRACK: 2,
    FORMAT: 3,
    TRACK_COUNT: 4,
    DIVISION: 5,
    MERGE_RAN: 6,
    MERGE_BYTES: 7,
    EVENTS_LOW: 8,
    EVENTS_HIGH: 9,
    BYTES_AFTER_TRACKS: 10,
    TRACKS_PASSED_OVER: 11,
    OUTPUT: 12,
    OUTPUT_SIZE: 13,
    FIRST_TRACK: 14,
};
const WORDS_PER_TRACK = 3;
const MAX_TRACKS = 64;
const RESULT_WORDS = WORD.FIRST_TRACK + WORDS_PER_TRACK * MAX_TRACKS;

// WebAssembly memory never shrinks. After a conversion that grew it beyond this, the
// instance is let go and the next conversion starts a fresh one, so that one large file
// does not keep its memory for the rest of the process.
const LARGEST_KEPT_MEMORY = 64 * 1024 * 1024;

const OPTION_NAMES = ['runningStatus', 'noteOffAsOn', 'onProgress'];

class TracmeldError extends Error {
    constructor(code, message, track, report) {
        super(message);
        this.code = code;
        // The track's index in report.tracks, kept for the callers that use it; every
        // message counts tracks from 1, as trackNumber does.
        this.track = track;
        this.trackNumber = track === null ? null : track + 1;
        this.report = report;
    }
}

export class RefusedError extends TracmeldError {}
RefusedError.prototype.name = 'RefusedError';

export class ConversionError extends TracmeldError {}
ConversionError.prototype.name = 'ConversionError';

function describe(value) {
    if (value === null || value === undefined) {
        return String(value);
    }
    if (typeof value === 'object') {
        return value.constructor?.name ? `an instance of ${value.constructor.name}` : 'an object';
    }
    if (typeof value === 'function') {
        return 'a function';
    }
    const text = typeof value === 'string' ? JSON.stringify(value.slice(0, 40)) : String(value);
    return `the ${typeof value} ${text}`;
}

// Uint8Array (Buffer included) and ArrayBuffer, also from another realm; any other
// typed array would be read as bytes it does not hold.
const typedArrayName = Object.getOwnPropertyDescriptor(
    Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag).get;

function inputBytes(bytes) {
    if (ArrayBuffer.isView(bytes) && typedArrayName.call(bytes) === 'Uint8Array') {
        return bytes;
    }
    const tag = Object.prototype.toString.call(bytes);
    if (tag === '[object ArrayBuffer]' || tag === '[object SharedArrayBuffer]') {
        return new Uint8Array(bytes);
    }
    throw new TypeError(`convert: bytes must be a Uint8Array or an ArrayBuffer, not ${describe(bytes)}`);
}

function readOptions(options) {
    if (options === undefined) {
        return { flags: 0, onProgress: null };
    }
    if (options === null || typeof options !== 'object') {
        throw new TypeError(`convert: options must be an object, not ${describe(options)}`);
    }
    for (const name of Object.keys(options)) {
        if (!OPTION_NAMES.includes(name)) {
            throw new TypeError(`convert: unknown option "${name}"`);
        }
    }
    let flags = 0;
    for (const [name, flag] of [['runningStatus', RUNNING_STATUS], ['noteOffAsOn', NOTE_OFF_AS_ON]]) {
        const value = options[name];
        if (value !== undefined && typeof value !== 'boolean') {
            throw new TypeError(`convert: option ${name} must be true or false, not ${describe(value)}`);
        }
        if (value) {
            flags |= flag;
        }
    }
    const { onProgress } = options;
    if (onProgress !== undefined && typeof onProgress !== 'function') {
        throw new TypeError(`convert: option onProgress must be a function, not ${describe(onProgress)}`);
    }
    return { flags, onProgress: onProgress ?? null };
}

function readString(memory, address) {
    const bytes = new Uint8Array(memory.buffer);
    let end = address;
    while (bytes[end] !== 0) {
        end += 1;
    }
    return new TextDecoder().decode(bytes.subarray(address, end));
}

// The library's words for its codes, asked of the module once per code.
function wordsOf(made) {
    const { exports } = made;
    made.tracmeldWords ??= { outcomes: [], endings: [] };
    const words = made.tracmeldWords;
    return {
        outcome(code) {
            words.outcomes[code] ??= readString(exports.memory, exports.tracmeld_outcome_name(code) >>> 0);
            return words.outcomes[code];
        },
        // In the package's spelling: 'end-of-track' for the library's end_of_track.
        ending(code) {
            words.endings[code] ??= readString(exports.memory,
                exports.tracmeld_track_ending_name(code) >>> 0).replaceAll('_', '-');
            return words.endings[code];
        },
    };
}

function readReport(words, names) {
    const mergeRan = words[WORD.MERGE_RAN] !== 0;
    const tracks = [];
    if (mergeRan) {
        for (let track = 0; track < words[WORD.TRACK_COUNT] && track < MAX_TRACKS; track += 1) {
            const at = WORD.FIRST_TRACK + WORDS_PER_TRACK * track;
            tracks.push({
                events: words[at],
                ending: names.ending(words[at + 1]),
                bytesPassedOver: words[at + 2],
            });
        }
    }
    return {
        format: words[WORD.FORMAT],
        trackCount: words[WORD.TRACK_COUNT],
        division: words[WORD.DIVISION],
        mergeRan,
        mergeBytes: words[WORD.MERGE_BYTES],
        events: words[WORD.EVENTS_LOW] + words[WORD.EVENTS_HIGH] * 2 ** 32,
        bytesAfterTracks: words[WORD.BYTES_AFTER_TRACKS],
        tracksPassedOver: words[WORD.TRACKS_PASSED_OVER],
        tracks,
    };
}

// The report of a conversion that could not start.
function emptyReport() {
    return {
        format: 0, trackCount: 0, division: 0, mergeRan: false, mergeBytes: 0, events: 0,
        bytesAfterTracks: 0, tracksPassedOver: 0, tracks: [],
    };
}

// Returns the package's functions over the module that compile() resolves to.
export function makeConverter(compile) {
    let compiled = null; // Promise of the WebAssembly.Module
    let instancing = null; // Promise of the instance the next conversion uses
    let current = null; // that instance, once there
    let progressTarget = null; // the running conversion's progress function

    const imports = {
        tracmeld: { progress: (outputBytes) => progressTarget?.(outputBytes >>> 0) },
        // The module's views of memory are made afresh after every call.
        env: { emscripten_notify_memory_growth: () => {} },
    };

    function instance() {
        if (current) {
            return Promise.resolve(current);
        }
        if (!instancing) {
            compiled ??= compile();
            instancing = compiled
                .then((module) => WebAssembly.instantiate(module, imports))
                .then((made) => {
                    made.exports._initialize();
                    current = made;
                    return made;
                })
                .catch((error) => {
                    // Tried again on the next call: a failed fetch may succeed later.
                    compiled = null;
                    throw error;
                })
                .finally(() => {
                    instancing = null;
                });
        }
        return instancing;
    }

    function letGo(made) {
        if (current === made) {
            current = null;
        }
    }

    function reasonError(made, outcome, reason, reasonTrack, report) {
        const { exports } = made;
        const code = readString(exports.memory, exports.tracmeld_reason_name(reason) >>> 0);
        const message = readString(exports.memory, exports.tracmeld_reason_text(reason) >>> 0);
        const track = reasonTrack >= 0 ? reasonTrack : null;
        const ErrorClass = outcome === REFUSED ? RefusedError : ConversionError;
        return new ErrorClass(code, message, track, report);
    }

    // One conversion, start to end without giving up the thread: conversions awaited at
    // once run one after the other on the one instance.
    function run(made, input, flags, onProgress) {
        const { exports } = made;
        if (input.length > 0xffffffff) {
            throw reasonError(made, FAILED, REASON_INPUT_TOO_LARGE, -1, emptyReport());
        }
        const at = exports.tm_input(input.length) >>> 0;
        if (at === 0) {
            throw reasonError(made, FAILED, REASON_OUT_OF_MEMORY, -1, emptyReport());
        }
        new Uint8Array(exports.memory.buffer, at, input.length).set(input);
        let progressFailure = null;
        progressTarget = onProgress && ((outputBytes) => {
            if (progressFailure) {
                return;
            }
            try {
                onProgress(outputBytes);
            } catch (error) {
                progressFailure = { error };
            }
        });
        let words;
        try {
            const address = exports.tm_convert(at, input.length, flags, onProgress ? 1 : 0) >>> 0;
            words = new Uint32Array(exports.memory.buffer, address, RESULT_WORDS).slice();
        } catch (error) {
            // A trap leaves the module's memory in no known state.
            letGo(made);
            throw error;
        } finally {
            progressTarget = null;
        }
        const output = words[WORD.OUTPUT];
        let bytes = null;
        try {
            // The copy may fail (no memory for it): the module's output goes all the same.
            bytes = output === 0 ? null
                : new Uint8Array(exports.memory.buffer, output, words[WORD.OUTPUT_SIZE]).slice();
        } finally {
            exports.tm_release();
            if (exports.memory.buffer.byteLength > LARGEST_KEPT_MEMORY) {
                letGo(made);
            }
        }
        if (progressFailure) {
            throw progressFailure.error;
        }
        const outcome = words[WORD.OUTCOME];
        const names = wordsOf(made);
        const report = readReport(words, names);
        if (outcome === MERGED || outcome === COPIED) {
            return { outcome: names.outcome(outcome), bytes, ...report };
        }
        throw reasonError(made, outcome, words[WORD.REASON], words[WORD.REASON_TRACK] | 0, report);
    }

    async function convertLater(input, flags, onProgress) {
        const made = await instance();
        return run(made, input, flags, onProgress);
    }

    function convert(bytes, options) {
        const input = inputBytes(bytes);
        const { flags, onProgress } = readOptions(options);
        return convertLater(input, flags, onProgress);
    }

    async function load() {
        const made = await instance();
        return readString(made.exports.memory, made.exports.tracmeld_version() >>> 0);
    }

    function heapStatistics() {
        if (!current) {
            return null;
        }
        return {
            size: current.exports.memory.buffer.byteLength,
            inUse: current.exports.tm_heap_in_use() >>> 0,
        };
    }

    return { convert, load, heapStatistics };
}
