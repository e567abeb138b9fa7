// SPDX-License-Identifier: MIT
// Keeps the page working offline once it has been opened: every file it needs is stored
// when the service worker is installed. While the server answers, its files are taken and
// the stored copies renewed, so a newer page shows on the next load; without a server the
// stored copies are used.
'use strict';

const CACHE = 'tracmeld-page';
const FILES = [
    './',
    'index.html',
    'style.css',
    'app.js',
    'notes.js',
    'pianoroll.js',
    'folder.js',
    'pool.js',
    'zip.js',
    'worker.js',
    'rollworker.js',
    'tracmeld/index.js',
    'tracmeld/converter.js',
    'tracmeld/tracmeld.wasm',
    'manifest.webmanifest',
    'icons/icon.svg',
    'icons/icon-192.png',
    'icons/icon-512.png',
];

self.addEventListener('install', (event) => {
    event.waitUntil((async () => {
        const cache = await caches.open(CACHE);
        // Asked past the browser's HTTP cache, so that no stale file is stored.
        await cache.addAll(FILES.map((file) => new Request(file, { cache: 'reload' })));
        await self.skipWaiting();
    })());
});

self.addEventListener('activate', (event) => {
    event.waitUntil(self.clients.claim());
});

async function answer(request) {
    const cache = await caches.open(CACHE);
    try {
        const response = await fetch(request);
        if (response.ok) {
            await cache.put(request, response.clone());
        }
        return response;
    } catch (error) {
        const stored = await cache.match(request, { ignoreSearch: true });
        if (stored) {
            return stored;
        }
        throw error;
    }
}

self.addEventListener('fetch', (event) => {
    const { request } = event;
    if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) {
        return;
    }
    event.respondWith(answer(request));
});
