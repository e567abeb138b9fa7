// SPDX-License-Identifier: MIT
// What the browser test and the load-time figures share: finding chromium and the built
// page, serving it on a loopback port and starting Playwright. The build puts the page
// together in BUILD/wasm/page/ and installs Playwright below the build folder; the tests
// are told where (TRACMELD_PAGE_DIR, TRACMELD_TEST_NODE_MODULES).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const SKIPPED = 77;
const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const WEB = resolve(process.env.TRACMELD_PAGE_DIR ?? join(ROOT, 'build/wasm/page'));

// The sources the module is built from; a module older than any of them is stale.
function newestSourceTime() {
    const files = ['js/index.js', 'js/converter.js'].map((file) => join(ROOT, file));
    for (const folder of ['convert', 'midifile', 'api', 'js/src']) {
        for (const name of readdirSync(join(ROOT, folder))) {
            files.push(join(ROOT, folder, name));
        }
    }
    return Math.max(...files.filter((file) => existsSync(file))
                             .map((file) => statSync(file).mtimeMs));
}

export function argument(name, fallback) {
    const at = process.argv.indexOf(name);
    return at === -1 ? fallback : process.argv[at + 1];
}

export function onPath(program) {
    for (const folder of (process.env.PATH || '').split(delimiter)) {
        const candidate = join(folder, program);
        if (folder !== '' && existsSync(candidate)) {
            return candidate;
        }
    }
    return null;
}

// Returns the path of chromium, or ends the process: status 77 (skipped) where chromium or
// emscripten is not installed, 1 where the page's module was not built.
export function requireBrowserAndPage() {
    const chromium = onPath('chromium');
    if (!chromium) {
        console.log('SKIPPED: no chromium on the PATH (Debian package chromium)');
        process.exit(SKIPPED);
    }
    const module = join(WEB, 'tracmeld', 'tracmeld.wasm');
    if (!existsSync(module)) {
        if (!onPath('emcc')) {
            console.log('SKIPPED: no emcc on the PATH, so the page\'s module cannot be built ' +
                        '(Debian package emscripten)');
            process.exit(SKIPPED);
        }
        console.error(`${module} is missing: run web/build.sh first`);
        process.exit(1);
    }
    if (statSync(module).mtimeMs < newestSourceTime()) {
        console.error(`${module} is older than its sources: run web/build.sh`);
        process.exit(1);
    }
    return chromium;
}

// Playwright's chromium, from the build's npm packages (TRACMELD_TEST_NODE_MODULES).
export async function playwrightChromium() {
    try {
        const modules = process.env.TRACMELD_TEST_NODE_MODULES;
        const playwright = await import(modules
            ? pathToFileURL(join(modules, 'playwright-core', 'index.mjs')).href : 'playwright-core');
        return playwright.chromium;
    } catch {
        console.error('playwright-core is not installed: build with npm installed, or ' +
                      'npm ci --prefix DIR and TRACMELD_TEST_NODE_MODULES=DIR/node_modules');
        process.exit(1);
    }
    return null;
}

export async function launchChromium(executablePath) {
    return (await playwrightChromium()).launch({ executablePath });
}

// Lets the context reach only the loopback server (and blob: and data: addresses);
// every other request is refused and its address added to refused.
export async function allowOnlyServer(context, server, refused) {
    await context.route('**/*', (route) => {
        const url = route.request().url();
        if (url.startsWith(server.url) || url.startsWith('blob:') || url.startsWith('data:')) {
            return route.continue();
        }
        refused.push(url);
        return route.abort();
    });
}

// Starts web/serve.mjs on a free loopback port; resolves to { url, stop }.
export function startServer() {
    const server = spawn(process.execPath, [join(WEB, 'serve.mjs'), '--port', '0'],
                         { stdio: ['ignore', 'pipe', 'inherit'] });
    return new Promise((resolveServer, reject) => {
        server.once('exit', (code) => reject(new Error(`the server ended with ${code}`)));
        server.stdout.on('data', (data) => {
            const match = /Serving (http:\/\/127\.0\.0\.1:\d+\/)/.exec(String(data));
            if (match) {
                resolveServer({ url: match[1], stop: () => server.kill() });
            }
        });
    });
}

// A drag of a folder from disk (or of several folders and files, an array of their paths) over
// the page's drop zone, as a file manager makes it; resolves to the function that lets go of
// it. Chromium reads the folder from disk as it would for a real drag.
export async function dragFolder(page, folder) {
    const zone = page.locator('#drop-zone');
    // The drag is let go at a point of the window: the zone must be in view.
    await zone.scrollIntoViewIfNeeded();
    const box = await zone.boundingBox();
    const session = await page.context().newCDPSession(page);
    const point = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    const data = { items: [], files: [folder].flat().map((path) => resolve(path)),
                   dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver']) {
        await session.send('Input.dispatchDragEvent', { type, ...point, data });
    }
    return async () => {
        await session.send('Input.dispatchDragEvent', { type: 'drop', ...point, data });
        await session.detach();
    };
}

// A folder dropped from the desktop.
export async function dropFolder(page, folder) {
    await (await dragFolder(page, folder))();
}

// A new page whose file dialogs the test answers. Playwright starts catching a page's dialogs
// when the first listener is added, without waiting for it: a dialog opened at once could
// still slip through, so the listener is there from the page's start.
const catching = new WeakSet();
export async function newPageWithDialogs(context) {
    const page = await context.newPage();
    page.on('filechooser', () => {});
    catching.add(page);
    return page;
}

// The page's folder button pressed from the keyboard, as a user of the folder dialog may:
// resolves to the function that answers the dialog with folder. The dialog is the folder
// input's, which names every file; Chromium's directory picker would leave some out.
export async function openFolderDialog(page) {
    assert.ok(catching.has(page), 'a page whose dialogs are answered is made by newPageWithDialogs');
    await page.getByLabel('A folder of MIDI files').focus();
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'),
                                         page.keyboard.press('Enter')]);
    return (folder) => chooser.setFiles(folder);
}

// The folder chosen through the folder button's dialog.
export async function pickFolderWithButton(page, folder) {
    await (await openFolderDialog(page))(folder);
}
