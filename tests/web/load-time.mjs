// SPDX-License-Identifier: MIT
// Figures for the web page, run by hand (not a test):
//
//   node tests/web/load-time.mjs [--loads N] [--megabytes M]
//
// Prints how long the page takes to become ready for files in a fresh browser context, and,
// for one large two-track file, how long the conversion takes in the page, how many progress
// updates the page showed and the longest pause of the page's own thread meanwhile.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { argument, launchChromium, requireBrowserAndPage, startServer } from './harness.mjs';
import { bassTrack, melodyTrack, midiFile } from './smf.mjs';

const loads = Number(argument('--loads', '10'));
const megabytes = Number(argument('--megabytes', '8'));

function summary(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const median = sorted[Math.floor(sorted.length / 2)];
    return `median ${median.toFixed(0)} ms, slowest ${sorted[sorted.length - 1].toFixed(0)} ms`;
}

const browser = await launchChromium(requireBrowserAndPage());
const server = await startServer();
try {
    const contentLoaded = [];
    const ready = [];
    for (let load = 0; load < loads; load += 1) {
        const context = await browser.newContext();
        const page = await context.newPage();
        const started = Date.now();
        await page.goto(server.url);
        await page.locator('body[data-converter="ready"]').waitFor();
        ready.push(Date.now() - started);
        contentLoaded.push(await page.evaluate(
            () => performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd));
        await context.close();
    }
    console.log(`page loads: ${loads} in fresh contexts`);
    console.log(`  DOMContentLoaded:            ${summary(contentLoaded)}`);
    console.log(`  converter ready for files:   ${summary(ready)}`);

    // About 12 bytes per bass note and 7.5 per melody note.
    const notes = Math.round((megabytes * 1024 * 1024) / 19.5);
    const file = midiFile(1, 480, [melodyTrack(notes), bassTrack(notes)]);
    // Picked from disk as a user would: handing the bytes over through the driver would
    // stall the page for a while by itself.
    const folder = mkdtempSync(join(tmpdir(), 'tracmeld-load-'));
    const path = join(folder, 'large.mid');
    writeFileSync(path, file);
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(server.url);
    await page.locator('body[data-converter="ready"]').waitFor();
    await page.evaluate(() => {
        window.figures = { progressUpdates: 0, longestPause: 0 };
        new MutationObserver((changes) => {
            window.figures.progressUpdates += changes.length;
        }).observe(document.getElementById('results'),
                   { attributes: true, attributeFilter: ['data-progress'], subtree: true });
        let last = performance.now();
        const beat = () => {
            const now = performance.now();
            window.figures.longestPause = Math.max(window.figures.longestPause, now - last);
            last = now;
            requestAnimationFrame(beat);
        };
        requestAnimationFrame(beat);
    });
    const started = Date.now();
    await page.getByLabel('MIDI files to convert').setInputFiles(path);
    await page.locator('#results > li[data-state="converted"]').waitFor({ timeout: 120000 });
    const elapsed = Date.now() - started;
    rmSync(folder, { recursive: true, force: true });
    const figures = await page.evaluate(() => window.figures);
    const shown = await page.locator('.console').textContent();
    console.log(`large file: ${(file.length / 1048576).toFixed(1)} MiB, two tracks`);
    console.log(`  converted in the page in    ${elapsed} ms (${shown.trim()})`);
    console.log(`  progress updates shown:     ${figures.progressUpdates}`);
    console.log(`  longest pause of the page:  ${figures.longestPause.toFixed(0)} ms`);
    await context.close();
} finally {
    await browser.close();
    server.stop();
}
