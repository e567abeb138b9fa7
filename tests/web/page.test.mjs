// SPDX-License-Identifier: MIT
// End-to-end test of the web page in Debian's chromium.
//
//   node tests/web/page.test.mjs --tracmeld PATH/TO/tracmeld [--artifacts DIR]
//
// Serves web/ on a loopback port, converts generated files in the page under each option set
// and checks every download and every console text against what the command-line tool writes
// for the same file and options. Exits 77 (skipped) when chromium or emcc is not available.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import {
    allowOnlyServer, argument, launchChromium, requireBrowserAndPage, startServer,
} from './harness.mjs';
import { be, bassTrack, chunk, melodyTrack, midiFile } from './smf.mjs';

const chromiumPath = requireBrowserAndPage();
const tracmeld = argument('--tracmeld', null);
if (!tracmeld || !existsSync(tracmeld)) {
    console.error('usage: node page.test.mjs --tracmeld PATH/TO/tracmeld [--artifacts DIR]');
    process.exit(2);
}
const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const artifacts = resolve(argument('--artifacts', join(ROOT, 'build/web-test')));

// The broken files stand between good ones: a file that fails must not stop the rest. The
// shipped sample closes the list.
// Each with the words the page leads with.
const FILES = [
    { name: 'two-track.mid', bytes: midiFile(1, 480, [melodyTrack(400), bassTrack(350)]),
      plain: 'Converted: 2 tracks merged into one.' },
    { name: 'not-midi.mid', bytes: Buffer.from('RIFF\x24\x00\x00\x00WAVEfmt ', 'latin1'),
      plain: 'Not a MIDI file.' },
    { name: 'empty.mid', bytes: Buffer.alloc(0), plain: 'Not a MIDI file: the file is empty.' },
    { name: 'format0.mid', bytes: midiFile(0, 96, [melodyTrack(40)]),
      plain: 'Already one track: copied as it is.' },
    {
        plain: 'A damaged MIDI file: it is cut short.',
        // The header says two tracks; the second chunk claims more bytes than the file has.
        name: 'cut-short.mid',
        bytes: Buffer.from([
            ...chunk('MThd', [...be(1, 2), ...be(2, 2), ...be(96, 2)]),
            ...chunk('MTrk', [0x00, 0x90, 0x3c, 0x64, 0x00, 0xff, 0x2f, 0x00]),
            ...chunk('MTrk', [0x00, 0x90, 0x3c], 1000),
        ]),
    },
    { name: 'one-track.mid', bytes: midiFile(1, 96, [bassTrack(30)]),
      plain: 'Already one track: copied as it is.' },
    {
        plain: 'A damaged MIDI file: it is cut short.',
        // Three tracks, the third cut short: "track 3" here as in every front end.
        name: 'third-cut-short.mid',
        bytes: Buffer.from([
            ...chunk('MThd', [...be(1, 2), ...be(3, 2), ...be(96, 2)]),
            ...chunk('MTrk', [0x00, 0xff, 0x2f, 0x00]),
            ...chunk('MTrk', [0x00, 0xff, 0x2f, 0x00]),
            ...chunk('MTrk', [0x00, 0xff, 0x2f, 0x00], 256),
        ]),
        why: 'track chunk reaching past the end of the file (track 3)',
    },
    { name: 'song-format1.mid', bytes: readFileSync(join(ROOT, 'samples/song-format1.mid')),
      plain: /^Converted: \d+ tracks merged into one\.$/ },
    // A zip of songs dropped or picked as it is.
    { name: 'songs.zip', bytes: Buffer.from('PK\x03\x04\x14\x00\x00\x00', 'latin1'),
      plain: /^A zip archive, not a MIDI file: unpack it first/ },
];

const OPTION_SETS = [
    { flag: '', runningStatus: false, noteOffAsOn: false },
    { flag: '-r', runningStatus: true, noteOffAsOn: false },
    { flag: '-o', runningStatus: false, noteOffAsOn: true },
    { flag: '-ro', runningStatus: true, noteOffAsOn: true },
];

// ---- The command-line tool ----

const work = mkdtempSync(join(tmpdir(), 'tracmeld-web-'));

// The banner ends in CR LF CR LF and the newline every line gets.
const BANNER_END = Buffer.from('\r\n\r\n\n', 'latin1');

