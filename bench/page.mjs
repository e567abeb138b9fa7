// SPDX-License-Identifier: MIT
// The page on a whole folder, against the README's xargs recipe on the same files (a
// benchmark, not a test):
//
//   node bench/page.mjs --corpus DIR --tracmeld PATH/TO/tracmeld [--batch PATH/TO/tracmeld-batch]
//                       [--rounds N] [--way all|button,drop,input] [--page served|file]
//
// Each round starts a fresh headless chromium, opens the served page (or, with --page file,
// the page's tracmeld.html from its file:// address), hands it DIR as a folder, clicks "Download all"
// the moment the page has finished and waits for the zip to be saved. The folder comes up to
// three ways (--way, all by default, each timed every round): "button", the page's folder
// button pressed from the keyboard and its dialog answered with DIR; "drop", a real drag of
// DIR from disk onto the drop zone, which gives the page directory handles and entries;
// "input", DIR set on the folder input by the driver, with no dialog. "Pick to zip"
// runs from handing the folder over (the key, letting go of the drag, or setting the input)
// to the saved zip, and is split into the time before the page hears of it (the dialog answered,
// its change or drop event), the conversion (from then to the last file done) and the packing
// (from then to the zip's download); "busy" is how much of it the page's own thread spent in
// tasks (Chromium's TaskDuration), Chromium's task that makes a picked folder's files
// included. Meanwhile the memory of every chromium process is sampled
// from /proc, as proportional set size (PSS, which counts shared pages once); the page's memory
// is the peak of their sum less the sum just before the folder came. The recipe runs once per
// round, after the page's, with DIR as src and a new dst. Prints one line per round and way and
// the medians. With --batch, tracmeld-batch on the same files is timed beside them.
//
//   node bench/page.mjs --roll MEGABYTES [--rounds N]
//
// instead opens the piano roll of one two-track file of about MEGABYTES (written here),
// once it is converted, and prints how long until its counts are shown and until its notes
// are drawn, the page's longest task from the click on, and the memory at the peak.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import {
    WEB, argument, dragFolder, launchChromium, newPageWithDialogs, openFolderDialog,
    requireBrowserAndPage, startServer,
} from '../tests/web/harness.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const USAGE = `usage: node bench/page.mjs --corpus DIR --tracmeld PATH/TO/tracmeld [options]
  --corpus DIR            the folder handed to the page (bench/page.sh writes 2,000 files)
  --tracmeld PATH         the tracmeld that the README's xargs recipe runs
  --batch PATH            also time this tracmeld-batch on the same files
  --rounds N              rounds of each (default 5)
  --way all|WAY,...       how the folder comes: button, drop, input (default all)
  --page served|file      the served page, or tracmeld.html from its file:// address
                          (default served)
  --roll MEGABYTES        instead: the piano roll of one file of about MEGABYTES
  --help                  this text`;
if (process.argv.includes('--help')) {
    console.log(USAGE);
    process.exit(0);
}
const corpus = argument('--corpus', null);
const tracmeld = argument('--tracmeld', null);
const batch = argument('--batch', null);
const rounds = Number(argument('--rounds', '5'));
const WAYS = ['button', 'drop', 'input'];
const way = argument('--way', 'all');
const ways = way === 'all' ? WAYS : way.split(',');
if (!ways.every((each) => WAYS.includes(each))) {
    console.error('--way is all, or one or more of button, drop and input (button,input)');
    process.exit(2);
}
const pageKind = argument('--page', 'served');
if (pageKind !== 'served' && pageKind !== 'file') {
    console.error('--page is served or file');
    process.exit(2);
}
const rollMegabytes = argument('--roll', null);
if (!rollMegabytes && (!corpus || !tracmeld)) {
    console.error(USAGE);
    process.exit(2);
}

function folderBytes(folder) {
    let total = 0;
    let files = 0;
    for (const name of readdirSync(folder)) {
        const full = join(folder, name);
        const info = statSync(full);
        if (info.isDirectory()) {
            const below = folderBytes(full);
            total += below.total;
            files += below.files;
        } else {
            total += info.size;
            files += 1;
        }
    }
    return { total, files };
}

// The recipe exactly as the README gives it, with src and dst set.
function recipe() {
    const readme = readFileSync(join(ROOT, 'README.md'), 'utf8');
    const block = /<!-- collection-recipe:begin -->\n```sh\n([\s\S]*?)```\n<!-- collection-recipe:end -->/
        .exec(readme);
    if (!block) {
        throw new Error('the README has no collection recipe');
    }
    return block[1].replace(/^src=\S+ dst=\S+$/m, 'src="$SRC" dst="$DST"');
}

function timeRecipe(script) {
    const dst = mkdtempSync(join(tmpdir(), 'tracmeld-recipe-'));
    const started = process.hrtime.bigint();
    const run = spawnSync('sh', ['-c', script], {
        env: { ...process.env, SRC: corpus, DST: dst,
               PATH: `${dirname(resolve(tracmeld))}:${process.env.PATH}` },
        stdio: ['ignore', 'ignore', 'inherit'],
    });
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    rmSync(dst, { recursive: true, force: true });
    if (run.status !== 0) {
        throw new Error(`the recipe ended with status ${run.status}`);
    }
    return seconds;
}

function timeBatch() {
    const dst = mkdtempSync(join(tmpdir(), 'tracmeld-batch-'));
    const started = process.hrtime.bigint();
    const run = spawnSync(batch, ['-q', corpus, dst], { stdio: ['ignore', 'ignore', 'inherit'] });
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    rmSync(dst, { recursive: true, force: true });
    if (run.status !== 0) {
        throw new Error(`tracmeld-batch ended with status ${run.status}`);
    }
    return seconds;
}

// Every process below pid, pid included.
function processTree(pid) {
    const children = new Map();
    for (const name of readdirSync('/proc')) {
        if (!/^\d+$/.test(name)) {
            continue;
        }
        try {
            const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
            const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
            if (!children.has(parent)) {
                children.set(parent, []);
            }
            children.get(parent).push(Number(name));
        } catch {
            // Gone meanwhile.
        }
    }
    const tree = [];
    const visit = (at) => {
        tree.push(at);
        for (const child of children.get(at) ?? []) {
            visit(child);
        }
    };
    visit(pid);
    return tree;
}

// The kind of a chromium process: its --type (renderer, gpu-process, utility), or browser.
function processKind(pid) {
    try {
        const type = /--type=([\w-]+)/.exec(readFileSync(`/proc/${pid}/cmdline`, 'utf8'));
        return type ? type[1] : 'browser';
    } catch {
        return 'gone';
    }
}

// The PSS of pids, in all and by kind of process (into byKind when given).
function pssBytes(pids, byKind = null) {
    let total = 0;
    for (const pid of pids) {
        try {
            const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
            const bytes = Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0) * 1024;
            total += bytes;
            if (byKind) {
                const kind = processKind(pid);
                byKind.set(kind, (byKind.get(kind) ?? 0) + bytes);
            }
        } catch {
            // Gone meanwhile.
        }
    }
    return total;
}

// The chromium this process started: the first of its descendants named so.
function browserPid() {
    const own = processTree(process.pid).filter((pid) => {
        try {
            return readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('chrom');
        } catch {
            return false;
        }
    });
    return own[0];
}

// Clicks "Download all" as soon as it can be clicked, when every file is converted, and
// notes when things happened.
const OBSERVER = () => {
    window.benchTimes = { longestTask: 0, pickTask: 0 };
    // The page's longest task after the one that brought the pick (Chromium's own, which
    // makes the File objects and fires change): how long a click or a key could wait.
    new PerformanceObserver((list) => {
        const { change } = window.benchTimes;
        for (const task of list.getEntries()) {
            if (change === undefined) {
                continue;
            }
            if (task.startTime <= change) {
                window.benchTimes.pickTask = Math.max(window.benchTimes.pickTask, task.duration);
            } else {
                window.benchTimes.longestTask = Math.max(window.benchTimes.longestTask,
                                                         task.duration);
            }
        }
    }).observe({ type: 'longtask', buffered: false });
    for (const type of ['change', 'drop']) {
        document.addEventListener(type, () => {
            window.benchTimes.change = performance.now();
            window.benchTimes.changeEpoch = performance.timeOrigin + performance.now();
        }, true);
    }
    const watch = () => {
        const button = document.getElementById('download-all');
        new MutationObserver(() => {
            if (!button.disabled && window.benchTimes.change !== undefined &&
                window.benchTimes.finished === undefined) {
                window.benchTimes.finished = performance.now();
                button.click();
            }
        }).observe(button, { attributes: true, attributeFilter: ['disabled'] });
        const status = document.getElementById('status');
        new MutationObserver(() => {
            if (status.textContent.startsWith('Saved ')) {
                window.benchTimes.saved = performance.now();
            }
        }).observe(status, { childList: true, characterData: true, subtree: true });
    };
    document.addEventListener('DOMContentLoaded', watch);
};

async function pageRound(chromiumPath, server, size, how) {
    const browser = await launchChromium(chromiumPath);
    try {
        const context = await browser.newContext({ acceptDownloads: true, serviceWorkers: 'block' });
        await context.addInitScript(OBSERVER);
        const page = await newPageWithDialogs(context);
        await page.goto(pageKind === 'file'
            ? pathToFileURL(join(WEB, 'tracmeld.html')).href : server.url);
        await page.locator('body[data-converter="ready"]').waitFor();
        const workers = Number(await page.locator('body').getAttribute('data-workers'));
        const choose = {
            // Pressed from the keyboard; the dialog answered once it is open.
            button: async () => {
                const answer = await openFolderDialog(page);
                return () => answer(corpus);
            },
            drop: () => dragFolder(page, corpus),
            input: () => () => page.getByLabel('A folder of MIDI files').setInputFiles(corpus),
        };
        const handOver = await choose[how]();
        // How long the page's own thread worked meanwhile: where it is near the whole time,
        // that thread is what the files wait for.
        const cdp = await context.newCDPSession(page);
        await cdp.send('Performance.enable');
        const metric = async (name) => {
            const { metrics } = await cdp.send('Performance.getMetrics');
            return metrics.find((each) => each.name === name).value;
        };
        const busy = () => metric('TaskDuration');
        const busyBefore = await busy();
        // The page's own JavaScript heap and DOM at their largest, beside the processes'
        // memory: what of it the page's objects are.
        const pageMost = { heap: 0, nodes: 0 };
        let watching = true;
        const pageSampler = (async () => {
            while (watching) {
                const { metrics } = await cdp.send('Performance.getMetrics');
                const value = (name) => metrics.find((each) => each.name === name).value;
                pageMost.heap = Math.max(pageMost.heap, value('JSHeapUsedSize'));
                pageMost.nodes = Math.max(pageMost.nodes, value('Nodes'));
                await new Promise((resolveWait) => setTimeout(resolveWait, 250));
            }
        })();
        let pids = processTree(browserPid());
        const baselineKinds = new Map();
        const baseline = pssBytes(pids, baselineKinds);
        let peak = baseline;
        let peakKinds = baselineKinds;
        // Looking for new processes reads all of /proc: done less often than the sampling,
        // which would otherwise keep this process from driving the browser.
        let samples = 0;
        const sampler = setInterval(() => {
            samples += 1;
            if (samples % 10 === 0) {
                pids = processTree(pids[0]);
            }
            const kinds = new Map();
            const now = pssBytes(pids, kinds);
            if (now > peak) {
                peak = now;
                peakKinds = kinds;
            }
        }, 25);
        const started = process.hrtime.bigint();
        const startedEpoch = performance.timeOrigin + performance.now();
        const downloaded = page.waitForEvent('download', { timeout: 600000 });
        await handOver();
        const download = await downloaded;
        const zipPath = await download.path();
        const total = Number(process.hrtime.bigint() - started) / 1e9;
        clearInterval(sampler);
        peak = Math.max(peak, pssBytes(processTree(pids[0])));
        const busyTime = (await busy()) - busyBefore;
        watching = false;
        await pageSampler;
        const times = await page.evaluate(() => window.benchTimes);
        const status = await page.getByRole('status').textContent();
        const zipSize = statSync(zipPath).size;
        await context.close();
        return {
            total, workers, status, zipSize,
            before: (times.changeEpoch - startedEpoch) / 1000,
            convert: (times.finished - times.change) / 1000,
            pack: (times.saved - times.finished) / 1000,
            longestTask: times.longestTask,
            pickTask: times.pickTask,
            busy: busyTime,
            memory: peak - baseline,
            memoryRatio: (peak - baseline) / size,
            // What each kind of process added at the peak.
            kinds: [...peakKinds].map(([kind, bytes]) => [kind, bytes - (baselineKinds.get(kind) ?? 0)]),
            pageHeap: pageMost.heap,
            pageNodes: pageMost.nodes,
        };
    } finally {
        await browser.close();
    }
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

// A melody on channel 0 (running status and both forms of Note Off) and a bass on channel 1,
// as tests/web/smf.mjs makes them, written straight into buffers: a file of tens of
// megabytes as arrays of numbers would take gigabytes here.
function largeSong(megabytes) {
    const notes = Math.round((megabytes * 1024 * 1024) / 19.5);
    const melody = Buffer.alloc(16 + notes * 8 + 4);
    let m = Buffer.from([0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20, 0x00, 0xff, 0x03, 0x05,
                         ...Buffer.from('Piano')]).copy(melody, 0);
    const bass = Buffer.alloc(4 + notes * 12 + 5);
    let b = Buffer.from([0x83, 0x60, 0xc1, 0x21]).copy(bass, 0);
    for (let note = 0; note < notes; note += 1) {
        const key = 0x3c + (note % 12);
        const events = note % 2 === 0 ? [0x10, 0x90, key, 0x64, 0x10, key, 0x00]
                                      : [0x10, 0x90, key, 0x50, 0x10, 0x80, key, 0x40];
        for (const byte of events) {
            melody[m++] = byte;
        }
        const low = 0x24 + (note % 7);
        for (const byte of [0x0c, 0x91, low, 0x70, 0x18, 0x81, low, 0x00, 0x00, 0xb1, 0x07, 0x64]) {
            bass[b++] = byte;
        }
    }
    m += Buffer.from([0x00, 0xff, 0x2f, 0x00]).copy(melody, m);
    b += Buffer.from([0x83, 0x60, 0xff, 0x2f, 0x00]).copy(bass, b);
    const chunk = (tag, body) => {
        const head = Buffer.alloc(8);
        head.write(tag, 0, 'latin1');
        head.writeUInt32BE(body.length, 4);
        return [head, body];
    };
    const header = Buffer.from([0x00, 0x01, 0x00, 0x02, 0x01, 0xe0]);
    return { notes: notes * 2, bytes: Buffer.concat([...chunk('MThd', header),
                                                      ...chunk('MTrk', melody.subarray(0, m)),
                                                      ...chunk('MTrk', bass.subarray(0, b))]) };
}

// The roll of one converted file: the click on its button to its counts and to its picture.
async function rollRound(chromiumPath, server, path) {
    const browser = await launchChromium(chromiumPath);
    try {
        const context = await browser.newContext({ serviceWorkers: 'block' });
        const page = await context.newPage();
        await page.goto(pageKind === 'file'
            ? pathToFileURL(join(WEB, 'tracmeld.html')).href : server.url);
        await page.locator('body[data-converter="ready"]').waitFor();
        await page.getByLabel('MIDI files to convert').setInputFiles(path);
        await page.locator('#results[data-finished="true"] > li[data-state="converted"]')
            .waitFor({ timeout: 600000 });
        await page.evaluate(() => {
            window.rollTimes = { longestTask: 0, asked: Infinity };
            new PerformanceObserver((list) => {
                for (const task of list.getEntries()) {
                    if (task.startTime + task.duration >= window.rollTimes.asked) {
                        window.rollTimes.longestTask = Math.max(window.rollTimes.longestTask,
                                                                task.duration);
                    }
                }
            }).observe({ type: 'longtask', buffered: false });
        });
        const pids = processTree(browserPid());
        const baseline = pssBytes(pids);
        let peak = baseline;
        let samples = 0;
        let tree = pids;
        const sampler = setInterval(() => {
            samples += 1;
            if (samples % 10 === 0) {
                tree = processTree(tree[0]);
            }
            peak = Math.max(peak, pssBytes(tree));
        }, 25);
        const started = process.hrtime.bigint();
        const seconds = () => Number(process.hrtime.bigint() - started) / 1e9;
        await page.evaluate(() => {
            window.rollTimes.asked = performance.now();
        });
        await page.getByRole('button', { name: /^Show piano roll of / }).click();
        await page.locator('#piano-roll .note-counts').waitFor({ timeout: 600000 });
        const counted = seconds();
        await page.locator('#piano-roll canvas[data-drawn="true"]').waitFor({ timeout: 600000 });
        const drawn = seconds();
        clearInterval(sampler);
        const { longestTask } = await page.evaluate(() => window.rollTimes);
        const verdict = await page.locator('#piano-roll .roll-verdict').textContent();
        await context.close();
        return { counted, drawn, longestTask, memory: peak - baseline, verdict };
    } finally {
        await browser.close();
    }
}

async function rollBench() {
    const chromiumPath = requireBrowserAndPage();
    const folder = mkdtempSync(join(tmpdir(), 'tracmeld-roll-'));
    const song = largeSong(Number(rollMegabytes));
    const path = join(folder, 'large.mid');
    writeFileSync(path, song.bytes);
    const server = await startServer();
    const rows = [];
    try {
        console.log(`piano roll of one file: ${(song.bytes.length / 1e6).toFixed(1)} MB, two tracks, ` +
                    `${song.notes.toLocaleString('en')} notes; the page ` +
                    `${pageKind === 'file' ? 'from tracmeld.html (file://)' : 'served'}`);
        console.log('round  counts shown  drawn    longest task  memory');
        for (let round = 1; round <= rounds; round += 1) {
            const row = await rollRound(chromiumPath, server, path);
            rows.push(row);
            console.log(`${String(round).padStart(5)}  ${cell(row.counted, 9)} s  ${cell(row.drawn, 5)} s  ` +
                        `${row.longestTask.toFixed(0).padStart(8)} ms  ` +
                        `${(row.memory / 1e6).toFixed(0).padStart(5)} MB  ${row.verdict}`);
        }
    } finally {
        server.stop();
        rmSync(folder, { recursive: true, force: true });
    }
    const medianOf = (key) => median(rows.map((row) => row[key]));
    console.log(`medians over ${rounds} rounds: counts shown after ${medianOf('counted').toFixed(2)} s, ` +
                `notes drawn after ${medianOf('drawn').toFixed(2)} s; longest task of the page from ` +
                `the click on ${medianOf('longestTask').toFixed(0)} ms (0: none over 50 ms); ` +
                `memory at peak ${(medianOf('memory') / 1e6).toFixed(0)} MB`);
    const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
    console.log(`  load average after:          ${load}`);
}

const cell = (value, width) => value.toFixed(2).padStart(width);
if (rollMegabytes) {
    await rollBench();
    process.exit(0);
}
const chromiumPath = requireBrowserAndPage();
const { total: size, files } = folderBytes(corpus);
const script = recipe();
const server = await startServer();
const rows = new Map(ways.map((each) => [each, []]));
const recipeTimes = [];
const batchTimes = [];
try {
    console.log(`corpus: ${files} files, ${(size / 1e6).toFixed(1)} MB in ${corpus}; ` +
                `the page ${pageKind === 'file' ? 'from tracmeld.html (file://)' : 'served'}`);
    console.log('round  way    pick to zip  before  convert  pack  busy    memory (x folder)');
    // One untimed round of each first: the page cache and the browser's files warmed.
    for (const each of ways) {
        await pageRound(chromiumPath, server, size, each);
    }
    timeRecipe(script);
    for (let round = 1; round <= rounds; round += 1) {
        for (const each of ways) {
            const page = await pageRound(chromiumPath, server, size, each);
            rows.get(each).push(page);
            const memory = `${(page.memory / 1e6).toFixed(0).padStart(4)} MB ` +
                `(${page.memoryRatio.toFixed(2)})`;
            console.log(`${String(round).padStart(5)}  ${each.padEnd(5)}  ` +
                        `${cell(page.total, 9)} s  ${cell(page.before, 4)} s  ` +
                        `${cell(page.convert, 5)} s ${cell(page.pack, 4)} s ${cell(page.busy, 5)} s  ` +
                        `${memory}  ${page.status}`);
            console.log(`       at the peak: ${page.kinds.map(([kind, bytes]) =>
                `${kind} ${(bytes / 1e6).toFixed(0)} MB`).join(', ')}; the page's JavaScript ` +
                `heap at most ${(page.pageHeap / 1e6).toFixed(0)} MB, ` +
                `${page.pageNodes.toLocaleString('en')} DOM nodes`);
        }
        recipeTimes.push(timeRecipe(script));
        batchTimes.push(batch ? timeBatch() : NaN);
        console.log(`${String(round).padStart(5)}  recipe ${cell(recipeTimes.at(-1), 8)} s` +
                    (batch ? `, tracmeld-batch ${batchTimes.at(-1).toFixed(2)} s` : ''));
    }
} finally {
    server.stop();
}
const recipeMedian = median(recipeTimes);
console.log(`medians over ${rounds} rounds, ${rows.get(ways[0])[0].workers} workers in the page, ` +
            `xargs -P ${spawnSync('nproc').stdout.toString().trim()}:`);
