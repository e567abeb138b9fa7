// SPDX-License-Identifier: MIT
// A static server for the page, on the loopback address only.
//
//   node web/serve.mjs [--port N]      (default 8000; 0 picks a free port)
//
// Prints "Serving http://127.0.0.1:PORT/" once it listens. Only the page's own kinds of file
// are served, with the types the browser needs (application/wasm for streaming compilation).
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { dirname, extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const HOST = '127.0.0.1';
const ROOT = dirname(fileURLToPath(import.meta.url));

const TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.wasm': 'application/wasm',
    '.png': 'image/png',
    '.svg': 'image/svg+xml',
    '.webmanifest': 'application/manifest+json',
};

// The worker and the module get their policy from this header, not from the page's meta tag.
const POLICY = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; " +
    "style-src 'self'; img-src 'self' data:; connect-src 'self'; object-src 'none'; " +
    "base-uri 'none'; form-action 'none'";

function portFromArguments(args) {
    const at = args.indexOf('--port');
    if (at === -1) {
        return 8000;
    }
    const port = Number(args[at + 1]);
    if (!Number.isInteger(port) || port < 0 || port > 65535) {
        console.error('usage: node web/serve.mjs [--port N]');
        process.exit(2);
    }
    return port;
}

function fileForPath(urlPath) {
    let path;
    try {
        path = decodeURIComponent(urlPath.split('?')[0]);
    } catch {
        return null;
    }
    if (path.endsWith('/')) {
        path += 'index.html';
    }
    const file = normalize(join(ROOT, path));
    if (!file.startsWith(ROOT + sep)) {
        return null;
    }
    return TYPES[extname(file)] ? file : null;
}

async function answer(request, response) {
    const file = request.method === 'GET' || request.method === 'HEAD' ? fileForPath(request.url)
                                                                       : null;
    let body = null;
    if (file) {
        try {
            body = await readFile(file);
        } catch {
            body = null;
        }
    }
    if (!body) {
        response.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
        response.end('Not found\n');
        return;
    }
    response.writeHead(200, {
        'Content-Type': TYPES[extname(file)],
        'Content-Length': body.length,
        'Content-Security-Policy': POLICY,
        'X-Content-Type-Options': 'nosniff',
        'Cache-Control': 'no-cache',
    });
    response.end(request.method === 'HEAD' ? undefined : body);
}

const server = createServer((request, response) => {
    answer(request, response).catch(() => {
        response.writeHead(500);
        response.end();
    });
});

server.listen(portFromArguments(process.argv.slice(2)), HOST, () => {
    console.log(`Serving http://${HOST}:${server.address().port}/`);
});

for (const signal of ['SIGINT', 'SIGTERM']) {
    process.on(signal, () => process.exit(0));
}
