// SPDX-License-Identifier: MIT
// The page without a server, in Debian's chromium:
//
//   node tests/web/offline.test.mjs --tracmeld PATH/TO/tracmeld [--artifacts DIR]
//
// tracmeld.html, the page in one file, opened from a file:// address with every request
// refused: it converts a picked file and a folder chosen through the folder button's dialog
// (a dropped folder it cannot read whole, and says so), and offers their downloads, byte for byte the command-line tool's. Then the
// served page: installable (its manifest and icons) and,
// once its service worker has stored it, loaded and used with the network off and the
// server stopped. Exits 77 (skipped) when chromium or emcc is not available.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import {
    WEB, argument, dropFolder, launchChromium, newPageWithDialogs, pickFolderWithButton,
    playwrightChromium, requireBrowserAndPage, startServer,
} from './harness.mjs';
import { writeSongFolder } from './folder-fixture.mjs';
import { bassTrack, melodyTrack, midiFile } from './smf.mjs';

const chromiumPath = requireBrowserAndPage();
const tracmeld = argument('--tracmeld', null);
if (!tracmeld || !existsSync(tracmeld)) {
    console.error('usage: node offline.test.mjs --tracmeld PATH/TO/tracmeld [--artifacts DIR]');
    process.exit(2);
}
const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const artifacts = resolve(argument('--artifacts', join(ROOT, 'build/web-test')));
const SINGLE_FILE = join(WEB, 'tracmeld.html');
if (!existsSync(SINGLE_FILE)) {
    console.error(`${SINGLE_FILE} is missing: run web/build.sh`);
    process.exit(1);
}

const work = mkdtempSync(join(tmpdir(), 'tracmeld-offline-'));
const SONG = midiFile(1, 480, [melodyTrack(300), bassTrack(200)]);
writeFileSync(join(work, 'song.mid'), SONG);
const songs = join(work, 'songs');
mkdirSync(songs);
const fixture = writeSongFolder(songs);

function toolOutput(input, flag) {
    const output = join(work, `tool-output${flag}.mid`);
    rmSync(output, { force: true });
    const run = spawnSync(tracmeld, flag === '' ? [input, output] : [flag, input, output]);
    assert.equal(run.signal, null);
    return existsSync(output) ? readFileSync(output) : null;
}

// Each entry of a zip and the SHA-256 of its bytes, as Python's zipfile unpacks them (it checks
// every CRC); and the same for the tool's outputs of the folder's files.
function zipDigests(bytes) {
    const zipPath = join(work, 'saved.zip');
    writeFileSync(zipPath, bytes);
    const listed = spawnSync('/usr/bin/python3', ['-c',
        'import hashlib, json, sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); ' +
        'assert z.testzip() is None; ' +
        'print(json.dumps({n: hashlib.sha256(z.read(n)).hexdigest() for n in z.namelist()}))',
        zipPath], { encoding: 'utf8' });
    assert.equal(listed.status, 0, listed.stderr);
    return JSON.parse(listed.stdout);
}

const toolDigests = Object.fromEntries(Object.keys(fixture.files).map((path) =>
    [path, createHash('sha256').update(toolOutput(join(songs, path), '')).digest('hex')]));

let browser;
before(async () => {
    mkdirSync(artifacts, { recursive: true });
    browser = await launchChromium(chromiumPath);
});

after(async () => {
    await browser?.close();
    rmSync(work, { recursive: true, force: true });
});

async function download(page, action) {
    const [saved] = await Promise.all([page.waitForEvent('download'), action()]);
    return { name: saved.suggestedFilename(), bytes: readFileSync(await saved.path()) };
}

