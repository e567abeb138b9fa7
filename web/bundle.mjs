// SPDX-License-Identifier: MIT
// Puts the page together after its module is built, in the folder it lies in: the build
// copies the page with this file into BUILD/page/ and runs it there (web/CMakeLists.txt).
//
//   node PAGE/bundle.mjs [--out FILE]        (default PAGE/tracmeld.html)
//
// tracmeld.html: the whole page in one file that works from a file:// address with no
//   server and no network. Styles and scripts are written inline, and the worker is carried
//   as a string that the page starts from a Blob URL, with the converter's module inside it
//   as base64; so is the piano roll's worker, with its note reader. Its
//   Content-Security-Policy names each inline script and style by its hash.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const WEB = dirname(fileURLToPath(import.meta.url));
const MODULE = join(WEB, 'tracmeld');

function fail(message) {
    console.error(`bundle.mjs: ${message}`);
    process.exit(1);
}

function read(path) {
    try {
        return readFileSync(path);
    } catch (error) {
        fail(`${path} could not be read (${error.code}); run web/build.sh`);
    }
    return null;
}

function text(path) {
    return read(path).toString('utf8');
}

function outputPath() {
    const at = process.argv.indexOf('--out');
    return at === -1 ? join(WEB, 'tracmeld.html') : resolve(process.argv[at + 1]);
}

// ---- The worker, with its converter inside ----

// converter.js is an ES module that imports nothing; its exports become the locals of a
// function, which a classic worker started from a Blob URL can run.
function converterBody() {
    const source = text(join(MODULE, 'converter.js'));
    const exported = [];
    const body = source.replace(/^export (class|function|const) (\w+)/gm, (match, kind, name) => {
        exported.push(name);
        return `${kind} ${name}`;
    });
    if (/^\s*export\b/m.test(body) || /^\s*import\b/m.test(body)) {
        fail('converter.js has an import or export that the bundle does not know how to inline');
    }
    for (const name of ['makeConverter', 'RefusedError', 'ConversionError']) {
        if (!exported.includes(name)) {
            fail(`converter.js no longer exports ${name}`);
        }
    }
    return body;
}

const wasm = read(join(MODULE, 'tracmeld.wasm')).toString('base64');
const workerSource = `'use strict';
// The converter for a page without a server: the module's bytes are carried here as base64.
self.tracmeldModule = (() => {
${converterBody()}
const wasmBytes = Uint8Array.from(atob('${wasm}'), (character) => character.charCodeAt(0));
const api = makeConverter(() => WebAssembly.compile(wasmBytes));
return { ...api, RefusedError, ConversionError };
})();
${text(join(WEB, 'worker.js'))}`;

// The piano roll's worker, with the note reader it would otherwise import.
const rollWorkerSource = `${text(join(WEB, 'notes.js'))}
${text(join(WEB, 'rollworker.js'))}`;

// ---- The page ----

const hashes = { script: [], style: [] };

function inline(kind, content) {
    hashes[kind].push(`'sha256-${createHash('sha256').update(content, 'utf8').digest('base64')}'`);
    return `<${kind}>${content}</${kind}>`;
}

// Inline content ends at the first "</script" or "</style"; none of ours may hold one.
function safe(content, kind, name) {
    if (content.toLowerCase().includes(`</${kind}`)) {
        fail(`${name} holds "</${kind}", which would end it early inside the page`);
    }
    return content;
}

let page = text(join(WEB, 'index.html'));
const scripts = [];
page = page.replace(/^\s*<script src="([^"]+)" defer><\/script>\n/gm, (match, name) => {
    scripts.push(name);
    return '';
});
if (scripts.length === 0 || !scripts.includes('app.js')) {
    fail('index.html names no scripts the bundle knows');
}
page = page.replace(/<link rel="stylesheet" href="([^"]+)">/g,
                    (match, name) => inline('style', safe(text(join(WEB, name)), 'style', name)));
// Neither a manifest nor a service worker works from a file:// address.
page = page.replace(/^\s*<link rel="manifest"[^>]*>\n/m, '');
page = page.replace(/<link rel="icon" href="([^"]+\.svg)"/, (match, name) =>
    `<link rel="icon" href="data:image/svg+xml;base64,${read(join(WEB, name)).toString('base64')}"`);
// The page's scripts run in their order after the document is read, as their defer asked.
const workerScript = 'self.TracmeldPage = self.TracmeldPage || {};\n' +
    `self.TracmeldPage.workerSource = ${JSON.stringify(workerSource).replace(/</g, '\\u003c')};\n` +
    `self.TracmeldPage.rollWorkerSource = ${JSON.stringify(rollWorkerSource).replace(/</g, '\\u003c')};`;
const body = [inline('script', workerScript),
              ...scripts.map((name) => inline('script', safe(text(join(WEB, name)), 'script', name)))]
    .join('\n');
if (!page.includes('</body>')) {
    fail('index.html has no </body>');
}
page = page.replace('</body>', () => `${body}\n</body>`);
const policy = ["default-src 'none'", `script-src ${hashes.script.join(' ')} 'wasm-unsafe-eval'`,
                'worker-src blob:', `style-src ${hashes.style.join(' ')}`, 'img-src data: blob:',
                "object-src 'none'", "base-uri 'none'", "form-action 'none'"].join('; ');
const policyTag = /<meta http-equiv="Content-Security-Policy"\s+content="[^"]*">/;
if (!policyTag.test(page)) {
    fail('index.html has no Content-Security-Policy to replace');
}
page = page.replace(policyTag,
                    () => `<meta http-equiv="Content-Security-Policy" content="${policy}">`);

const out = outputPath();
mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, page);
console.log(`bundle.mjs: wrote ${out} (${page.length} bytes)`);
