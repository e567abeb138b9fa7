// SPDX-License-Identifier: MIT
// The page's pool of converter workers (web/pool.js), run in Node with stand-in workers whose
// answers the test gives: the order files are handed out in, a worker that breaks or never
// starts, cancelling, and files that cannot be read.
//
//   node --test tests/web/pool.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const sandbox = { performance, navigator: { hardwareConcurrency: 4 } };
sandbox.self = sandbox;
vm.runInNewContext(readFileSync(join(ROOT, 'web/pool.js'), 'utf8'), sandbox,
                   { filename: 'web/pool.js' });
const { ConverterPool } = sandbox.TracmeldPage;

// A worker that records what it is posted and answers as the test tells it.
class StandInWorker {
    constructor() {
        this.posted = [];
        this.terminated = false;
    }

    postMessage(message, transfer = []) {
        this.posted.push(message);
        this.transferred = [...(this.transferred ?? []), ...transfer];
    }

    terminate() {
        this.terminated = true;
    }

    answer(message) {
        this.onmessage({ data: message });
    }

    // Every file posted, in order, whether alone or with others in one message.
    postedFiles() {
        return this.posted.flatMap((message) => message.files ?? [message]);
    }

    postedIds() {
        return this.postedFiles().map((file) => file.id);
    }
}

function makePool(size, callbacks = {}) {
    const workers = [];
    const pool = new ConverterPool({
        size, ...callbacks,
        makeWorker: () => {
            const worker = new StandInWorker();
            workers.push(worker);
            return worker;
        },
    });
    return { pool, workers };
}

// Lets every read and open that has been answered reach the pool.
const settle = () => new Promise((done) => setImmediate(done));

// Starts converting each file; returns the promises of their results, in the same order,
// copied into this realm, whose objects deepEqual takes for objects.
function convertAll(pool, files) {
    return files.map((file) => pool.convert({ file, runningStatus: true, noteOffAsOn: false })
        .then((result) => structuredClone(result)));
}

function blob(text) {
    return new Blob([text]);
}

// A file system handle whose file comes when the test says so.
function handle(name) {
    let open;
    const opened = new Promise((resolveOpen, rejectOpen) => {
        open = { resolve: resolveOpen, reject: rejectOpen };
    });
    const file = blob(name);
    return { name, opens: 0, open, file, getFile() { this.opens += 1; return opened; } };
}

test('files go to the workers in order, two at a time, and the next when one is done', async () => {
    const { pool, workers } = makePool(2, { readPerWorker: 2 });
    const results = convertAll(pool, ['a', 'b', 'c', 'd', 'e'].map(blob));
    await settle();
    assert.deepEqual(workers.map((worker) => worker.posted.length), [0, 0], 'posted before ready');

    // The first worker ready takes the first two; the next, the two after.
    workers[0].answer({ type: 'ready' });
    await settle();
    workers[1].answer({ type: 'ready' });
    await settle();
    assert.deepEqual(workers[0].postedIds(), [1, 2]);
    assert.deepEqual(workers[1].postedIds(), [3, 4]);
    const first = workers[0].postedFiles()[0];
    assert.equal(Buffer.from(first.bytes).toString(), 'a');
    assert.equal(first.runningStatus, true);
    assert.equal(first.noteOffAsOn, false);

    workers[1].answer({ type: 'done', id: 3, ok: true, written: 7 });
    await settle();
    assert.deepEqual(workers[1].postedIds(), [3, 4, 5]);
    for (const [worker, id] of [[0, 1], [0, 2], [1, 4], [1, 5]]) {
        workers[worker].answer({ type: 'done', id, ok: true, written: id });
    }
    const written = (await Promise.all(results)).map((message) => message.written);
    assert.deepEqual(written, [1, 2, 7, 4, 5]);
});

