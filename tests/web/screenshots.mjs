// SPDX-License-Identifier: MIT
// The page's pictures in docs/, made by hand (not a test):
//
//   node tests/web/screenshots.mjs [--out DIR]         (default docs/)
//
// The folder of the browser tests, converted at 1280 and 390 px wide, in the light and the
// dark scheme: the page from the drop zone down (web-folder*.png) and the piano roll of the
// five-track file with the most notes (web-piano-roll*.png). The light pictures at 1280 px
// are web-folder.png and web-piano-roll.png; the others are named by width and scheme.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { argument, launchChromium, requireBrowserAndPage, startServer } from './harness.mjs';
import { writeSongFolder } from './folder-fixture.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const out = resolve(argument('--out', join(ROOT, 'docs')));
const SIZES = [{ width: 1280, height: 900 }, { width: 390, height: 844 }];
const SCHEMES = ['light', 'dark'];

const work = mkdtempSync(join(tmpdir(), 'tracmeld-pictures-'));
const songs = join(work, 'songs');
mkdirSync(songs);
const fixture = writeSongFolder(songs);
const [largest] = Object.entries(fixture.files)
    .filter(([, file]) => file.notes.length === 5)
    .sort(([, a], [, b]) => b.notes.reduce((x, y) => x + y) - a.notes.reduce((x, y) => x + y));

const browser = await launchChromium(requireBrowserAndPage());
const server = await startServer();
mkdirSync(out, { recursive: true });
try {
    for (const viewport of SIZES) {
        for (const colorScheme of SCHEMES) {
            const suffix = viewport.width === 1280 && colorScheme === 'light'
                ? '' : `-${viewport.width}-${colorScheme}`;
            const context = await browser.newContext({ viewport, colorScheme,
                                                       serviceWorkers: 'block' });
            const page = await context.newPage();
            await page.goto(server.url);
            await page.locator('body[data-converter="ready"]').waitFor();
            await page.getByLabel('A folder of MIDI files').setInputFiles(songs);
            await page.locator('#results[data-batch="1"][data-finished="true"]').waitFor();
            const top = await page.locator('#drop-zone').evaluate(
                (element) => element.getBoundingClientRect().top + window.scrollY - 12);
            const height = Math.round(viewport.height * 1.25);
            await page.screenshot({ path: join(out, `web-folder${suffix}.png`), fullPage: true,
                                    clip: { x: 0, y: top, width: viewport.width, height } });
            await page.getByRole('button', { name: `Show piano roll of ${largest[0]}` }).click();
            await page.locator('#piano-roll canvas[data-drawn="true"]').waitFor();
            await page.locator('#piano-roll').screenshot({
                path: join(out, `web-piano-roll${suffix}.png`) });
            console.log(`${viewport.width} px, ${colorScheme}: web-folder${suffix}.png, ` +
                        `web-piano-roll${suffix}.png`);
            await context.close();
        }
    }
} finally {
    await browser.close();
    server.stop();
    rmSync(work, { recursive: true, force: true });
}