function runTool(file, flag) {
    const input = join(work, file.name);
    const output = join(work, `out${flag}-${file.name}`);
    writeFileSync(input, file.bytes);
    rmSync(output, { force: true });
    const args = flag === '' ? [input, output] : [flag, input, output];
    // The exit status is the command-line tests' business; here only the bytes count.
    const run = spawnSync(tracmeld, args);
    assert.equal(run.signal, null, `the tool was killed on ${file.name}`);
    const stdout = run.stdout;
    const bannerEnd = stdout.indexOf(BANNER_END);
    assert.notEqual(bannerEnd, -1, `no banner in the tool's output for ${file.name}`);
    // Why it did not convert, from its line on standard error: "tracmeld: IN: WHY".
    const errors = run.stderr.toString('utf8');
    const lead = `tracmeld: ${input}: `;
    assert.ok(errors === '' || (errors.startsWith(lead) && errors.endsWith('\n')),
              `the tool's standard error for ${file.name}: ${errors}`);
    return {
        console: stdout.subarray(bannerEnd + BANNER_END.length),
        output: existsSync(output) ? readFileSync(output) : null,
        why: errors === '' ? null : errors.slice(lead.length, -1),
    };
}

// What a terminal shows for the tool's console bytes: Shift_JIS text, where a carriage
// return starts the line over.
function terminalText(bytes) {
    const rows = [];
    let row = '';
    let column = 0;
    for (const character of new TextDecoder('shift_jis').decode(bytes)) {
        if (character === '\n') {
            rows.push(row);
            row = '';
            column = 0;
        } else if (character === '\r') {
            column = 0;
        } else {
            row = row.slice(0, column) + character + row.slice(column + 1);
            column += 1;
        }
    }
    rows.push(row);
    return rows.join('\n').replace(/\n+$/, '');
}

function lastProgressCount(bytes) {
    const counts = [...bytes.toString('latin1').matchAll(/Processing\.\.\. *(\d+)byte\r/g)];
    return counts.length === 0 ? null : counts[counts.length - 1][1];
}

// ---- The page ----

let server;
let browser;
let page;
const foreignRequests = [];
let readyAfterMs;

before(async () => {
    mkdirSync(artifacts, { recursive: true });
    server = await startServer();
    browser = await launchChromium(chromiumPath);
    const context = await browser.newContext({ acceptDownloads: true,
                                               viewport: { width: 960, height: 720 } });
    // Nothing may leave the loopback server: every other request is refused and recorded.
    await allowOnlyServer(context, server, foreignRequests);
    page = await context.newPage();
    page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
    const started = Date.now();
    await page.goto(server.url);
    await page.locator('body[data-converter="ready"]').waitFor();
    readyAfterMs = Date.now() - started;
});

after(async () => {
    await browser?.close();
    server?.stop();
    rmSync(work, { recursive: true, force: true });
});

// Chromium holds back a page that starts many downloads: the eleventh download of one load of
// the page, and every tenth after it, may be refused without a word though its link was
// clicked. Loading the page again starts the count over, so each option set starts from a
// freshly loaded page and downloads far fewer than ten files there.
async function loadPage() {
    await page.goto(server.url);
    await page.locator('body[data-converter="ready"]').waitFor();
}

// The page numbers each list of results, so the wait ends on the list this call asked for and
// never on the finished list before it.
async function convertInPage(options, how) {
    await page.getByLabel('Smaller files (running status)').setChecked(options.runningStatus);
    await page.getByLabel('Note Off written as Note On, velocity 0').setChecked(options.noteOffAsOn);
    const batch = Number(await page.locator('#results').getAttribute('data-batch')) + 1;
    if (how === 'again') {
        await page.getByRole('button', { name: 'Convert the same files again' }).click();
    } else {
        await page.getByLabel('MIDI files to convert').setInputFiles(
            FILES.map((file) => ({ name: file.name, mimeType: 'audio/midi', buffer: file.bytes })));
    }
    await page.waitForFunction(([count, number]) => {
        const list = document.getElementById('results');
        const items = list.querySelectorAll(':scope > li');
        return list.dataset.batch === String(number) && items.length === count &&
            Array.from(items).every((item) => ['converted', 'failed'].includes(item.dataset.state));
    }, [FILES.length, batch]);
}

async function downloadFrom(item) {
    const link = item.getByRole('link');
    const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
    return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()) };
}

test('the two-track file prints progress lines and every option set changes its output', () => {
    const runs = OPTION_SETS.map((options) => runTool(FILES[0], options.flag));
    assert.ok(runs.every((run) => run.output !== null && lastProgressCount(run.console) !== null));
    const outputs = runs.map((run) => run.output);
    const distinct = new Set(outputs.map((output) => output.toString('hex')));
    assert.equal(distinct.size, OPTION_SETS.length);
});

test('the page loads asking nothing of any server but its own', () => {
    console.log(`# page ready for files ${readyAfterMs} ms after navigation started`);
    assert.deepEqual(foreignRequests, []);
});

