// SPDX-License-Identifier: MIT
// convert() against the command-line tool: output bytes, console text rebuilt from the
// report and the progress counts, and exit status, on every fixture under every option
// set; every outcome and reason; wrong arguments; many conversions at once.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { ConversionError, RefusedError, convert, heapStatistics } from 'tracmeld';

import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { END_OF_TRACK, OPTION_SETS, ROOT, chunk, concat, convertLikeTool, fixtureFiles,
         generated, header, hex, runTool, smf } from './support.mjs';

// The one table every front end's words come from.
const WORDS = JSON.parse(readFileSync(join(ROOT, 'words/words.json'), 'utf8'));

// Holds the package's conversion of bytes under one option set against the tool's.
async function assertLikeTool(bytes, { flag, options }, label) {
    const tool = runTool(bytes, flag);
    const ours = await convertLikeTool(convert, bytes, options);
    assert.equal(ours.console.toString('latin1'), tool.console.toString('latin1'),
                 `console of ${label}`);
    if (tool.output === null) {
        assert.equal(ours.output, null, `${label}: the tool wrote no output`);
        assert.equal(tool.status, 1, `exit status of the tool on ${label}`);
    } else {
        assert.ok(ours.output !== null && ours.output.equals(tool.output),
                  `${label}: the output differs from the tool's`);
        assert.equal(tool.status, 0, `exit status of the tool on ${label}`);
    }
    return ours;
}

test('every fixture under every option set gives the tool\'s bytes and messages', async (t) => {
    const endings = new Set();
    let progressLines = 0;
    for (const file of fixtureFiles()) {
        await t.test(file.name, async () => {
            for (const optionSet of OPTION_SETS) {
                const ours = await assertLikeTool(file.bytes, optionSet,
                                                  `${file.name} ${optionSet.flag || '(none)'}`);
                endings.add(ours.ending);
                progressLines += ours.console.toString('latin1').split('\r').length - 1;
            }
        });
    }
    assert.deepEqual([...endings].sort(), ['copied', 'merged']);
    assert.ok(progressLines > 0, 'some fixture makes progress lines');
});

const NULL_RUN = `00 F8${' 00'.repeat(200)}`;

const REFUSED_AND_FAILED = [
    { name: 'no MThd tag', bytes: concat(chunk('RIFF', new Uint8Array(6)), chunk('MTrk', END_OF_TRACK)),
      error: RefusedError, code: 'NO_HEADER', message: 'no "MThd" header chunk', track: null },
    { name: 'fewer than 14 bytes', bytes: hex('4D 54 68 64 00 00 00 06 00 01'),
      error: RefusedError, code: 'NO_HEADER', message: 'no "MThd" header chunk', track: null },
    { name: 'format 2', bytes: smf(2, [END_OF_TRACK]),
      error: RefusedError, code: 'FORMAT', message: 'format 2 or above', track: null },
    { name: '64 tracks', bytes: concat(header(1, 64), chunk('MTrk', END_OF_TRACK)),
      error: RefusedError, code: 'TOO_MANY_TRACKS', message: '64 tracks or more', track: null },
    { name: 'format 1 with no tracks', bytes: header(1, 0),
      error: RefusedError, code: 'NO_TRACKS', message: 'no tracks', track: null },
    { name: 'second chunk not MTrk',
      bytes: concat(header(1, 2), chunk('MTrk', END_OF_TRACK), chunk('XTrk', END_OF_TRACK)),
      error: ConversionError, code: 'TRACK_MISSING', message: 'track chunk missing or not "MTrk"',
      track: 1 },
    { name: 'second chunk past the end',
      bytes: concat(header(1, 2), chunk('MTrk', END_OF_TRACK), chunk('MTrk', END_OF_TRACK, 0x100)),
      error: ConversionError, code: 'TRACK_PAST_END',
      message: 'track chunk reaching past the end of the file', track: 1 },
    { name: 'third chunk past the end',
      bytes: concat(header(1, 3), chunk('MTrk', END_OF_TRACK), chunk('MTrk', END_OF_TRACK),
                    chunk('MTrk', END_OF_TRACK, 0x100)),
      error: ConversionError, code: 'TRACK_PAST_END',
      message: 'track chunk reaching past the end of the file', track: 2 },
    { name: 'running status with no status before it',
      bytes: smf(1, [END_OF_TRACK, hex('00 3C 64')]),
      error: ConversionError, code: 'NO_STATUS', message: 'running status with no status before it',
      track: 1 },
    { name: 'output beyond 1.5 times the input', bytes: smf(1, [hex(NULL_RUN), END_OF_TRACK]),
      error: ConversionError, code: 'OUTPUT_TOO_LARGE', message: 'output beyond 1.5 times the input',
      track: null },
    { name: 'delta-time beyond the largest form',
      bytes: smf(1, [END_OF_TRACK, hex('81 80 80 80 00 90 3C 64')]),
      error: ConversionError, code: 'VALUE_TOO_LARGE',
      message: 'delta-time or length beyond the largest written form', track: 1 },
    { name: 'no bytes', bytes: new Uint8Array(0),
      error: ConversionError, code: 'EMPTY_INPUT', message: 'empty input', track: null },
];