test('files already read go to a worker in one message each time, within a bound on bytes',
     async () => {
         const { pool, workers } = makePool(1, { readPerWorker: 4 });
         // A file of 5 MB, whose bytes are there at once.
         const large = { size: 5 << 20, arrayBuffer: () => Promise.resolve(new ArrayBuffer(5 << 20)) };
         const results = convertAll(pool, [...['a', 'b', 'c', 'd', 'e'].map(blob), large, blob('f')]);
         await settle();
         workers[0].answer({ type: 'ready' });
         await settle();
         assert.deepEqual(workers[0].posted.map((message) => Array.from(message.files, (file) => file.id)),
                          [[1, 2, 3, 4]]);
         // The bytes move with the message.
         assert.deepEqual(workers[0].transferred, workers[0].postedFiles().map((file) => file.bytes));

         // Two answered: the small file after them joins the two held; the large one would
         // take the worker past its bound.
         workers[0].answer({ type: 'answers', answers: [1, 2].map((id) => ({ type: 'done', id, ok: true })) });
         await settle();
         assert.deepEqual(workers[0].posted.map((message) => Array.from(message.files, (file) => file.id)),
                          [[1, 2, 3, 4], [5]]);
         // With fewer than two held, any file is taken.
         workers[0].answer({ type: 'answers', answers: [3, 4, 5].map((id) => ({ type: 'done', id, ok: true })) });
         await settle();
         assert.deepEqual(workers[0].posted.slice(2).map((message) => Array.from(message.files, (file) => file.id)),
                          [[6, 7]]);
         assert.equal(workers[0].postedFiles()[5].bytes.byteLength, 5 << 20);
         for (const id of [6, 7]) {
             workers[0].answer({ type: 'done', id, ok: true });
         }
         assert.deepEqual((await Promise.all(results)).map((message) => message.ok), Array(7).fill(true));
     });

test('a worker that breaks fails only the file it names; its other files go to its successor',
     async () => {
         const { pool, workers } = makePool(1, { readPerWorker: 2 });
         const results = convertAll(pool, ['a', 'b', 'c'].map(blob));
         workers[0].answer({ type: 'ready' });
         await settle();
         assert.deepEqual(workers[0].postedIds(), [1, 2]);

         workers[0].answer({ type: 'broken', message: 'out of memory', id: 2 });
         assert.equal(workers[0].terminated, true);
         assert.equal(workers.length, 2, 'the broken worker is replaced');
         assert.deepEqual(await results[1], { failedBy: 'The converter stopped: out of memory' });

         workers[1].answer({ type: 'ready' });
         await settle();
         // Given together, they are posted together, in the order of the line: the file put
         // back at its head, read again, before the one read ahead.
         assert.deepEqual(workers[1].postedIds(), [1, 3]);
         assert.equal(workers[1].posted.length, 1);
         assert.equal(Buffer.from(workers[1].postedFiles()[0].bytes).toString(), 'a', 'read again');
         workers[1].answer({ type: 'done', id: 1, ok: true });
         workers[1].answer({ type: 'done', id: 3, ok: true });
         assert.equal((await results[0]).ok, true);
         assert.equal((await results[2]).ok, true);
     });

test('a worker that breaks without naming a file fails the first posted to it', async () => {
    const { pool, workers } = makePool(1);
    const results = convertAll(pool, ['a', 'b'].map(blob));
    workers[0].answer({ type: 'ready' });
    await settle();
    workers[0].answer({ type: 'broken', message: 'unreachable' });
    assert.deepEqual(await results[0], { failedBy: 'The converter stopped: unreachable' });
    workers[1].answer({ type: 'ready' });
    await settle();
    assert.deepEqual(workers[1].postedIds(), [2]);
});

test('a file opened from its handle after its worker broke is posted once, to the successor',
     async () => {
         const { pool, workers } = makePool(1);
         const handles = [handle('a.mid'), handle('b.mid')];
         const results = convertAll(pool, handles);
         workers[0].answer({ type: 'ready' });
         await settle();
         // Both are being opened when the worker breaks: neither was posted, none is failed.
         workers[0].answer({ type: 'broken', message: 'unreachable' });
         workers[1].answer({ type: 'ready' });
         await settle();
         for (const each of handles) {
             each.open.resolve(each.file);
         }
         await settle();
         assert.deepEqual(workers[0].posted, []);
         assert.deepEqual(workers[1].postedIds(), [1, 2]);
         assert.equal(workers[1].postedFiles()[0].file, handles[0].file);
         assert.deepEqual(handles.map((each) => each.opens), [1, 1], 'each file opened once');
         // A worker holding several Files answers for a few at once.
         workers[1].answer({ type: 'answers', answers: [
             { type: 'done', id: 1, ok: true, inputSize: 5 },
             { type: 'done', id: 2, ok: false, refused: true, inputSize: 5 },
         ] });
         assert.deepEqual((await Promise.all(results)).map((message) => message.ok), [true, false]);
     });