test('tracmeld.html holds everything it needs: no address outside itself', () => {
    const html = readFileSync(SINGLE_FILE, 'utf8');
    // Every src and href is a fragment, a data: or blob: address, or none at all.
    for (const match of html.matchAll(/\b(src|href)\s*=\s*"([^"]*)"/g)) {
        assert.match(match[2], /^(#.*|data:.*|blob:.*)?$/, `${match[1]}="${match[2]}"`);
    }
    assert.doesNotMatch(html, /<link rel="(stylesheet|manifest)"/);
    assert.doesNotMatch(html, /<script src=/);
});

test('tracmeld.html from a file:// address, the network refused, converts a file and a folder',
     async () => {
         const context = await browser.newContext({ acceptDownloads: true });
         const requests = [];
         await context.route('**/*', (route) => {
             const url = route.request().url();
             requests.push(url);
             return url === pathToFileURL(SINGLE_FILE).href || url.startsWith('blob:') ||
                 url.startsWith('data:') ? route.continue() : route.abort();
         });
         const page = await newPageWithDialogs(context);
         const errors = [];
         page.on('pageerror', (error) => errors.push(error.message));
         page.on('console', (message) => {
             if (message.type() === 'error') {
                 errors.push(message.text());
             }
         });
         await page.goto(pathToFileURL(SINGLE_FILE).href);
         await page.locator('body[data-converter="ready"]').waitFor();

         await page.getByLabel('Smaller files (running status)').setChecked(true);
         await page.getByLabel('MIDI files to convert').setInputFiles(join(work, 'song.mid'));
         await page.locator('#results[data-batch="1"][data-finished="true"]').waitFor();
         const item = page.locator('#results > li[data-state="converted"]');
         const single = await download(page, () => item.getByRole('link').click());
         assert.equal(single.name, 'song-format0.mid');
         assert.ok(single.bytes.equals(toolOutput(join(work, 'song.mid'), '-r')));
         assert.match(await item.locator('.console').textContent(), /^Done {10} *\d+byte$/);

         await page.getByLabel('Smaller files (running status)').setChecked(false);
         // A dropped folder's entries cannot be read from a file:// page, and its handles
         // alone would leave names out: the page sends the user to the folder button.
         await dropFolder(page, songs);
         await page.locator('#status', { hasText: 'cannot read a dropped folder' }).waitFor();
         assert.equal(await page.getByRole('status').textContent(),
                      'This page, opened from a file, cannot read a dropped folder: choose the ' +
                      'folder with "A folder of MIDI files" instead.');
         const ways = [{ reader: 'page', choose: () => pickFolderWithButton(page, songs) }];
         for (const [at, way] of ways.entries()) {
             await way.choose();
             await page.locator(`#results[data-batch="${at + 2}"][data-finished="true"]`).waitFor();
             assert.equal(await page.locator('#results').getAttribute('data-reader'), way.reader);
             assert.equal(await page.getByRole('status').textContent(),
                          'Finished: 48 of 50 converted, 2 failed.');
             const zip = await download(page, () =>
                 page.getByRole('button', { name: 'Download all as one zip' }).click());
             assert.equal(zip.name, 'songs-format0.zip');
             assert.deepEqual(zipDigests(zip.bytes), toolDigests, way.reader);
         }

         await page.getByRole('button', { name: `Show piano roll of ${Object.keys(fixture.files)[0]}` })
             .click();
         await page.locator('#piano-roll .note-counts').waitFor();
         // Drawn by the roll's worker, which the single file carries with its note reader.
         await page.locator('#piano-roll canvas[data-drawn="true"]').waitFor();
         assert.deepEqual(errors, []);
         assert.deepEqual(requests.filter((url) => !url.startsWith('blob:')),
                          [pathToFileURL(SINGLE_FILE).href]);
         await context.close();
     });

test('the served page is installable and, once stored, works with no network and no server',
     async () => {
         const server = await startServer();
         // A profile of its own: a browser without one (incognito) installs nothing.
         const profile = mkdtempSync(join(work, 'profile-'));
         const chromium = await playwrightChromium();
         const context = await chromium.launchPersistentContext(profile, {
             executablePath: chromiumPath, acceptDownloads: true });
         const page = context.pages()[0] ?? await context.newPage();
         try {
             await page.goto(server.url);
             await page.locator('body[data-converter="ready"]').waitFor();
             const session = await context.newCDPSession(page);
             const { installabilityErrors } = await session.send('Page.getInstallabilityErrors');
             assert.deepEqual(installabilityErrors, []);
             // Stored once the service worker is active and in charge of the page.
             await page.evaluate(() => navigator.serviceWorker.ready);
             await page.reload();
             assert.equal(await page.evaluate(() => Boolean(navigator.serviceWorker.controller)), true);
         } finally {
             server.stop();
         }
         await context.setOffline(true);
         await page.reload();
         await page.locator('body[data-converter="ready"]').waitFor();
         await page.getByLabel('Note Off written as Note On, velocity 0').setChecked(true);
         await page.getByLabel('MIDI files to convert').setInputFiles(join(work, 'song.mid'));
         const item = page.locator('#results > li[data-state="converted"]');
         await item.waitFor();
         const saved = await download(page, () => item.getByRole('link').click());
         assert.ok(saved.bytes.equals(toolOutput(join(work, 'song.mid'), '-o')));
         await context.close();
     });
