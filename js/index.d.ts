// SPDX-License-Identifier: MIT
// Types of the tracmeld package (index.js for browsers, node.js for Node.js).

/** Options of a conversion; every one may be left out. */
export interface ConvertOptions {
    /** Leave out a status byte that repeats the one written just before (the tool's -r). */
    runningStatus?: boolean;
    /** Write every Note Off as a Note On with velocity 0 (the tool's -o). */
    noteOffAsOn?: boolean;
    /**
     * Called while a merge runs, each time the output has grown by about 1024 bytes, with
     * the output's byte count so far. An exception it throws rejects the conversion.
     */
    onProgress?: (outputBytes: number) => void;
}

/**
 * How an input track ended in a merge: at its End of Track event; its data ran out between
 * events with no End of Track ('no-end') or inside an event, which was left out
 * ('inside-event'); or the merge stopped before it ended ('not-reached').
 */
export type TrackEnding = 'end-of-track' | 'no-end' | 'inside-event' | 'not-reached';

/** One input track of a merge. */
export interface TrackReport {
    /** Events of this track written to the output. */
    events: number;
    ending: TrackEnding;
    /** Bytes of the chunk not written: after End of Track, or of the incomplete event at its end. */
    bytesPassedOver: number;
}

/** What a conversion did and what it passed over. */
export interface Report {
    /** The header's format word. */
    format: number;
    /** The header's track count. */
    trackCount: number;
    /** The header's division word. */
    division: number;
    /** Whether the merge ran to its closing count (the tool prints its Done line then). */
    mergeRan: boolean;
    /** That closing count: the bytes of the merged file. */
    mergeBytes: number;
    /** Events the merge wrote. */
    events: number;
    /** Bytes of the input behind the last track chunk that was read. */
    bytesAfterTracks: number;
    /** Tracks that ended otherwise than at End of Track, or had bytes passed over. */
    tracksPassedOver: number;
    /** Each input track of a merge that ran, in order; empty otherwise. */
    tracks: TrackReport[];
}

/** A converted file. */
export interface ConvertResult extends Report {
    /** 'merged': format 1 with 2 to 63 tracks merged into one; 'copied': format 0, or one track. */
    outcome: 'merged' | 'copied';
    /** The format 0 file. */
    bytes: Uint8Array;
}

/** Why the header was refused. */
export type RefusedCode = 'NO_HEADER' | 'FORMAT' | 'TOO_MANY_TRACKS' | 'NO_TRACKS';

/** Why a conversion failed. */
export type FailureCode =
    | 'TRACK_MISSING'
    | 'TRACK_PAST_END'
    | 'NO_STATUS'
    | 'OUTPUT_TOO_LARGE'
    | 'VALUE_TOO_LARGE'
    | 'OUT_OF_MEMORY'
    | 'EMPTY_INPUT'
    | 'INPUT_TOO_LARGE';

/** The file's header was refused: not a Standard MIDI File of format 0 or 1 with 1 to 63 tracks. */
export class RefusedError extends Error {
    name: 'RefusedError';
    /** The library's name of the reason, e.g. 'NO_HEADER'. */
    code: RefusedCode;
    /** The library's words for the reason, e.g. 'no "MThd" header chunk'. */
    message: string;
    /** The number of the track the reason is about, counted from 1 as in every message, or null. */
    trackNumber: number | null;
    /** That track's index in report.tracks (trackNumber - 1), or null. */
    track: number | null;
    report: Report;
}

/** The file could not be converted: damaged track data, empty input, no memory. */
export class ConversionError extends Error {
    name: 'ConversionError';
    /** The library's name of the reason, e.g. 'TRACK_PAST_END'. */
    code: FailureCode;
    /** The library's words for the reason, e.g. 'track chunk reaching past the end of the file'. */
    message: string;
    /** The number of the track the reason is about, counted from 1 as in every message, or null. */
    trackNumber: number | null;
    /** That track's index in report.tracks (trackNumber - 1), or null. */
    track: number | null;
    report: Report;
}

/**
 * Converts a Standard MIDI File of format 1 into format 0. Resolves to the output and the
 * report; rejects with RefusedError or ConversionError. Throws TypeError at once for
 * arguments of the wrong type or an unknown option. The input is read when the conversion
 * runs: leave it unchanged until the promise settles.
 */
export function convert(bytes: Uint8Array | ArrayBuffer, options?: ConvertOptions): Promise<ConvertResult>;

/**
 * Loads the WebAssembly module now (convert loads it on first use). Resolves to the
 * library's version, e.g. '1.3.0'.
 */
export function load(): Promise<string>;

/** The module's memory: its size and the bytes allocated in it; null before it is loaded. */
export function heapStatistics(): { size: number; inUse: number } | null;