test('a worker that has read its share of Files is let go once it has answered for them, and ' +
     'its successor takes the rest: every file posted once and answered once', async () => {
         const { pool, workers } = makePool(1, { filesPerWorker: 3 });
         const handles = ['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((name) => handle(`${name}.mid`));
         const results = convertAll(pool, handles);
         for (const each of handles) {
             each.open.resolve(each.file);
         }
         workers[0].answer({ type: 'ready' });
         await settle();
         assert.deepEqual(workers[0].postedIds(), [1, 2, 3], 'no more than its share');
         // Not let go while it still holds a file; then replaced by a worker that is not yet
         // ready, which gets nothing until it is.
         workers[0].answer({ type: 'answers', answers: [{ type: 'done', id: 1, ok: true },
                                                        { type: 'done', id: 2, ok: true }] });
         await settle();
         assert.equal(workers[0].terminated, false);
         assert.equal(workers.length, 1);
         workers[0].answer({ type: 'done', id: 3, ok: false, refused: true });
         await settle();
         assert.equal(workers[0].terminated, true);
         assert.equal(workers.length, 2);
         assert.deepEqual(workers[1].posted, []);
         workers[1].answer({ type: 'ready' });
         await settle();
         assert.deepEqual(workers[1].postedIds(), [4, 5, 6]);
         // An answer from the worker let go counts for nothing.
         workers[0].answer({ type: 'done', id: 4, ok: false });
         for (const id of [4, 5, 6]) {
             workers[1].answer({ type: 'done', id, ok: true });
         }
         await settle();
         workers[2].answer({ type: 'ready' });
         await settle();
         workers[2].answer({ type: 'done', id: 7, ok: true });
         const all = await Promise.all(results);
         assert.deepEqual(all.map((message) => message.ok), [true, true, false, true, true, true, true]);
         assert.deepEqual(workers.map((worker) => worker.postedIds()), [[1, 2, 3], [4, 5, 6], [7]]);
         assert.deepEqual(handles.map((each) => each.opens), [1, 1, 1, 1, 1, 1, 1], 'each opened once');
         assert.deepEqual(workers.map((worker) => worker.terminated), [true, true, false]);
     });

test('workers that never start are dropped; with none left, every file fails', async () => {
    const broken = [];
    const { pool, workers } = makePool(2, { onBroken: (message) => broken.push(message) });
    const results = convertAll(pool, ['a', 'b', 'c'].map(blob));
    workers[0].answer({ type: 'broken', message: 'no WebAssembly' });
    assert.equal(pool.size, 1);
    assert.equal(workers.length, 2, 'a worker that never started is not started again');
    workers[1].answer({ type: 'broken', message: 'no WebAssembly' });
    assert.equal(pool.size, 0);
    assert.deepEqual(broken, ['no WebAssembly', 'no WebAssembly']);
    for (const result of results) {
        assert.deepEqual(await result, { failedBy: 'The converter stopped: no WebAssembly' });
    }
});

test('cancel settles every file not finished and replaces the busy workers', async () => {
    const { pool, workers } = makePool(2);
    const results = convertAll(pool, ['a', 'b', 'c', 'd', 'e'].map(blob));
    workers[0].answer({ type: 'ready' });
    await settle();
    workers[0].answer({ type: 'done', id: 1, ok: true });
    await settle();
    pool.cancel();
    assert.equal(workers[0].terminated, true);
    assert.equal(workers[1].terminated, false, 'a worker holding nothing is kept');
    assert.equal(workers.length, 3);
    assert.equal((await results[0]).ok, true);
    for (const result of results.slice(1)) {
        assert.deepEqual(await result, { cancelled: true });
    }
});

test('a file that cannot be read or opened fails, and the others go on', async () => {
    const { pool, workers } = makePool(1);
    const unreadable = { size: 3, arrayBuffer: () => Promise.reject(new Error('gone')) };
    const unopenable = handle('c.mid');
    const results = convertAll(pool, [unreadable, blob('b'), unopenable, blob('d')]);
    workers[0].answer({ type: 'ready' });
    unopenable.open.reject(new Error('The object can not be found here.'));
    await settle();
    await settle();
    assert.deepEqual(await results[0], { failedBy: 'The file could not be read: gone' });
    assert.deepEqual(await results[2],
                     { failedBy: 'The file could not be read: The object can not be found here.' });
    assert.deepEqual(workers[0].postedIds(), [2, 4]);
});