OPTION_SETS.forEach((options, index) => {
    const label = options.flag === '' ? 'no options' : `options ${options.flag}`;
    test(`downloads and messages equal the command-line tool's, ${label}`, async () => {
        // After the first, each set replaces a finished list made under the set before it:
        // picked anew, or converted again with the button.
        await loadPage();
        if (index > 0) {
            await convertInPage(OPTION_SETS[index - 1], 'pick');
        }
        await convertInPage(options, index % 2 === 1 ? 'again' : 'pick');
        const items = page.locator('#results > li');
        let converted = 0;
        for (const [at, file] of FILES.entries()) {
            const expected = runTool(file, options.flag);
            const item = items.nth(at);
            assert.equal(await item.locator('.file-name').textContent(), file.name);
            // Plain words first; the tool's console is there to open.
            const verdict = await item.locator('.verdict').textContent();
            if (file.plain instanceof RegExp) {
                assert.match(verdict, file.plain);
            } else {
                assert.equal(verdict, file.plain);
            }
            assert.equal(await item.locator('.console').isVisible(), false, file.name);
            assert.equal(await item.locator('.console').textContent(),
                         terminalText(expected.console), `console of ${file.name}`);
            const progress = lastProgressCount(expected.console);
            assert.equal(await item.getAttribute('data-progress'), progress,
                         `last progress line seen for ${file.name}`);
            if (expected.output === null) {
                assert.equal(await item.getAttribute('data-state'), 'failed', file.name);
                // The library's words, track number included, as the tool gives them.
                const outcome = await item.locator('.outcome').textContent();
                assert.ok(outcome.endsWith(`: ${expected.why}`),
                          `${file.name}: the page says "${outcome}", the tool "${expected.why}"`);
                if (file.why) {
                    assert.equal(expected.why, file.why);
                }
                assert.equal(await item.getByRole('link').count(), 0, file.name);
                continue;
            }
            converted += 1;
            assert.equal(await item.getAttribute('data-state'), 'converted', file.name);
            const download = await downloadFrom(item);
            assert.equal(download.name, file.name.replace(/\.mid$/, '-format0.mid'));
            assert.ok(download.bytes.equals(expected.output),
                      `download of ${file.name} differs from the tool's output file`);
        }
        const failed = FILES.length - converted;
        assert.equal(await page.getByRole('status').textContent(),
                     `Finished: ${converted} of ${FILES.length} converted, ${failed} failed.`);
    });
});

test('the tool\'s own messages are shown, the Japanese failure text decoded', async () => {
    const consoleOf = (name) => page.getByLabel(`Messages for ${name}`).textContent();
    assert.match(await consoleOf('two-track.mid'), /^Done {10} *\d{4,}byte$/);
    assert.equal(await consoleOf('format0.mid'), '!This File is Format Type 0 Already');
    assert.equal(await consoleOf('one-track.mid'), '!This File is Format Type 0 Already');
    assert.equal(await consoleOf('not-midi.mid'), 'Error\n\n!SMF Format type 1->0 コンバート失敗');
    assert.match(await consoleOf('cut-short.mid'), /\n!SMF Format type 1->0 コンバート失敗$/);
    const item = page.locator('#results > li').filter({ hasText: 'not-midi.mid' });
    await item.getByText('The converter\'s messages').click();
    assert.equal(await page.getByLabel('Messages for not-midi.mid').isVisible(), true);
    await page.screenshot({ path: join(artifacts, 'page.png'), fullPage: true });
});

test('the controls are named by their labels and reached by keyboard in order', async () => {
    await loadPage();
    const order = [];
    for (let step = 0; step < 3; step += 1) {
        await page.keyboard.press('Tab');
        order.push(await page.evaluate(() => document.activeElement.id));
    }
    assert.deepEqual(order, ['option-r', 'option-o', 'files']);
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Space');
    assert.equal(await page.getByLabel('Note Off written as Note On, velocity 0').isChecked(), true);
    assert.equal(await page.getByRole('status').textContent(),
                 'Ready: choose MIDI files or a folder to convert.');
    assert.equal(await page.getByRole('status').getAttribute('aria-live'), 'polite');
});

test('a file dropped on the drop zone is converted like a picked one', async () => {
    const file = FILES.find((candidate) => candidate.name === 'song-format1.mid');
    const expected = runTool(file, '-o');
    await page.getByLabel('Smaller files (running status)').setChecked(false);
    await page.getByLabel('Note Off written as Note On, velocity 0').setChecked(true);
    const dataTransfer = await page.evaluateHandle((bytes) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(bytes)], 'dropped.mid'));
        return transfer;
    }, [...file.bytes]);
    await page.dispatchEvent('#drop-zone', 'drop', { dataTransfer });
    const item = page.locator('#results > li[data-state="converted"]');
    await item.waitFor();
    const download = await downloadFrom(item);
    assert.equal(download.name, 'dropped-format0.mid');
    assert.ok(download.bytes.equals(expected.output));
});
