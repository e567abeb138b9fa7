// SPDX-License-Identifier: MIT
// The installed package in Debian's chromium: the README's browser example on a page's
// own thread, and a module Web Worker, each served from the project as a user's site
// would serve it, their bytes held against the tool's. Skipped where chromium is missing.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { delimiter, extname, join, normalize, sep } from 'node:path';
import { after, before, test } from 'node:test';

import { ROOT, generated, runTool } from './support.mjs';

const chromiumPath = (process.env.PATH || '').split(delimiter)
    .map((folder) => join(folder, 'chromium'))
    .find((candidate) => existsSync(candidate));
const skip = chromiumPath ? false : 'no chromium on the PATH (Debian package chromium)';

const PROJECT = process.cwd();

const WORKER = `
import { convert } from './node_modules/tracmeld/index.js';

onmessage = async ({ data }) => {
    try {
        const result = await convert(data.bytes, data.options);
        postMessage({ outcome: result.outcome, bytes: result.bytes }, [result.bytes.buffer]);
    } catch (error) {
        postMessage({ name: error.name, code: error.code, message: error.message });
    }
};
`;

// Serves the project's files on a loopback port, the module with the type given.
function serve(wasmType) {
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript',
                    '.wasm': wasmType };
    const server = createServer((request, response) => {
        const file = normalize(join(PROJECT, decodeURIComponent(new URL(request.url, 'http://x').pathname)));
        if (!file.startsWith(PROJECT + sep) || !types[extname(file)] || !existsSync(file)) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, { 'Content-Type': types[extname(file)] });
        response.end(readFileSync(file));
    });
    return new Promise((resolve) => {
        server.listen(0, '127.0.0.1', () => resolve({
            url: `http://127.0.0.1:${server.address().port}/`,
            close: () => server.close(),
        }));
    });
}

let browser;
const foreign = [];

async function newPage(server) {
    const context = await browser.newContext({ acceptDownloads: true });
    // Nothing may be fetched from anywhere but the page's own server.
    await context.route('**/*', (route) => {
        const url = route.request().url();
        if (url.startsWith(server.url) || url.startsWith('blob:')) {
            return route.continue();
        }
        foreign.push(url);
        return route.abort();
    });
    const page = await context.newPage();
    page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
    return page;
}

before(async () => {
    if (skip) {
        return;
    }
    // The tests' npm packages, where the build installed them (TRACMELD_JS_TEST_NPM).
    const require = createRequire(join(process.env.TRACMELD_JS_TEST_NPM ?? join(ROOT, 'js/test'),
                                       'package.json'));
    let playwright;
    try {
        playwright = require('playwright-core');
    } catch {
        throw new Error('playwright-core is not installed: npm ci --prefix js/test');
    }
    browser = await playwright.chromium.launch({ executablePath: chromiumPath });
});

after(async () => {
    await browser?.close();
});

test('the README\'s browser example converts a picked file as the tool does', { skip }, async () => {
    const readme = readFileSync(join(PROJECT, 'node_modules/tracmeld/README.md'), 'utf8');
    const example = /## Browser\n[^]*?```html\n([^]*?)```/.exec(readme)[1];
    writeFileSync(join(PROJECT, 'example.html'), `<!DOCTYPE html>\n<title>example</title>\n${example}`);
    const server = await serve('application/wasm');
    try {
        const page = await newPage(server);
        await page.goto(`${server.url}example.html`);
        const song = generated(6, 400, 8);
        await page.locator('#file').setInputFiles({ name: 'song.mid', mimeType: 'audio/midi',
                                                    buffer: Buffer.from(song) });
        const link = page.getByRole('link', { name: 'Download song-format0.mid' });
        const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
        const bytes = readFileSync(await download.path());
        assert.ok(bytes.equals(runTool(song, '-o').output), 'the download differs from the tool\'s');
        assert.deepEqual(foreign, []);
    } finally {
        server.close();
    }
});

test('a module worker converts, and rejects a refused file, with the module served as bytes',
     { skip }, async () => {
    writeFileSync(join(PROJECT, 'worker.mjs'), WORKER);
    writeFileSync(join(PROJECT, 'worker.html'), '<!DOCTYPE html>\n<title>worker</title>\n');
    // Served without application/wasm, the module is compiled from its bytes instead.
    const server = await serve('application/octet-stream');
    try {
        const page = await newPage(server);
        await page.goto(`${server.url}worker.html`);
        const song = generated(9, 300, 3);
        const inWorker = (bytes, options) => page.evaluate(([input, settings]) => {
            const worker = new Worker('./worker.mjs', { type: 'module' });
            return new Promise((resolve, reject) => {
                worker.onmessage = ({ data }) => {
                    worker.terminate();
                    resolve(data.bytes ? { ...data, bytes: Array.from(data.bytes) } : data);
                };
                worker.onerror = (event) => reject(new Error(event.message));
                worker.postMessage({ bytes: new Uint8Array(input), options: settings });
            });
        }, [Array.from(bytes), options]);
        const merged = await inWorker(song, { runningStatus: true });
        assert.equal(merged.outcome, 'merged');
        assert.ok(Buffer.from(merged.bytes).equals(runTool(song, '-r').output));
        assert.deepEqual(await inWorker(song.subarray(0, 12), {}), {
            name: 'RefusedError', code: 'NO_HEADER', message: 'no "MThd" header chunk',
        });
        assert.deepEqual(foreign, []);
    } finally {
        server.close();
    }
});