test('every refused and failed file rejects with the library\'s reason, as the tool fails',
     async (t) => {
    for (const c of REFUSED_AND_FAILED) {
        await t.test(c.name, async () => {
            const rejection = await convert(c.bytes).then(() => null, (error) => error);
            assert.ok(rejection instanceof c.error, `${c.name}: ${rejection}`);
            assert.ok(rejection instanceof Error);
            assert.equal(rejection.name, c.error.name);
            assert.equal(rejection.code, c.code);
            assert.equal(rejection.message, c.message);
            assert.equal(WORDS.reasons.find((reason) => reason.name === rejection.code)?.text,
                         rejection.message, 'the words are the table\'s');
            assert.equal(rejection.track, c.track);
            // Numbered from 1 as the tool numbers it: the third chunk is track 3.
            const trackNumber = c.track === null ? null : c.track + 1;
            assert.equal(rejection.trackNumber, trackNumber);
            assert.equal(runTool(c.bytes, '').why, trackNumber === null ? c.message
                : `${c.message} (track ${trackNumber})`);
            assert.equal(String(rejection), `${c.error.name}: ${c.message}`);
            assert.match(rejection.stack, new RegExp(`^${c.error.name}: `));
            for (const optionSet of OPTION_SETS) {
                await assertLikeTool(c.bytes, optionSet, `${c.name} ${optionSet.flag}`);
            }
        });
    }
});

test('inputs the module cannot hold are refused before anything is copied', async (t) => {
    // Zero-filled arrays that are never written take address space, not memory.
    const cases = [
        { name: 'beyond the module\'s memory of 4 GiB', length: 4.2e9, code: 'OUT_OF_MEMORY',
          message: 'out of memory' },
        { name: 'beyond a 32-bit size', length: 2 ** 32, code: 'INPUT_TOO_LARGE',
          message: 'input too large' },
    ];
    for (const c of cases) {
        await t.test(c.name, async (subtest) => {
            let bytes;
            try {
                bytes = new Uint8Array(c.length);
            } catch (error) {
                subtest.skip(`no array of ${c.length} bytes here: ${error.message}`);
                return;
            }
            await assert.rejects(convert(bytes), (error) => error instanceof ConversionError &&
                error.code === c.code && error.message === c.message && error.track === null &&
                error.report.mergeRan === false);
            assert.equal(heapStatistics().inUse, 0);
        });
    }
});

test('the outcomes and the report: merged, copied, and what a merge passed over', async () => {
    const twoTracks = smf(1, [hex('00 90 3C 64, 10 80 3C 40, 00 FF 2F 00'), END_OF_TRACK]);
    const merged = await convert(twoTracks, { runningStatus: true, noteOffAsOn: true });
    assert.equal(merged.outcome, 'merged');
    // Track 1's End of Track comes between the two notes and ends running status.
    assert.deepEqual([...merged.bytes],
                     [...smf(0, [hex('00 90 3C 64, 10 90 3C 00, 00 FF 2F 00')])]);

    const oneTrack = smf(1, [hex('00 90 3C 64, 10 80 3C 40, 00 FF 2F 00')], 96);
    const copied = await convert(oneTrack);
    assert.equal(copied.outcome, 'copied');
    assert.deepEqual([...copied.bytes], [...smf(0, [hex('00 90 3C 64, 10 80 3C 40, 00 FF 2F 00')], 96)]);
    assert.equal(oneTrack[9], 1, 'the input is never changed');
    assert.deepEqual({ ...copied, bytes: undefined }, {
        outcome: 'copied', bytes: undefined, format: 1, trackCount: 1, division: 96,
        mergeRan: false, mergeBytes: 0, events: 0, bytesAfterTracks: 0, tracksPassedOver: 0,
        tracks: [],
    });

    // Track 0 has two bytes after its End of Track, track 1 no End of Track, track 2 ends
    // inside a Note Off (two bytes of it after its delta-time); four bytes follow the last
    // chunk.
    const passedOver = concat(
        smf(1, [hex('00 90 3C 64, 10 80 3C 40, 00 FF 2F 00, AA BB'),
                hex('00 91 40 64, 20 81 40 40'),
                hex('00 92 43 64, 30 82 43')], 120),
        hex('DE AD BE EF'));
    const result = await convert(passedOver);
    assert.deepEqual({ ...result, bytes: undefined }, {
        outcome: 'merged', bytes: undefined, format: 1, trackCount: 3, division: 120,
        mergeRan: true, mergeBytes: result.bytes.length, events: 5, bytesAfterTracks: 4,
        tracksPassedOver: 3,
        tracks: [
            { events: 2, ending: 'end-of-track', bytesPassedOver: 2 },
            { events: 2, ending: 'no-end', bytesPassedOver: 0 },
            { events: 1, ending: 'inside-event', bytesPassedOver: 2 },
        ],
    });
    await assertLikeTool(passedOver, OPTION_SETS[0], 'the file with bytes passed over');
});

