// SPDX-License-Identifier: MIT
// The page with whole folders, in Debian's chromium:
//
//   node tests/web/folder.test.mjs --tracmeld PATH/TO/tracmeld --batch PATH/TO/tracmeld-batch
//                                  [--artifacts DIR]
//
// A generated folder of 50 MIDI files in three subfolders, two of them broken, is set on the
// folder input and chosen with the folder button's dialog (Files the page reads), and dropped
// (handles the workers read) under each option set; the zip the page saves, unpacked by
// Python's zipfile, must hold exactly what the command-line tool writes for every file, at
// the same paths, and the page must list the two failures, in path order, with the reasons
// tracmeld-batch gives. Then the piano roll's counts
// against the notes the files were made with, and the new controls' names, keyboard order
// and announcements. Exits 77 (skipped) when chromium or emcc is not available.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
    existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync,
    writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

import {
    allowOnlyServer, argument, dropFolder, launchChromium, newPageWithDialogs, pickFolderWithButton,
    requireBrowserAndPage, startServer,
} from './harness.mjs';
import {
    BROKEN, ODD_NAMES, ODD_OTHERS, song, writeOddFolder, writeSongFolder,
} from './folder-fixture.mjs';
import { bassTrack, melodyTrack, midiFile } from './smf.mjs';

const chromiumPath = requireBrowserAndPage();
const tracmeld = argument('--tracmeld', null);
const tracmeldBatch = argument('--batch', null);
if (!tracmeld || !existsSync(tracmeld) || !tracmeldBatch || !existsSync(tracmeldBatch)) {
    console.error('usage: node folder.test.mjs --tracmeld PATH/TO/tracmeld ' +
                  '--batch PATH/TO/tracmeld-batch [--artifacts DIR]');
    process.exit(2);
}
const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const artifacts = resolve(argument('--artifacts', join(ROOT, 'build/web-test')));
// Python's zipfile checks every entry's CRC as it unpacks; a zip reader other than the one
// that wrote the zip.
const PYTHON = '/usr/bin/python3';

const OPTION_SETS = [
    { flag: '', runningStatus: false, noteOffAsOn: false },
    { flag: '-r', runningStatus: true, noteOffAsOn: false },
    { flag: '-o', runningStatus: false, noteOffAsOn: true },
    { flag: '-ro', runningStatus: true, noteOffAsOn: true },
];

const work = mkdtempSync(join(tmpdir(), 'tracmeld-folder-'));
const songs = join(work, 'songs');
mkdirSync(songs);
const fixture = writeSongFolder(songs);
const midiPaths = [...Object.keys(fixture.files), ...fixture.broken].sort();

// ---- The command-line tool ----

// What the tool writes for every MIDI file of the folder: path -> bytes, failures left out.
const expectedByFlag = new Map();

function toolOutputs(flag) {
    if (expectedByFlag.has(flag)) {
        return expectedByFlag.get(flag);
    }
    const outputs = new Map();
    const out = join(work, `tool${flag}`);
    for (const path of midiPaths) {
        const output = join(out, ...path.split('/'));
        mkdirSync(dirname(output), { recursive: true });
        const input = join(songs, ...path.split('/'));
        const run = spawnSync(tracmeld, flag === '' ? [input, output] : [flag, input, output]);
        assert.equal(run.signal, null, `the tool was killed on ${path}`);
        if (run.status === 0) {
            outputs.set(path, readFileSync(output));
        } else {
            assert.ok(!existsSync(output), `the tool left an output for ${path}`);
        }
    }
    expectedByFlag.set(flag, outputs);
    return outputs;
}

// The failures tracmeld-batch reports for the folder: path -> "Refused: why" or "Failed: why".
function batchReasons(flag) {
    const report = join(work, `report${flag}.jsonl`);
    const out = mkdtempSync(join(work, 'batch-'));
    const run = spawnSync(tracmeldBatch, [...(flag === '' ? [] : [flag]), '-q', '--report', report,
                                          songs, out]);
    assert.equal(run.status, 1, 'tracmeld-batch should report the two broken files');
    const reasons = new Map();
    for (const line of readFileSync(report, 'utf8').trim().split('\n')) {
        const entry = JSON.parse(line);
        if (entry.outcome === 'refused' || entry.outcome === 'failed') {
            const kind = entry.outcome === 'refused' ? 'Refused' : 'Failed';
            reasons.set(entry.path, `${kind}: ${entry.reason}`);
        }
    }
    return reasons;
}

function filesBelow(folder) {
    const found = new Map();
    const visit = (dir) => {
        for (const name of readdirSync(dir)) {
            const full = join(dir, name);
            if (statSync(full).isDirectory()) {
                visit(full);
            } else {
                found.set(relative(folder, full).split(sep).join('/'), readFileSync(full));
            }
        }
    };
    visit(folder);
    return found;
}

function unzip(zipPath) {
    const into = mkdtempSync(join(work, 'unzipped-'));
    const run = spawnSync(PYTHON, ['-m', 'zipfile', '-e', zipPath, into], { encoding: 'utf8' });
    assert.equal(run.status, 0, `zipfile could not unpack the zip: ${run.stderr}`);
    return filesBelow(into);
}

