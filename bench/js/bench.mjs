// SPDX-License-Identifier: MIT
// The npm package against midi-file's parse, merge by hand and write, and against the
// native library in process, on files already in memory. Run by bench/npm.sh:
//
//   node bench/js/bench.mjs --package DIR --library PATH --inputs DIR [--rounds N]
//                           [--midi-file-rounds N] [--midi-file-limit SECONDS]
//
// DIR holds the package (build/wasm/js/package); PATH is bench_library_convert; the
// inputs are those of bench_inputs (smf-16MiB-16tracks.mid and small/). For each input
// and option set it prints the median time of a pass over the files (after one untimed
// pass for the package and the library), MB/s of input and the ratios the package is held
// to.
//
// midi-file runs in a child process of its own, stopped when one file takes longer than
// the limit: its writer copies the whole output so far for every multi-byte value and
// every meta event, which on a large file takes longer than anyone waits. Its figure is
// then a bound, from the time the file was given. It is slow enough that its first pass
// is already past its compiler's warm-up, and one pass is timed unless told otherwise.
import { spawn, spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { parseMidi, writeMidi } from 'midi-file';

const OPTION_SETS = [
    { label: 'no options', flags: 0, options: { runningStatus: false, noteOffAsOn: false } },
    { label: '-ro', flags: 3, options: { runningStatus: true, noteOffAsOn: true } },
];

// What a midi-file user writes to get a format 0 file: every track's events on one time
// line, sorted by time (the sort is stable: each track keeps its order, and at equal
// times the lower track comes first), one End of Track at the latest one, written back
// with the options. Adds the seconds of each step to times.
function mergeWithMidiFile(bytes, { runningStatus, noteOffAsOn }, times, report) {
    let start = performance.now();
    const midi = parseMidi(bytes);
    const lap = (step) => {
        const now = performance.now();
        times[step] += (now - start) / 1000;
        start = now;
        report?.(step);
    };
    lap('parse');
    const timed = [];
    let end = 0;
    midi.tracks.forEach((track, index) => {
        let time = 0;
        for (const event of track) {
            time += event.deltaTime;
            if (event.type === 'endOfTrack') {
                end = Math.max(end, time);
            } else {
                if (noteOffAsOn && event.type === 'noteOff') {
                    event.velocity = 0;
                    event.byte9 = true;
                }
                timed.push({ time, index, event });
            }
        }
    });
    timed.sort((a, b) => a.time - b.time || a.index - b.index);
    const merged = [];
    let last = 0;
    for (const { time, event } of timed) {
        event.deltaTime = time - last;
        last = time;
        merged.push(event);
    }
    merged.push({ deltaTime: Math.max(end - last, 0), meta: true, type: 'endOfTrack' });
    lap('merge');
    const header = { format: 0, numTracks: 1, ticksPerBeat: midi.header.ticksPerBeat };
    const output = Uint8Array.from(writeMidi({ header, tracks: [merged] },
                                             { running: runningStatus,
                                               useByte9ForNoteOff: noteOffAsOn }));
    lap('write');
    return output;
}

// ---- The child: passes of midi-file over the files, a JSON line after each ----

if (process.env.TRACMELD_BENCH_MIDI_FILE) {
    const { paths, optionIndex, passes } = JSON.parse(process.env.TRACMELD_BENCH_MIDI_FILE);
    const files = paths.map((path) => readFileSync(path));
    const { options } = OPTION_SETS[optionIndex];
    const memory = () => process.resourceUsage().maxRSS * 1024;
    for (let pass = 0; pass < passes; pass += 1) {
        const times = { parse: 0, merge: 0, write: 0 };
        // Each step of each file is told as it ends: the parent watches the time a file
        // takes, and a file stopped in the middle still shows how far it came.
        const report = (step) => console.log(JSON.stringify(
            { step, seconds: times[step], memory: memory() }));
        for (const file of files) {
            mergeWithMidiFile(file, options, times, report);
        }
        console.log(JSON.stringify({ pass, ...times, memory: memory() }));
    }
    process.exit(0);
}

// ---- The parent ----

function argument(name, fallback) {
    const at = process.argv.indexOf(name);
    if (at !== -1 && at + 1 < process.argv.length) {
        return process.argv[at + 1];
    }
    if (fallback === undefined) {
        console.error('usage: node bench.mjs --package DIR --library PATH --inputs DIR [--rounds N]');
        process.exit(2);
    }
    return fallback;
}

const packageDir = resolve(argument('--package'));
const library = resolve(argument('--library'));
const inputs = resolve(argument('--inputs'));
const rounds = Number(argument('--rounds', '7'));
const midiFileRounds = Number(argument('--midi-file-rounds', '1'));
const midiFileLimit = Number(argument('--midi-file-limit', '60'));
const { convert } = await import(pathToFileURL(join(packageDir, 'node.js')));

function median(values) {
    return [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
}

// Median seconds of a pass over every file, after one untimed pass.
async function timePasses(files, pass) {
    await pass(files);
    const times = [];
    for (let round = 0; round < rounds; round += 1) {
        const start = process.hrtime.bigint();
        await pass(files);
        times.push(Number(process.hrtime.bigint() - start) / 1e9);
    }
    return median(times);
}

function nativeSeconds(paths, flags) {
    const run = spawnSync(library, [String(rounds), String(flags), ...paths], { encoding: 'utf8' });
    const match = /median_seconds (\S+)/.exec(run.stdout);
    if (run.status !== 0 || !match) {
        throw new Error(`bench_library_convert failed: ${run.stderr}`);
    }
    return Number(match[1]);
}

// Resolves to the passes midi-file finished ({ parse, merge, write, memory }) and, when it
// was stopped, the steps of the file it was stopped in that ended.
function midiFilePasses(paths, optionIndex) {
    return new Promise((resolveRun) => {
        const child = spawn(process.execPath, [fileURLToPath(import.meta.url)], {
            env: {
                ...process.env,
                TRACMELD_BENCH_MIDI_FILE: JSON.stringify(
                    { paths, optionIndex, passes: midiFileRounds }),
            },
            stdio: ['ignore', 'pipe', 'inherit'],
        });
        const passes = [];
        let steps = [];
        let timer = null;
        let stopped = false;
        const watch = () => {
            clearTimeout(timer);
            timer = setTimeout(() => {
                stopped = true;
                child.kill();
            }, midiFileLimit * 1000);
        };
        watch();
        createInterface({ input: child.stdout }).on('line', (line) => {
            const message = JSON.parse(line);
            if (message.step) {
                steps.push(message);
                if (message.step === 'write') {
                    steps = [];
                    watch();
                }
            } else {
                passes.push(message);
            }
        });
        child.on('close', () => {
            clearTimeout(timer);
            resolveRun({ passes, stopped: stopped ? steps : null });
        });
    });
}

const sets = [
    { name: '16 MiB, 16 tracks', paths: [join(inputs, 'smf-16MiB-16tracks.mid')] },
    {
        name: '2,000 small files',
        paths: readdirSync(join(inputs, 'small')).filter((name) => name.endsWith('.mid')).sort()
            .map((name) => join(inputs, 'small', name)),
    },
];

// Both ways write the same events from the same file: the work compared is the same. (How
// a status byte was written, midi-file's running and byte9, may differ.)
const events = (bytes) => JSON.stringify(parseMidi(bytes).tracks[0].map(
    ({ running, byte9, ...event }) => event));
for (const path of sets[1].paths.slice(0, 20)) {
    const file = readFileSync(path);
    for (const { options } of OPTION_SETS) {
        const ours = (await convert(file, options)).bytes;
        const theirs = mergeWithMidiFile(file, options, { parse: 0, merge: 0, write: 0 });
        if (events(ours) !== events(theirs)) {
            throw new Error(`${path}: midi-file's merge has other events than the package's`);
        }
    }
}

// The engine first runs a module's functions from code compiled quickly and replaces it with
// optimised code as they are called; one large conversion alone runs wholly on the first.
// Many small conversions under both option sets leave every function optimised.
for (const path of sets[1].paths.slice(0, 500)) {
    const file = readFileSync(path);
    for (const { options } of OPTION_SETS) {
        await convert(file, options);
    }
}

const loadBefore = loadavg()[0];
const rows = [];
const notes = [];
for (const set of sets) {
    const files = set.paths.map((path) => readFileSync(path));
    const bytes = files.reduce((sum, file) => sum + file.length, 0);
    for (const [optionIndex, { label, flags, options }] of OPTION_SETS.entries()) {
        const packaged = await timePasses(files, async (all) => {
            for (const file of all) {
                await convert(file, options);
            }
        });
        const native = nativeSeconds(set.paths, flags);
        const midiFile = await midiFilePasses(set.paths, optionIndex);
        const timed = midiFile.passes;
        const total = (pass) => pass.parse + pass.merge + pass.write;
        const rate = (seconds) => (bytes / 1e6 / seconds).toFixed(1);
        let midiFileRate;
        let speedup;
        if (!midiFile.stopped) {
            const seconds = median(timed.map(total));
            midiFileRate = rate(seconds);
            speedup = (seconds / packaged).toFixed(0);
            if (files.length === 1) {
                const memory = Math.max(...midiFile.passes.map((pass) => pass.memory));
                notes.push(`${set.name}, ${label}: midi-file's peak resident memory ` +
                           `${(memory / bytes).toFixed(0)} times the input`);
            }
        } else {
            // A bound: the files before the one it was stopped in count as done in no time.
            const done = midiFile.stopped.map((step) => `${step.step} ${step.seconds.toFixed(1)} s`);
            midiFileRate = `< ${rate(midiFileLimit)}`;
            speedup = `> ${(midiFileLimit / packaged).toFixed(0)}`;
            const memory = Math.max(0, ...midiFile.stopped.map((step) => step.memory));
            notes.push(`${set.name}, ${label}: midi-file stopped after ${midiFileLimit} s on ` +
                       `one file (${done.join(', ') || 'no step'} done, peak resident memory ` +
                       `${(memory / 1e6).toFixed(0)} MB)`);
        }
        rows.push(`| ${set.name} | ${label} | ${midiFileRate} | ${rate(packaged)} | ` +
                  `${rate(native)} | ${speedup} | ${(packaged / native).toFixed(2)} |`);
    }
}

console.log(`${cpus()[0].model}, ${cpus().length} cores; Node.js ${process.version}; load ` +
            `average ${loadBefore.toFixed(1)} before, ${loadavg()[0].toFixed(1)} after.`);
console.log(`Medians of ${rounds} passes after one untimed pass (midi-file: ${midiFileRounds} ` +
            'pass); MB/s are millions of bytes of input per second.\n');
console.log('| Input | Options | midi-file MB/s | package MB/s | native MB/s | ' +
            'midi-file time / package time | package time / native time |');
console.log('|---|---|---:|---:|---:|---:|---:|');
for (const row of rows) {
    console.log(row);
}
console.log('');
for (const note of notes) {
    console.log(`- ${note}`);
}
