// SPDX-License-Identifier: MIT
// What the package's tests share: fixture bytes, the command-line tool they are held
// against, and the tool's console text rebuilt from what the package reports.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const ROOT = process.env.TRACMELD_ROOT;
export const TOOL = process.env.TRACMELD_BINARY;
export const VERSION = process.env.TRACMELD_VERSION;
if (!ROOT || !TOOL || !VERSION) {
    throw new Error('run these tests with js/test/run.mjs, which sets TRACMELD_ROOT, ' +
                    'TRACMELD_BINARY and TRACMELD_VERSION');
}

export const OPTION_SETS = [
    { flag: '', options: { runningStatus: false, noteOffAsOn: false } },
    { flag: '-r', options: { runningStatus: true, noteOffAsOn: false } },
    { flag: '-o', options: { runningStatus: false, noteOffAsOn: true } },
    { flag: '-ro', options: { runningStatus: true, noteOffAsOn: true } },
];

// ---- Fixture bytes ----

// "00 90 3C 64" -> bytes; spaces and commas are ignored.
export function hex(text) {
    const digits = text.replace(/[\s,]/g, '');
    return Uint8Array.from(digits.match(/../g) ?? [], (pair) => parseInt(pair, 16));
}

export function concat(...parts) {
    const bytes = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
    let at = 0;
    for (const part of parts) {
        bytes.set(part, at);
        at += part.length;
    }
    return bytes;
}

function be(value, width) {
    return Array.from({ length: width }, (_, at) => (value >>> ((width - 1 - at) * 8)) & 0xff);
}

// A chunk whose length field may claim another length than its data has.
export function chunk(tag, data, claimed = data.length) {
    return concat(Array.from(tag, (character) => character.charCodeAt(0)), be(claimed, 4), data);
}

export function header(format, tracks, division = 480) {
    return chunk('MThd', [...be(format, 2), ...be(tracks, 2), ...be(division, 2)]);
}

export function smf(format, tracks, division = 480) {
    return concat(header(format, tracks.length, division),
                  ...tracks.map((track) => chunk('MTrk', track)));
}

export const END_OF_TRACK = hex('00 FF 2F 00');

// A generated file of `tracks` tracks of `notes` notes each: channel events with and
// without the input's running status, both forms of Note Off, a meta event and a short
// system exclusive message.
export function generated(tracks, notes, seed) {
    const chunks = [];
    for (let track = 0; track < tracks; track += 1) {
        const channel = (track + seed) % 16;
        const bytes = [0x00, 0xff, 0x03, 0x01, 0x41 + track, 0x00, 0xc0 | channel, track];
        for (let note = 0; note < notes; note += 1) {
            const key = 0x30 + ((note * 7 + seed + track) % 36);
            const delta = (note + track + seed) % 5 === 0 ? 0x00 : ((note * 13 + seed) % 0x7f) + 1;
            bytes.push(delta, 0x90 | channel, key, 0x60);
            if ((note + seed) % 3 === 0) {
                bytes.push(0x18, key, 0x00); // the input's running status
            } else {
                bytes.push(0x18, 0x80 | channel, key, 0x40);
            }
            if (note % 50 === 49) {
                bytes.push(0x00, 0xf0, 0x03, 0x7e, 0x7f, 0xf7);
            }
        }
        bytes.push(...END_OF_TRACK);
        chunks.push(Uint8Array.from(bytes));
    }
    return smf(tracks === 1 && seed % 2 === 0 ? 0 : 1, chunks, 96 + seed);
}

// The files every option set is run on: the fuzzer's seed corpus, the shipped sample and
// the damaged inputs that once went wrong.
export function fixtureFiles() {
    const files = [];
    for (const folder of ['fuzz/corpus', 'samples', 'fuzz/regressions']) {
        const names = readdirSync(join(ROOT, folder)).filter((name) => name.endsWith('.mid'));
        for (const name of names.sort()) {
            files.push({ name: `${folder}/${name}`, bytes: readFileSync(join(ROOT, folder, name)) });
        }
    }
    return files;
}

// ---- The command-line tool ----

const work = mkdtempSync(join(tmpdir(), 'tracmeld-tool-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));
let runs = 0;

// The banner ends in CR LF CR LF and the newline every line gets.
const BANNER_END = Buffer.from('\r\n\r\n\n', 'latin1');

// Runs the built tool on bytes; resolves to its exit status, its console after the banner,
// its output file (null when none was written) and why it did not convert (its line on
// standard error, null when it has none).
export function runTool(bytes, flag) {
    runs += 1;
    const input = join(work, `in-${runs}.mid`);
    const output = join(work, `out-${runs}.mid`);
    writeFileSync(input, bytes);
    const run = spawnSync(TOOL, flag === '' ? [input, output] : [flag, input, output]);
    if (run.error || run.signal) {
        throw new Error(`the tool did not run: ${run.error ?? run.signal}`);
    }
    const bannerEnd = run.stdout.indexOf(BANNER_END);
    if (bannerEnd === -1) {
        throw new Error('no banner in the tool\'s output');
    }
    // The tool says why on standard error: "tracmeld: IN: WHY".
    const errors = run.stderr.toString('utf8');
    const lead = `tracmeld: ${input}: `;
    if (errors !== '' && !(errors.startsWith(lead) && errors.endsWith('\n'))) {
        throw new Error(`the tool's standard error reads ${JSON.stringify(errors)}`);
    }
    const result = {
        status: run.status,
        console: run.stdout.subarray(bannerEnd + BANNER_END.length),
        output: existsSync(output) ? readFileSync(output) : null,
        why: errors === '' ? null : errors.slice(lead.length, -1),
    };
    rmSync(input);
    rmSync(output, { force: true });
    return result;
}

// ---- The tool's console from the package's report ----

const FAILURE_LINE = Buffer.concat([Buffer.from('\n!SMF Format type 1->0 ', 'latin1'),
                                    Buffer.from('83528393836f815b83678eb89473', 'hex')]);

function count(value) {
    return String(value).padStart(5, ' ');
}

// ending: 'merged', 'copied', 'refused' or 'failed'.
export function consoleOf(progress, report, ending) {
    const parts = progress.map((written) => Buffer.from(`Processing... ${count(written)}byte\r`));
    if (report.mergeRan) {
        parts.push(Buffer.from(`Done          ${count(report.mergeBytes)}byte\n`));
    }
    if (ending === 'copied') {
        parts.push(Buffer.from('!This File is Format Type 0 Already\n\n'));
    } else if (ending === 'refused') {
        parts.push(Buffer.from('Error\n'), FAILURE_LINE, Buffer.from('\n'));
    } else if (ending === 'failed') {
        parts.push(FAILURE_LINE, Buffer.from('\n'));
    }
    return Buffer.concat(parts);
}

// Converts with the package and tells what happened as the tool would: the ending, the
// output (or null), the console rebuilt from the report and the progress counts.
export async function convertLikeTool(convert, bytes, options) {
    const progress = [];
    try {
        const result = await convert(bytes, { ...options, onProgress: (n) => progress.push(n) });
        return { ending: result.outcome, output: Buffer.from(result.bytes), result,
                 console: consoleOf(progress, result, result.outcome) };
    } catch (error) {
        const ending = { RefusedError: 'refused', ConversionError: 'failed' }[error.name];
        if (!ending) {
            throw error;
        }
        return { ending, output: null, error, console: consoleOf(progress, error.report, ending) };
    }
}