test('a Uint8Array view, a Buffer and an ArrayBuffer give the same bytes', async () => {
    const file = generated(3, 120, 5);
    const expected = (await convert(file)).bytes;
    const larger = new Uint8Array(file.length + 20).fill(0xee);
    larger.set(file, 7);
    const inputs = [larger.subarray(7, 7 + file.length), Buffer.from(file),
                    file.buffer.slice(file.byteOffset, file.byteOffset + file.length)];
    for (const input of inputs) {
        const result = await convert(input);
        assert.deepEqual(result.bytes, expected, Object.prototype.toString.call(input));
        assert.notEqual(result.bytes.buffer, expected.buffer, 'each result has bytes of its own');
    }
});

test('wrong argument types throw TypeError at once', () => {
    const file = smf(1, [END_OF_TRACK, END_OF_TRACK]);
    const wrongBytes = [undefined, null, 'MThd', 42, [0x4d, 0x54], { length: 14 },
                        new Int8Array(file), new Uint16Array(4), new DataView(file.buffer),
                        new Uint8ClampedArray(file)];
    for (const bytes of wrongBytes) {
        assert.throws(() => convert(bytes), TypeError, `bytes ${Object.prototype.toString.call(bytes)}`);
    }
    const wrongOptions = [null, 'r', 1, true, { runningStatus: 'yes' }, { runningStatus: 1 },
                          { noteOffAsOn: null }, { onProgress: 'log' }, { onProgress: {} },
                          { running_status: true }, { runningstatus: true }];
    for (const options of wrongOptions) {
        assert.throws(() => convert(file, options), TypeError, `options ${JSON.stringify(options)}`);
    }
    assert.throws(() => convert(file, { noteOffAsOff: true }), /unknown option "noteOffAsOff"/);
});

test('an exception from onProgress rejects the conversion and leaves nothing behind',
     async () => {
    const file = generated(4, 400, 1);
    const stop = new Error('stop');
    let calls = 0;
    const rejection = convert(file, { onProgress: () => { calls += 1; throw stop; } });
    await assert.rejects(rejection, (error) => error === stop);
    assert.equal(calls, 1, 'onProgress is not called again after it threw');
    assert.equal(heapStatistics().inUse, 0);
    assert.equal((await convert(file)).outcome, 'merged');
});

test('fifty conversions awaited at once each get their own result', async () => {
    const cases = Array.from({ length: 50 }, (_, index) => {
        let bytes = generated(1 + (index % 9), 40 + index * 9, index);
        if (index % 10 === 7) {
            bytes = bytes.subarray(0, bytes.length - 30); // the last track reaches past the end
        }
        return { bytes, optionSet: OPTION_SETS[index % OPTION_SETS.length] };
    });
    const expected = cases.map(({ bytes, optionSet }) => runTool(bytes, optionSet.flag));
    const results = await Promise.all(
        cases.map(({ bytes, optionSet }) => convertLikeTool(convert, bytes, optionSet.options)));
    const endings = new Set();
    results.forEach((ours, index) => {
        const tool = expected[index];
        endings.add(ours.ending);
        assert.equal(ours.console.toString('latin1'), tool.console.toString('latin1'),
                     `console of file ${index}`);
        assert.equal(ours.output === null, tool.output === null, `file ${index}`);
        if (tool.output !== null) {
            assert.ok(ours.output.equals(tool.output), `output of file ${index}`);
        }
    });
    assert.deepEqual([...endings].sort(), ['copied', 'failed', 'merged']);
    assert.equal(heapStatistics().inUse, 0);
});