console.log(`  README recipe:               ${recipeMedian.toFixed(2)} s`);
if (batch) {
    console.log(`  tracmeld-batch:              ${median(batchTimes).toFixed(2)} s`);
}
for (const each of ways) {
    const list = rows.get(each);
    const medianOf = (key) => median(list.map((row) => row[key]));
    const seconds = (key) => medianOf(key).toFixed(2);
    const ratio = median(list.map((row, at) => row.total / recipeTimes[at])).toFixed(2);
    const name = { button: 'folder button ', drop: 'folder dropped', input: 'folder input  ' };
    console.log(`  page, ${name[each]}, to zip: ` +
                `${seconds('total')} s (${seconds('before')} s before the page hears of it, ` +
                `conversion ${seconds('convert')} s, packing ${seconds('pack')} s; the page's ` +
                `thread busy ${seconds('busy')} s of it), ` +
                `${ratio} times the recipe`);
    console.log(`      longest task ${medianOf('longestTask').toFixed(0)} ms after the folder ` +
                `came (the task that brought it: ${medianOf('pickTask').toFixed(0)} ms); ` +
                `memory at peak ${(medianOf('memory') / 1e6).toFixed(0)} MB, ` +
                `${medianOf('memoryRatio').toFixed(2)} times the folder ` +
                `(${(size / 1e6).toFixed(1)} MB); zip ${(list[0].zipSize / 1e6).toFixed(1)} MB`);
}
const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`  load average after:          ${load}`);