// ---- The page ----

let server;
let browser;
let context;
let page;
const foreignRequests = [];

before(async () => {
    mkdirSync(artifacts, { recursive: true });
    server = await startServer();
    browser = await launchChromium(chromiumPath);
    // The service worker is the offline test's business; here every request goes to the server.
    context = await browser.newContext({ acceptDownloads: true, serviceWorkers: 'block',
                                         viewport: { width: 960, height: 900 } });
    await allowOnlyServer(context, server, foreignRequests);
    page = await newPageWithDialogs(context);
    page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
    await page.goto(server.url);
    await page.locator('body[data-converter="ready"]').waitFor();
});

after(async () => {
    await browser?.close();
    server?.stop();
    rmSync(work, { recursive: true, force: true });
});

async function batchNumber() {
    return Number(await page.locator('#results').getAttribute('data-batch') ?? 0);
}

// Waits for the batch after `before` to finish: its number is on the list from its start.
async function waitForBatchAfter(before) {
    await page.locator(`#results[data-batch="${before + 1}"][data-finished="true"]`).waitFor();
}

async function setOptions(options) {
    await page.getByLabel('Smaller files (running status)').setChecked(options.runningStatus);
    await page.getByLabel('Note Off written as Note On, velocity 0').setChecked(options.noteOffAsOn);
}

// How each way in hands the files over: a picked folder's Files are read by the page, a
// dropped folder's files (from their handles, or their entries) by the workers.
const READER = { pick: 'page', drop: 'workers', button: 'page' };

async function convertFolder(how, folder = songs, reader = READER[how]) {
    const before = await batchNumber();
    if (how === 'pick') {
        await page.getByLabel('A folder of MIDI files').setInputFiles(folder);
    } else if (how === 'drop') {
        await dropFolder(page, folder);
    } else {
        await pickFolderWithButton(page, folder);
    }
    await waitForBatchAfter(before);
    assert.equal(await page.locator('#results').getAttribute('data-reader'), reader);
}

async function downloadAll() {
    const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.getByRole('button', { name: 'Download all as one zip' }).click(),
    ]);
    return { name: download.suggestedFilename(), path: await download.path() };
}

test('the command-line tool converts all but the two broken files under every option set', () => {
    for (const options of OPTION_SETS) {
        const outputs = toolOutputs(options.flag);
        assert.deepEqual([...outputs.keys()].sort(), Object.keys(fixture.files).sort());
    }
});

// The page from the drop zone down to the first results, for the README.
async function screenshotFolderView() {
    const top = await page.locator('#drop-zone').evaluate(
        (element) => element.getBoundingClientRect().top + window.scrollY - 12);
    await page.screenshot({ path: join(artifacts, 'folder.png'), fullPage: true,
                            clip: { x: 0, y: top, width: 960, height: 1080 } });
}

OPTION_SETS.forEach((options, index) => {
    const label = options.flag === '' ? 'no options' : `options ${options.flag}`;
    const ways = index % 2 === 0 ? ['pick', 'drop', 'button'] : ['button', 'drop', 'pick'];
    const told = { pick: 'set on the folder input', drop: 'dropped',
                   button: 'chosen with the folder button' };
    for (const how of ways) {
        test(`a folder ${told[how]}, ${label}: the zip holds the ` +
             'tool\'s outputs at the same paths, the failures are listed', async () => {
            // Chromium may refuse the eleventh download of one load of a page.
            await page.goto(server.url);
            await page.locator('body[data-converter="ready"]').waitFor();
            await setOptions(options);
            await convertFolder(how);
            assert.equal(await page.getByRole('status').textContent(),
                         'Finished: 48 of 50 converted, 2 failed.');
            assert.equal(await page.getByRole('progressbar', { name: 'Files done' })
                             .getAttribute('aria-valuetext'), '50 of 50 files');
            assert.equal(await page.locator('#left-out').textContent(),
                         '4 files that are not MIDI files were left out.');
            const failures = page.getByRole('region', { name: 'Not converted' }).getByRole('listitem');
            const listed = await failures.evaluateAll((items) => items.map((item) => ({
                path: item.querySelector('.failure-path').textContent,
                plain: item.querySelector('.failure-plain').textContent,
                reason: item.querySelector('.failure-reason').textContent,
            })));
            assert.deepEqual(listed.map((failure) => failure.path), Object.keys(BROKEN).sort());
            // Plain words first, then tracmeld-batch's.
            assert.deepEqual(listed.map((failure) => failure.plain),
                             ['A damaged MIDI file: it is cut short.', 'Not a MIDI file.']);
            // Worded as tracmeld-batch's report words them.
            const reasons = batchReasons(options.flag);
            for (const failure of listed) {
                assert.equal(failure.reason, reasons.get(failure.path), failure.path);
            }

            const zip = await downloadAll();
            assert.equal(zip.name, 'songs-format0.zip');
            const unpacked = unzip(zip.path);
            const expected = toolOutputs(options.flag);
            assert.deepEqual([...unpacked.keys()].sort(), [...expected.keys()].sort());
            for (const [path, bytes] of expected) {
                assert.ok(unpacked.get(path).equals(bytes), `${path} in the zip differs from the tool's`);
            }
            assert.match(await page.getByRole('status').textContent(),
                         /^Saved songs-format0\.zip: 48 files, \d+ kB\.$/);
            if (index === 0 && how === 'pick') {
                await screenshotFolderView();
            }
        });
    }
});

