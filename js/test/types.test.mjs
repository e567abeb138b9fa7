// SPDX-License-Identifier: MIT
// The declarations as a TypeScript project meets them: a file that uses every export,
// compiled under --strict against the installed package, and calls of the wrong types
// that the compiler must refuse.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { ROOT } from './support.mjs';

const TSC = join(process.env.TRACMELD_JS_TEST_NPM ?? join(ROOT, 'js/test'),
                 'node_modules/typescript/bin/tsc');

const USAGE = `
import { ConversionError, RefusedError, convert, heapStatistics, load } from 'tracmeld';
import type { ConvertOptions, ConvertResult, FailureCode, RefusedCode, Report, TrackEnding,
              TrackReport } from 'tracmeld';

export async function use(input: Uint8Array, buffer: ArrayBuffer): Promise<number> {
    const version: string = await load();
    const options: ConvertOptions = {
        runningStatus: true,
        noteOffAsOn: false,
        onProgress: (outputBytes: number): void => console.log(outputBytes),
    };
    const result: ConvertResult = await convert(input, options);
    const fromBuffer: ConvertResult = await convert(buffer);
    const outcome: 'merged' | 'copied' = result.outcome;
    const bytes: Uint8Array = result.bytes;
    const report: Report = fromBuffer;
    const track: TrackReport | undefined = report.tracks[0];
    const ending: TrackEnding | undefined = track?.ending;
    const heap = heapStatistics();
    const heapBytes: number = heap === null ? 0 : heap.size + heap.inUse;
    let code: RefusedCode | FailureCode | null = null;
    try {
        await convert(input);
    } catch (error) {
        if (error instanceof RefusedError) {
            const refused: RefusedCode = error.code;
            const name: 'RefusedError' = error.name;
            code = refused;
            console.log(name, error.message, error.track, error.report.trackCount);
        } else if (error instanceof ConversionError) {
            const failed: FailureCode = error.code;
            const track: number | null = error.track;
            const trackNumber: number | null = error.trackNumber;
            code = failed;
            console.log(track, trackNumber, error.report.mergeRan);
        }
    }
    // @ts-expect-error a path is not bytes
    void convert('song.mid');
    // @ts-expect-error options are true or false
    void convert(input, { runningStatus: 'yes' });
    // @ts-expect-error an option this version does not know
    void convert(input, { noteOffAsOff: true });
    // @ts-expect-error an outcome of a result is never 'refused'
    const refusedOutcome: ConvertResult['outcome'] = 'refused';
    console.log(outcome, ending, code, refusedOutcome);
    return version.length + bytes.length + heapBytes + report.events;
}
`;

const TSCONFIG = {
    compilerOptions: {
        target: 'es2022',
        lib: ['es2022', 'dom'],
        module: 'nodenext',
        moduleResolution: 'nodenext',
        strict: true,
        noEmit: true,
        types: [],
    },
    files: ['usage.ts'],
};

test('index.d.ts declares every export for a strict TypeScript project', () => {
    assert.ok(existsSync(TSC), 'TypeScript is not installed: npm ci --prefix js/test');
    const folder = join(process.cwd(), 'types');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'usage.ts'), USAGE);
    writeFileSync(join(folder, 'tsconfig.json'), JSON.stringify(TSCONFIG, null, 2));
    const run = spawnSync(process.execPath, [TSC, '-p', folder], { encoding: 'utf8' });
    assert.equal(run.status, 0, `tsc:\n${run.stdout}${run.stderr}`);
});
