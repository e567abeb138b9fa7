// SPDX-License-Identifier: MIT
// The module's memory over many conversions in one process: every conversion releases
// what it took, so the heap keeps its size; one large file does not keep its memory.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { convert, heapStatistics, load } from 'tracmeld';

import { END_OF_TRACK, OPTION_SETS, fixtureFiles, generated, hex, smf } from './support.mjs';

test('ten thousand conversions of every kind leave the heap as it was', async () => {
    const files = [
        ...fixtureFiles().map((file) => file.bytes),
        generated(12, 300, 3), // progress lines
        smf(1, [END_OF_TRACK, hex('00 3C 64')]), // failed
        hex('4D 54 68 64 00 00 00 06 00 02'), // refused
        new Uint8Array(0),
    ];
    const runAll = async (count) => {
        for (let index = 0; index < count; index += 1) {
            const file = files[index % files.length];
            const { options } = OPTION_SETS[Math.floor(index / files.length) % OPTION_SETS.length];
            const onProgress = index % 3 === 0 ? () => {} : undefined;
            await convert(file, { ...options, onProgress }).catch(() => null);
            const heap = heapStatistics();
            assert.equal(heap.inUse, 0, `bytes left allocated after conversion ${index}`);
            if (baseline !== null) {
                assert.equal(heap.size, baseline, `the heap grew at conversion ${index}`);
            }
        }
    };
    let baseline = null;
    // Once round every file and option set, so that the heap has met the largest of them.
    await runAll(files.length * OPTION_SETS.length);
    baseline = heapStatistics().size;
    await runAll(10000);
});

test('a file that needs more than 64 MiB does not keep the memory for the next one',
     async () => {
    await load();
    const start = heapStatistics().size;
    // About 30 MB of 16 tracks: its input and output image need some 75 MB.
    const large = generated(16, 200000, 4);
    assert.equal((await convert(large)).outcome, 'merged');
    assert.equal(heapStatistics(), null, 'the module was let go');
    await load();
    assert.equal(heapStatistics().size, start);
    const small = generated(2, 50, 4);
    assert.equal((await convert(small)).outcome, 'merged');
    assert.equal(heapStatistics().size, start);
});

test('an output whose copy fails is released all the same', async () => {
    await load();
    const file = generated(2, 50, 4);
    const expected = (await convert(file)).bytes;
    // As when memory for the copy cannot be had; the result words are no Uint8Array.
    const slice = Object.getOwnPropertyDescriptor(Uint8Array.prototype, 'slice');
    Uint8Array.prototype.slice = () => {
        throw new RangeError('Array buffer allocation failed');
    };
    try {
        await assert.rejects(convert(file), RangeError);
    } finally {
        if (slice) {
            Object.defineProperty(Uint8Array.prototype, 'slice', slice);
        } else {
            delete Uint8Array.prototype.slice;
        }
    }
    assert.equal(heapStatistics().inUse, 0, 'the output was left allocated');
    assert.deepEqual((await convert(file)).bytes, expected);
});