test('a folder of names Chromium hands to no page as handles: every file converted, ' +
     'through the folder button, the drop and the input', async () => {
    const odd = join(work, 'odd songs');
    const files = writeOddFolder(odd);
    const report = join(work, 'odd.jsonl');
    const run = spawnSync(tracmeldBatch, ['-q', '--report', report, odd, join(work, 'odd-out')]);
    assert.equal(run.status, 0, String(run.stderr));
    const outcomes = readFileSync(report, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
    assert.deepEqual(outcomes.map((entry) => entry.path).sort(), [...ODD_NAMES].sort());
    const expected = new Map(Object.keys(files).map((path) => {
        const output = join(work, 'odd-tool.mid');
        const tool = spawnSync(tracmeld, [join(odd, ...path.split('/')), output]);
        assert.equal(tool.status, 0, path);
        return [path, readFileSync(output)];
    }));
    // Dropped, the files of hidden names are opened from their entries, the others from their
    // handles; the workers read them all.
    for (const [how, reader] of [['drop', 'workers'], ['button', 'page'], ['pick', 'page']]) {
        await page.goto(server.url);
        await page.locator('body[data-converter="ready"]').waitFor();
        await setOptions(OPTION_SETS[0]);
        await convertFolder(how, odd, reader);
        assert.equal(await page.getByRole('status').textContent(),
                     `Finished: ${outcomes.length} of ${outcomes.length} converted.`, how);
        assert.equal(await page.locator('#left-out').textContent(),
                     `${ODD_OTHERS.length} files that are not MIDI files were left out.`, how);
        const zip = await downloadAll();
        assert.equal(zip.name, 'odd songs-format0.zip');
        const unpacked = unzip(zip.path);
        assert.deepEqual([...unpacked.keys()].sort(), [...expected.keys()].sort(), how);
        for (const [path, bytes] of expected) {
            assert.ok(unpacked.get(path).equals(bytes), `${how}: ${path} differs from the tool's`);
        }
    }
});

// A name with a backslash and a folder and file of the same name with a slash: one file to
// bsdtar, and to unzip on Windows, unless one is renamed.
test('two files that a zip reader would take for one get two names in the zip, and the list ' +
     'says so', async () => {
    const twins = join(work, 'twins');
    const sources = { 'AC/DC.mid': song(4).bytes, 'AC\\DC.mid': song(5).bytes };
    const expected = new Map();
    for (const [path, bytes] of Object.entries(sources)) {
        const input = join(twins, ...path.split('/'));
        mkdirSync(dirname(input), { recursive: true });
        writeFileSync(input, bytes);
        const output = join(work, 'twin-tool.mid');
        assert.equal(spawnSync(tracmeld, [input, output]).status, 0);
        expected.set(path === 'AC\\DC.mid' ? 'AC\\DC (2).mid' : path, readFileSync(output));
    }
    // Dropped, the backslash's file has no handle: it is opened from its entry.
    for (const [how, reader] of [['pick', 'page'], ['drop', 'workers'], ['button', 'page']]) {
        await page.goto(server.url);
        await page.locator('body[data-converter="ready"]').waitFor();
        await setOptions(OPTION_SETS[0]);
        await convertFolder(how, twins, reader);
        assert.equal(await page.getByRole('status').textContent(), 'Finished: 2 of 2 converted.');
        const renamed = page.getByRole('region', { name: 'Renamed in the zip' })
            .getByRole('listitem');
        assert.deepEqual(await renamed.allTextContents(),
                         ['AC\\DC.mid: in the zip as AC\\DC (2).mid'], how);
        const zip = await downloadAll();
        const unpacked = unzip(zip.path);
        assert.deepEqual([...unpacked.keys()].sort(), [...expected.keys()].sort(), how);
        for (const [path, bytes] of expected) {
            assert.ok(unpacked.get(path).equals(bytes), `${how}: ${path} differs from the tool's`);
        }
        const into = mkdtempSync(join(work, 'bsdtar-'));
        assert.equal(run(['bsdtar', '-xf', zip.path, '-C', into], 'bsdtar').status, 0);
        assert.equal(filesBelow(into).size, 2, how);
    }
});

// Chromium shows a page no symbolic link inside a folder, whichever way the folder comes: a
// linked file is taken when it is chosen or dropped itself.
test('a linked file chosen or dropped on its own is converted as the file it links to',
     async () => {
         const place = join(work, 'linked');
         mkdirSync(join(place, 'real'), { recursive: true });
         writeFileSync(join(place, 'real', 'target.mid'), song(8).bytes);
         symlinkSync(join('real', 'target.mid'), join(place, 'link.mid'));
         const output = join(work, 'link-tool.mid');
         assert.equal(spawnSync(tracmeld, [join(place, 'link.mid'), output]).status, 0);
         const expected = readFileSync(output);
         const ways = {
             picked: () => page.getByLabel('MIDI files to convert').setInputFiles(join(place, 'link.mid')),
             dropped: () => dropFolder(page, [join(place, 'link.mid')]),
         };
         for (const [how, choose] of Object.entries(ways)) {
             await page.goto(server.url);
             await page.locator('body[data-converter="ready"]').waitFor();
             const before = await batchNumber();
             await choose();
             await waitForBatchAfter(before);
             assert.equal(await page.getByRole('status').textContent(), 'Finished: 1 of 1 converted.',
                          how);
             const [download] = await Promise.all([
                 page.waitForEvent('download'),
                 page.getByRole('link', { name: 'Download link-format0.mid' }).click(),
             ]);
             assert.ok(readFileSync(await download.path()).equals(expected), how);
         }
     });

// What this Chromium gives a page of links inside a folder, found by trying each way in:
// nothing, neither a linked file nor a linked folder nor a dangling link, through the folder
// input, a dropped folder's entries or its handles (the picker's kind), so the page can
// neither convert nor count them, and says so beside the folder button. A linked folder
// dropped on its own is read through its entries; chosen with the folder button, it comes
// empty.
test('links inside a folder: none reach the page by any way in; a linked folder dropped on ' +
     'its own is converted, a dangling link dropped is listed, a linked folder chosen is ' +
     'explained', async () => {
    const place = join(work, 'links');
    const folder = join(place, 'songs');
    const outside = join(place, 'outside');
    const sources = { 'songs/real.mid': 12, 'songs/sub/inner.mid': 13, 'outside/target.mid': 14,
                      'outside/dir/deep.mid': 15 };
    const expected = new Map();
    for (const [path, seed] of Object.entries(sources)) {
        const input = join(place, ...path.split('/'));
        mkdirSync(dirname(input), { recursive: true });
        writeFileSync(input, song(seed).bytes);
        const output = join(work, 'links-tool.mid');
        assert.equal(spawnSync(tracmeld, [input, output]).status, 0);
        expected.set(path, readFileSync(output));
    }
    symlinkSync(join('..', 'outside', 'target.mid'), join(folder, 'link.mid'));
    symlinkSync(join('..', 'outside', 'dir'), join(folder, 'linked folder'));
    symlinkSync('nowhere.mid', join(folder, 'dangling.mid'));
    const only = (prefix) => new Map([...expected].filter(([path]) => path.startsWith(prefix))
        .map(([path, bytes]) => [path.slice(prefix.length), bytes]));

    const zipHolds = async (wanted, how) => {
        const unpacked = unzip((await downloadAll()).path);
        assert.deepEqual([...unpacked.keys()].sort(), [...wanted.keys()].sort(), how);
        for (const [path, bytes] of wanted) {
            assert.ok(unpacked.get(path).equals(bytes), `${how}: ${path} differs from the tool's`);
        }
    };
    for (const [how, reader] of [['pick', 'page'], ['drop', 'workers'], ['button', 'page']]) {
        await page.goto(server.url);
        await page.locator('body[data-converter="ready"]').waitFor();
        await convertFolder(how, folder, reader);
        assert.equal(await page.getByRole('status').textContent(), 'Finished: 2 of 2 converted.',
                     how);
        assert.equal(await page.locator('#failures').isHidden(), true, how);
        await zipHolds(only('songs/'), how);
    }
    assert.match(await page.locator('#folder-hint').textContent(),
                 /no links \(symbolic links\) inside a folder/);

    // The linked folder dropped on its own, and a folder dropped with a dangling link.
    const drops = [
        { dropped: [join(folder, 'linked folder')], status: 'Finished: 1 of 1 converted.',
          zip: new Map([['deep.mid', expected.get('outside/dir/deep.mid')]]), failed: [] },
        { dropped: [outside, join(folder, 'dangling.mid')],
          status: 'Finished: 2 of 3 converted, 1 failed.',
          zip: new Map([...expected].filter(([path]) => path.startsWith('outside/'))),
          failed: ['dangling.mid: The file could not be read.'] },
    ];
    for (const { dropped, status, zip, failed } of drops) {
        await page.goto(server.url);
        await page.locator('body[data-converter="ready"]').waitFor();
        const before = await batchNumber();
        await dropFolder(page, dropped);
        await waitForBatchAfter(before);
        assert.equal(await page.getByRole('status').textContent(), status);
        const failures = await page.locator('#failure-list li').evaluateAll((items) => items.map(
            (item) => `${item.querySelector('.failure-path').textContent}: ` +
                      item.querySelector('.failure-plain').textContent));
        assert.deepEqual(failures, failed);
        await zipHolds(zip, dropped.join(', '));
    }

    // Chosen with the folder button, a linked folder comes with no files at all.
    await page.goto(server.url);
    await page.locator('body[data-converter="ready"]').waitFor();
    await pickFolderWithButton(page, join(folder, 'linked folder'));
    await page.getByRole('status').filter({ hasText: 'No files came with that folder' }).waitFor();
    assert.equal(await page.getByRole('status').textContent(),
                 'No files came with that folder. If it is a link (a symbolic link) to a folder, ' +
                 'choose the folder it links to, or drop the link here.');
});

// The workers of a new page are given only the first `free` files; the others wait until the
// page is left or the test lets them go (window.releaseFiles()).
function holdFiles(free) {
    const Original = window.Worker;
    const held = [];
    let given = 0;
    window.releaseFiles = () => held.splice(0).forEach((send) => send());
    window.releaseFile = () => held.shift()?.();
    window.Worker = class extends Original {
        postMessage(message, transfer) {
            if (message?.type === 'convert' && given >= free) {
                held.push(() => super.postMessage(message, transfer));
                return;
            }
            given += 1;
            super.postMessage(message, transfer);
        }
    };
}

// Whether leaving the page asks first: resolves to the dialog's type, or null once the page
// has closed without one.
async function leaveAsks(which) {
    const asked = new Promise((resolve) => {
        which.once('dialog', async (dialog) => {
            await dialog.dismiss();
            resolve(dialog.type());
        });
        which.once('close', () => resolve(null));
    });
    await which.close({ runBeforeUnload: true });
    return asked;
}

test('a folder can be stopped while it converts: the files done are kept and zipped, and ' +
     'leaving the page asks first until the zip is saved', async () => {
    const held = await newPageWithDialogs(context);
    await held.addInitScript(holdFiles, 3);
    await held.goto(server.url);
    await held.locator('body[data-converter="ready"]').waitFor();
    // Chosen with the keyboard: the browser asks before leaving only a page used by hand.
    await pickFolderWithButton(held, songs);
    const stop = held.getByRole('button', { name: 'Stop converting' });
    await stop.waitFor();
    await held.locator('#results [data-state="converted"]').nth(2).waitFor({ state: 'attached' });
    assert.equal(await leaveAsks(held), 'beforeunload');
    assert.equal(held.isClosed(), false);
    await stop.click();
    assert.equal(await held.getByRole('status').textContent(),
                 'Stopped: 3 of 50 converted; the other 47 were not converted.');
    assert.equal(await stop.isHidden(), true);
    // Files let go now go to workers that are gone.
    await held.evaluate(() => window.releaseFiles());
    assert.equal(await leaveAsks(held), 'beforeunload');
    const [download] = await Promise.all([
        held.waitForEvent('download'),
        held.getByRole('button', { name: 'Download all as one zip' }).click(),
    ]);
    const unpacked = unzip(await download.path());
    const expected = toolOutputs('');
    assert.equal(unpacked.size, 3);
    for (const [path, bytes] of unpacked) {
        assert.ok(bytes.equals(expected.get(path)), `${path} differs from the tool's`);
    }
    assert.equal(await leaveAsks(held), null);
    assert.equal(held.isClosed(), true);
});

test('while a folder converts, the status line says what the bar shows', async () => {
    const held = await newPageWithDialogs(context);
    await held.addInitScript(holdFiles, 1);
    await held.goto(server.url);
    await held.locator('body[data-converter="ready"]').waitFor();
    await held.getByLabel('A folder of MIDI files').setInputFiles(songs);
    const shown = () => held.evaluate(() => ({
        bar: document.getElementById('batch-progress').value,
        count: document.getElementById('batch-count').textContent,
        status: document.getElementById('status').textContent,
    }));
    // The files come a few hundred milliseconds apart.
    for (let step = 0; step < 8; step += 1) {
        const { bar, count, status } = await shown();
        assert.equal(count, `${bar} of 50`);
        assert.equal(status, `Converting: ${bar} of 50 files done.`);
        await held.evaluate(() => window.releaseFile());
        await held.waitForTimeout(300);
    }
    await held.close();
});

test('a folder of 250 files shows 100 at a time, and the zip holds all 250', async () => {
    const many = join(work, 'many');
    mkdirSync(many);
    const bytes = song(3).bytes;
    for (let at = 0; at < 250; at += 1) {
        writeFileSync(join(many, `song ${String(at).padStart(3, '0')}.mid`), bytes);
    }
    await page.goto(server.url);
    await page.locator('body[data-converter="ready"]').waitFor();
    await convertFolder('pick', many);
    const shown = () => page.locator('#results > li:not([hidden])').count();
    assert.equal(await shown(), 100);
    const more = page.getByRole('button', { name: 'Show 100 more' });
    for (const count of [200, 250]) {
        await more.click();
        await page.locator('#results[data-finished="true"]').waitFor();
        assert.equal(await shown(), count);
    }
    assert.equal(await more.isHidden(), true);
    assert.equal(unzip((await downloadAll()).path).size, 250);
});

test('a dropped folder of 1,500 files in three folders, more than its workers read before ' +
     'they are replaced: every file converted once, as the tool converts it', async () => {
    const many = join(work, 'dropped-many');
    const variants = [1, 2, 3].map((index) => song(index).bytes);
    const expected = variants.map((bytes, index) => {
        const input = join(work, `variant-${index}.mid`);
        const output = join(work, `variant-${index}-format0.mid`);
        writeFileSync(input, bytes);
        assert.equal(spawnSync(tracmeld, [input, output]).status, 0);
        return readFileSync(output);
    });
    const paths = [];
    for (const folder of ['a', 'b', 'c']) {
        mkdirSync(join(many, folder), { recursive: true });
        for (let at = 0; at < 500; at += 1) {
            const path = `${folder}/song ${String(at).padStart(3, '0')}.mid`;
            writeFileSync(join(many, path), variants[at % 3]);
            paths.push(path);
        }
    }
    await page.goto(server.url);
    await page.locator('body[data-converter="ready"]').waitFor();
    await convertFolder('drop', many);
    assert.equal(await page.getByRole('status').textContent(), 'Finished: 1500 of 1500 converted.');
    assert.equal(await page.locator('#failures').isHidden(), true);
    const zipped = unzip((await downloadAll()).path);
    assert.deepEqual([...zipped.keys()].sort(), paths);
    for (const [path, bytes] of zipped) {
        const at = Number(/(\d+)\.mid$/.exec(path)[1]);
        assert.ok(bytes.equals(expected[at % 3]), path);
    }
});

// Notes on every one of the 16 channels, in two tracks.
function everyChannel() {
    const track = (channels) => {
        const events = [];
        for (const channel of channels) {
            events.push(0x00, 0x90 | channel, 0x3c + channel, 0x64, 0x60, 0x80 | channel,
                        0x3c + channel, 0x00);
        }
        return [...events, 0x00, 0xff, 0x2f, 0x00];
    };
    return midiFile(1, 96, [track([0, 1, 2, 3, 4, 5, 6, 7]), track([8, 9, 10, 11, 12, 13, 14, 15])]);
}

function contrast(first, second) {
    const luminance = (hex) => {
        const [r, g, b] = [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16) / 255)
            .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
    return (light + 0.05) / (dark + 0.05);
}

for (const colorScheme of ['light', 'dark']) {
    test(`on a phone (390 px), ${colorScheme}: the one file's link is in view and focused, ` +
         'a real file, and the piano roll fits, every channel clear of its lane', async () => {
        const phone = await browser.newContext({ acceptDownloads: true, serviceWorkers: 'block',
                                                 viewport: { width: 390, height: 844 },
                                                 colorScheme });
        await allowOnlyServer(phone, server, foreignRequests);
        const small = await newPageWithDialogs(phone);
        await small.goto(server.url);
        await small.locator('body[data-converter="ready"]').waitFor();
        const file = join(work, 'channels.mid');
        writeFileSync(file, everyChannel());
        await small.getByLabel('MIDI files to convert').setInputFiles(file);
        const link = small.getByRole('link', { name: 'Download channels-format0.mid' });
        await link.waitFor();
        await small.locator('#results[data-finished="true"]').waitFor();
        assert.equal(await link.evaluate((element) => element === document.activeElement), true);
        const box = await link.boundingBox();
        assert.ok(box.y >= 0 && box.y + box.height <= 844, `the link is at ${box.y}`);
        assert.match(await link.getAttribute('href'), /^blob:/);

        await small.getByRole('button', { name: 'Show piano roll of channels.mid' }).click();
        await small.locator('#piano-roll .note-counts').waitFor();
        const fit = await small.evaluate(() => ({
            page: document.documentElement.scrollWidth,
            table: document.querySelector('#piano-roll .note-counts').getBoundingClientRect().right,
            width: document.documentElement.clientWidth,
        }));
        assert.ok(fit.page <= fit.width, `the page is ${fit.page} px wide`);
        assert.ok(fit.table <= fit.width, `the table ends at ${fit.table} px`);
        if (colorScheme === 'light') {
            await small.screenshot({ path: join(artifacts, 'phone-roll.png'), fullPage: true });
        }

        const colours = await small.evaluate(() => {
            const canvas = document.querySelector('#piano-roll canvas');
            const hex = (css) => `#${css.match(/\d+/g).slice(0, 3)
                .map((part) => Number(part).toString(16).padStart(2, '0')).join('')}`;
            return {
                lane: getComputedStyle(canvas).getPropertyValue('--roll-lane').trim(),
                channels: Array.from(
                    document.querySelectorAll('#piano-roll tr[data-part="output-channel"] .swatch'),
                    (swatch) => hex(getComputedStyle(swatch).backgroundColor)),
            };
        });
        assert.equal(colours.channels.length, 16);
        for (const [channel, colour] of colours.channels.entries()) {
            assert.ok(contrast(colour, colours.lane) >= 3,
                      `channel ${channel + 1}: ${colour} on ${colours.lane}`);
        }
        await phone.close();
    });
}

// The zip as other programs read it, each given a UTF-8 locale: its names and its files,
// unpacked into a new folder.
const UTF8 = { ...process.env, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' };
const ZIP_READERS = [
    { name: 'unzip', package: 'unzip', check: ['unzip', '-t'], okay: /^No errors detected/m,
      extract: (zip, into) => ['unzip', '-q', zip, '-d', into] },
    { name: '7-Zip', package: '7zip', check: ['7zz', 't'], okay: /^Everything is Ok$/m,
      extract: (zip, into) => ['7zz', 'x', '-bd', `-o${into}`, zip] },
    { name: 'bsdtar', package: 'libarchive-tools', check: ['bsdtar', '-tf'], okay: /\.mid\n/,
      extract: (zip, into) => ['bsdtar', '-xf', zip, '-C', into] },
];

function run(command, what) {
    const done = spawnSync(command[0], command.slice(1), { encoding: 'utf8', env: UTF8 });
    assert.ok(!done.error, `${what}: ${done.error?.message}`);
    return done;
}

test('the zip is read whole, with its names, by unzip, 7-Zip, bsdtar and Python\'s zipfile',
     async () => {
         await page.goto(server.url);
         await page.locator('body[data-converter="ready"]').waitFor();
         await setOptions(OPTION_SETS[1]);
         await convertFolder('pick');
         const zip = (await downloadAll()).path;
         const expected = toolOutputs('-r');
         for (const reader of ZIP_READERS) {
             const what = `${reader.name} (Debian package ${reader.package})`;
             const check = run([...reader.check, zip], what);
             assert.equal(check.status, 0, `${what}: ${check.stdout}${check.stderr}`);
             assert.match(check.stdout, reader.okay, what);
             assert.doesNotMatch(check.stdout + check.stderr, /warning|error(?!s detected)/i, what);
             const into = mkdtempSync(join(work, 'reader-'));
             const extracted = run(reader.extract(zip, into), what);
             assert.equal(extracted.status, 0, `${what}: ${extracted.stderr}`);
             assert.equal(extracted.stderr, '', what);
             const unpacked = filesBelow(into);
             assert.deepEqual([...unpacked.keys()].sort(), [...expected.keys()].sort(), what);
             for (const [path, bytes] of expected) {
                 assert.ok(unpacked.get(path).equals(bytes), `${what}: ${path} differs`);
             }
         }
         assert.equal(unzip(zip).size, expected.size);
         // Made on Unix (3.0 unx), regular files of mode 0644, stored, with neither a data
         // descriptor ("l") nor an extra field ("x").
         const listing = run(['zipinfo', zip], 'zipinfo').stdout.trim().split('\n').slice(2, -1);
         assert.equal(listing.length, expected.size);
         for (const line of listing) {
             assert.match(line, /^-rw-r--r-- {2}3\.0 unx +\d+ [bt]- stor /, line);
         }
     });

async function rollCounts() {
    return page.locator('#piano-roll .note-counts tbody tr').evaluateAll((rows) => rows.map(
        (row) => ({ part: row.dataset.part, label: row.querySelector('th').textContent,
                    count: Number(row.querySelector('td').textContent.replace(/,/g, '')) })));
}

async function showRoll(path) {
    await page.getByRole('button', { name: `Show piano roll of ${path}` }).click();
    await page.locator('#piano-roll .note-counts').waitFor();
}

// Pixels of the canvas that are neither background nor lane: the notes drawn, once the
// roll's worker has sent the picture.
async function paintedPixels() {
    await page.locator('#piano-roll canvas[data-drawn="true"]').waitFor();
    return page.locator('#piano-roll canvas').evaluate((canvas) => {
        const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
        const lane = getComputedStyle(canvas).getPropertyValue('--roll-lane').trim();
        const [r, g, b] = [1, 3, 5].map((at) => parseInt(lane.slice(at, at + 2), 16));
        let painted = 0;
        for (let at = 0; at < data.length; at += 4) {
            const differs = Math.abs(data[at] - r) + Math.abs(data[at + 1] - g) +
                            Math.abs(data[at + 2] - b);
            if (data[at + 3] === 255 && differs > 60) {
                painted += 1;
            }
        }
        return painted;
    });
}

test('the piano roll counts every input track\'s notes, each output channel\'s and both totals',
     async () => {
         await setOptions(OPTION_SETS[3]);
         // Dropped: each roll opens its input again.
         await convertFolder('drop');
         // Five tracks (chords and drums among them), three, and a format 0 file copied.
         const cases = Object.entries(fixture.files)
             .filter(([, file]) => [5, 3, 1].includes(file.notes.length))
             .filter(([, file], at, all) => all.findIndex(([, other]) =>
                 other.notes.length === file.notes.length) === at);
         assert.equal(cases.length, 3);
         for (const [path, file] of cases) {
             await showRoll(path);
             const total = file.notes.reduce((sum, count) => sum + count, 0);
             const counts = await rollCounts();
             assert.deepEqual(counts.filter((row) => row.part === 'input-track').map((row) => row.count),
                              file.notes, path);
             assert.deepEqual(counts.filter((row) => row.part.endsWith('-total')).map((row) => row.count),
                              [total, total], path);
             const channels = counts.filter((row) => row.part === 'output-channel');
             assert.equal(channels.reduce((sum, row) => sum + row.count, 0), total, path);
             const verdict = page.locator('#piano-roll .roll-verdict');
             assert.equal(await verdict.getAttribute('data-input-notes'), String(total));
             assert.equal(await verdict.getAttribute('data-output-notes'), String(total));
             const summary = `Piano roll of ${path}: input ${file.notes.length} ` +
                 `${file.notes.length === 1 ? 'track' : 'tracks'}, ${total.toLocaleString('en')} notes; ` +
                 `output 1 track, ${total.toLocaleString('en')} notes; every note is in the output.`;
             assert.equal(await page.getByRole('img', { name: summary }).count(), 1, path);
             assert.equal(await page.getByRole('status').textContent(), summary);
             assert.ok(await paintedPixels() > total, `${path}: too few notes drawn`);
         }
         // The drums of a five-track file are on channel 10; the one with the most notes is
         // kept as a picture.
         const [largest] = Object.entries(fixture.files)
             .filter(([, file]) => file.notes.length === 5)
             .sort(([, a], [, b]) => b.notes.reduce((x, y) => x + y) - a.notes.reduce((x, y) => x + y));
         await showRoll(largest[0]);
         assert.ok((await rollCounts()).some((row) => row.label === 'Output channel 10'));
         await page.locator('#piano-roll').screenshot({ path: join(artifacts, 'piano-roll.png') });
     });

test('a file of 20,000 notes gets its roll, and zooming widens it', async () => {
    const large = join(work, 'large.mid');
    writeFileSync(large, midiFile(1, 480, [melodyTrack(12000), bassTrack(8000)]));
    const before = await batchNumber();
    await page.getByLabel('MIDI files to convert').setInputFiles(large);
    await waitForBatchAfter(before);
    await showRoll('large.mid');
    const counts = await rollCounts();
    assert.deepEqual(counts.map((row) => row.count), [12000, 8000, 20000, 12000, 8000, 20000]);
    const canvas = page.locator('#piano-roll canvas');
    await page.locator('#piano-roll canvas[data-drawn="true"]').waitFor();
    const narrow = await canvas.evaluate((element) => element.clientWidth);
    const zoom = page.getByLabel('Zoom', { exact: true });
    await zoom.selectOption('8');
    const wide = await canvas.evaluate((element) => element.clientWidth);
    assert.equal(wide, narrow * 8);
    assert.ok(await paintedPixels() > 0);
    // Two zooms in a row: the worker's picture for the first must not land after the
    // second's, nor the bar stay.
    await zoom.selectOption('32');
    await zoom.selectOption('2');
    await page.locator('#piano-roll canvas[data-drawn="true"]').waitFor();
    await page.waitForTimeout(300);
    assert.deepEqual(await canvas.evaluate((element) => ({
        css: element.clientWidth, pixels: element.width,
        bar: document.querySelector('#piano-roll progress.roll-drawing').hidden,
    })), { css: narrow * 2, pixels: narrow * 2, bar: true });
    assert.ok(await paintedPixels() > 0);
    await page.getByRole('button', { name: 'Hide piano roll of large.mid' }).click();
    assert.equal(await page.locator('#piano-roll').count(), 0);
});

test('the new controls have names, come in keyboard order and are announced', async () => {
    await page.goto(server.url);
    await page.locator('body[data-converter="ready"]').waitFor();
    const order = [];
    for (let step = 0; step < 4; step += 1) {
        await page.keyboard.press('Tab');
        order.push(await page.evaluate(() => document.activeElement.id));
    }
    assert.deepEqual(order, ['option-r', 'option-o', 'files', 'folder']);
    assert.equal(await page.getByLabel('A folder of MIDI files').getAttribute('webkitdirectory'), '');
    const status = page.getByRole('status');
    assert.equal(await status.getAttribute('aria-live'), 'polite');
    assert.equal(await status.textContent(), 'Ready: choose MIDI files or a folder to convert.');

    await convertFolder('pick');
    // After the folder input: the zip button, the failures' region, then each result's link
    // and piano roll button.
    await page.getByLabel('A folder of MIDI files').focus();
    const next = [];
    for (let step = 0; step < 4; step += 1) {
        await page.keyboard.press('Tab');
        next.push(await page.evaluate(() => {
            const element = document.activeElement;
            return element.id || element.getAttribute('aria-label') || element.textContent;
        }));
    }
    const first = Object.keys(fixture.files).sort()[0];
    assert.deepEqual(next, ['convert-again', 'download-all',
                            `Download ${first.replace(/\.[^.]+$/, '').split('/').pop()}-format0.mid`,
                            `Show piano roll of ${first}`]);
    // The roll opens from the keyboard, says what it shows, and closes again.
    await page.keyboard.press('Enter');
    await page.locator('#piano-roll .note-counts').waitFor();
    const button = page.getByRole('button', { name: `Hide piano roll of ${first}` });
    assert.equal(await button.getAttribute('aria-expanded'), 'true');
    assert.ok((await status.textContent()).startsWith(`Piano roll of ${first}: `));
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.labels[0].textContent), 'Zoom');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#piano-roll').count(), 0);
    assert.equal(await page.getByRole('button', { name: `Show piano roll of ${first}` })
                     .getAttribute('aria-expanded'), 'false');
});

test('the page asks nothing of any server but its own', () => {
    assert.deepEqual(foreignRequests, []);
});
