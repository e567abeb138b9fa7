// SPDX-License-Identifier: MIT
// The page: takes .mid files or whole folders, hands them to several workers at once and
// shows each file's console lines, progress and download link, one progress bar for the
// batch, the files that failed with their reasons, a zip of every converted file and, for
// any converted file, its piano roll.
'use strict';

(() => {
    const {
        ConverterPool, ZipWriter, filesFromDrop, filesFromPick, giveZipPaths, handlesFromDrop,
        showPianoRoll,
    } = self.TracmeldPage;

    const form = document.getElementById('convert-form');
    const fileInput = document.getElementById('files');
    const folderInput = document.getElementById('folder');
    const dropZone = document.getElementById('drop-zone');
    const runningStatusBox = document.getElementById('option-r');
    const noteOffBox = document.getElementById('option-o');
    const againButton = document.getElementById('convert-again');
    const statusLine = document.getElementById('status');
    const batchView = document.getElementById('batch');
    const batchProgress = document.getElementById('batch-progress');
    const batchCount = document.getElementById('batch-count');
    const zipButton = document.getElementById('download-all');
    const stopButton = document.getElementById('stop');
    const moreView = document.getElementById('more-results');
    const moreText = document.getElementById('more-results-text');
    const moreButton = document.getElementById('show-more');
    const failureView = document.getElementById('failures');
    const failureList = document.getElementById('failure-list');
    const resultList = document.getElementById('results');
    const resultTemplate = document.getElementById('result-template');

    // The tool writes its Japanese text as Shift_JIS bytes; the rest of its console is ASCII,
    // which Shift_JIS leaves as it is.
    const consoleDecoder = new TextDecoder('shift_jis');
    // A batch of many files shows its progress this often, not per file: the bar, its count
    // and the status line together, which a screen reader announces.
    const PROGRESS_INTERVAL_MS = 1000;

    let pool = null;
    let converterReady = false;
    let lastPick = null;
    let batch = null;
    let batchNumber = 0;
    let objectUrls = [];
    let openRoll = null;

    function announce(text) {
        statusLine.textContent = text;
    }

    // NAME.mid becomes NAME-format0.mid (and NAME.kar NAME-format0.kar); a name without a
    // MIDI extension keeps it whole.
    function outputName(inputName) {
        const match = /^(.*)\.(mid|midi|smf|kar)$/i.exec(inputName);
        const stem = match && match[1] !== '' ? match[1] : inputName;
        const extension = match && match[2].toLowerCase() === 'kar' ? 'kar' : 'mid';
        return `${stem}-format0.${extension}`;
    }

    function size(bytes) {
        if (bytes < 1e6) {
            return `${Math.max(1, Math.round(bytes / 1e3))} kB`;
        }
        return `${(bytes / 1e6).toLocaleString('en', { maximumFractionDigits: 1 })} MB`;
    }

    // Shows the console as a terminal would: a carriage return sends the cursor back to the
    // start of the line, so each progress line overwrites the one before.
    function consoleText(bytes) {
        const text = consoleDecoder.decode(bytes);
        const lines = [];
        let line = [];
        let column = 0;
        for (const character of text) {
            if (character === '\n') {
                lines.push(line.join(''));
                line = [];
                column = 0;
            } else if (character === '\r') {
                column = 0;
            } else {
                line[column] = character;
                column += 1;
            }
        }
        lines.push(line.join(''));
        while (lines.length > 0 && lines[lines.length - 1] === '') {
            lines.pop();
        }
        return lines.join('\n');
    }

    function describeBatch() {
        const parts = [`${batch.converted} of ${batch.total} converted`];
        if (batch.failed > 0) {
            parts.push(`${batch.failed} failed`);
        }
        const described = parts.join(', ');
        return batch.stopped ? `${described}; the other ${batch.stopped} were not converted`
                             : described;
    }

    function makeWorker() {
        // The single-file page carries its worker as text; served, the worker is a file.
        const source = self.TracmeldPage.workerSource;
        if (typeof source === 'string') {
            const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
            const worker = new Worker(url);
            URL.revokeObjectURL(url);
            return worker;
        }
        return new Worker('worker.js');
    }

    function makeRollWorker() {
        const source = self.TracmeldPage.rollWorkerSource;
        if (typeof source === 'string') {
            const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
            const worker = new Worker(url);
            URL.revokeObjectURL(url);
            return worker;
        }
        return new Worker('rollworker.js');
    }

    function startPool() {
        pool = new ConverterPool({
            makeWorker,
            onReady: () => {
                if (converterReady) {
                    return;
                }
                converterReady = true;
                document.body.dataset.converter = 'ready';
                if (!batch) {
                    announce('Ready: choose MIDI files or a folder to convert.');
                }
            },
            onBroken: (message) => {
                if (pool.size === 0) {
                    document.body.dataset.converter = 'broken';
                    announce(`The converter stopped: ${message}. Reload the page to retry.`);
                }
            },
        });
        document.body.dataset.workers = String(pool.size);
    }

    // The bar's end is the input's size: a merged file comes out at about that size.
    function showInputSize(entry, size) {
        entry.size = size;
        if (entry.progress) {
            entry.progress.max = Math.max(size, 1);
        }
    }

    function showProgress(entry, written) {
        fillEntry(entry);
        entry.progress.max = Math.max(entry.size ?? 1, 1);
        entry.progress.value = Math.min(written, entry.progress.max);
        entry.progress.textContent = `${written} bytes written`;
        entry.item.dataset.progress = String(written);
    }

    // The list shows this many files at first, and this many more each time it is asked:
    // an entry for every file of a folder of thousands would hold the page's memory and its
    // thread, and the zip has them all.
    const SHOWN_AT_ONCE = 100;

    function makeEntry({ file, path, zipPath }) {
        return { file, path, zipPath, item: null, progress: null, consoleView: null, result: null,
                 converted: false, outputBytes: null, inZip: null };
    }

    // A shown file's place in the list is kept from the start, and filled in once the file is
    // being converted.
    function placeEntry(entry) {
        const item = document.createElement('li');
        item.className = 'result';
        item.dataset.state = 'waiting';
        item.hidden = true;
        entry.item = item;
        return item;
    }

    // The list shown up to `limit` files; those already done are built.
    function showUpTo(limit) {
        const { entries } = batch;
        const until = Math.min(limit, entries.length);
        const items = document.createDocumentFragment();
        for (let at = batch.shown; at < until; at += 1) {
            items.append(placeEntry(entries[at]));
            if (entries[at].result && !entries[at].result.stopped) {
                toBuild.push(entries[at]);
            }
        }
        resultList.append(items);
        batch.shown = until;
        moreView.hidden = until === entries.length;
        moreText.textContent = `Showing ${until.toLocaleString('en')} of ` +
            `${entries.length.toLocaleString('en')} files; the zip holds every converted file.`;
        if (toBuild.length > 0) {
            resultList.dataset.finished = 'false';
            scheduleBuild();
        }
    }

    function fillEntry(entry) {
        if (entry.progress) {
            return;
        }
        const { item, path } = entry;
        item.append(...resultTemplate.content.firstElementChild.cloneNode(true).childNodes);
        item.querySelector('.file-name').textContent = path;
        // Its end is set when the file has been read: asking a picked file for its size
        // costs a round trip to the browser, too slow for a folder of thousands.
        entry.progress = item.querySelector('progress');
        entry.progress.value = 0;
        entry.progress.setAttribute('aria-label', `Progress of ${path}`);
        entry.consoleView = item.querySelector('.console');
        entry.consoleView.setAttribute('aria-label', `Messages for ${path}`);
    }

    // Entries of converted files are filled in and shown while the page has nothing else to
    // do: with thousands of small files, building and laying out each one as it comes would
    // keep the page's thread from handing files to the workers. Each slice builds entries
    // for at most this long; while files are still converting, slices come no more often
    // than BUILD_INTERVAL_MS, since every slice makes the browser lay out and paint the page
    // again, and most of the list is built once the batch is done.
    const BUILD_SLICE_MS = 12;
    const BUILD_INTERVAL_MS = 400;
    let toBuild = [];
    let buildScheduled = false;
    let buildTimer = null;

    function whenIdle(callback) {
        if (self.requestIdleCallback) {
            requestIdleCallback(callback, { timeout: 1000 });
        } else {
            setTimeout(callback, 50);
        }
    }

    function converting() {
        return batch !== null && !batch.stopped && batch.converted + batch.failed < batch.total;
    }

    function scheduleBuild() {
        if (buildScheduled) {
            return;
        }
        buildScheduled = true;
        if (converting()) {
            buildTimer = setTimeout(() => {
                buildTimer = null;
                whenIdle(buildSome);
            }, BUILD_INTERVAL_MS);
        } else {
            whenIdle(buildSome);
        }
    }

    // The batch is done: the rest of the list is built as soon as the page is idle.
    function hurryBuild() {
        if (buildTimer !== null) {
            clearTimeout(buildTimer);
            buildTimer = null;
            whenIdle(buildSome);
        }
    }

    function buildSome() {
        buildScheduled = false;
        const until = performance.now() + BUILD_SLICE_MS;
        while (toBuild.length > 0 && performance.now() < until) {
            buildEntry(toBuild.shift());
        }
        if (toBuild.length > 0) {
            scheduleBuild();
        } else if (batch && !converting()) {
            resultList.dataset.finished = 'true';
        }
    }

    // What a file's conversion came to, in a musician's words; the tool's own wording of a
    // failure follows it.
    const PLAIN_FAILURES = {
        NO_HEADER: 'Not a MIDI file.',
        EMPTY_INPUT: 'Not a MIDI file: the file is empty.',
        FORMAT: 'A MIDI file of format 2 (separate patterns), which is not converted.',
        TOO_MANY_TRACKS: 'Too many tracks: 64 or more.',
        NO_TRACKS: 'A MIDI file with no tracks: nothing to convert.',
        TRACK_MISSING: 'A damaged MIDI file: a track is missing.',
        TRACK_PAST_END: 'A damaged MIDI file: it is cut short.',
        NO_STATUS: 'A damaged MIDI file: an event is missing its start.',
        VALUE_TOO_LARGE: 'A damaged MIDI file: a time or length is out of range.',
        OUTPUT_TOO_LARGE: 'Not converted: the result would be far larger than the file.',
        OUT_OF_MEMORY: 'Not enough memory for this file.',
        INPUT_TOO_LARGE: 'Too large a file for this page.',
    };

    function plainFailure(path, message) {
        if (/\.zip$/i.test(path) && message.code === 'NO_HEADER') {
            return 'A zip archive, not a MIDI file: unpack it first (double-click it, or ' +
                'right-click it and choose Extract All), then choose or drop the folder it gives.';
        }
        if (message.failedBy?.startsWith('The converter stopped')) {
            return 'The converter stopped on this file.';
        }
        return PLAIN_FAILURES[message.code] ??
            (message.failedBy || message.unreadable ? 'The file could not be read.' : 'Not converted.');
    }

    function plainSuccess(message) {
        return message.outcome === 'copied' ? 'Already one track: copied as it is.'
                                            : `Converted: ${message.trackCount} tracks merged into one.`;
    }

    function reasonOf(message) {
        if (message.failedBy) {
            return message.failedBy;
        }
        if (message.outOfMemory) {
            return 'Not converted: not enough memory for this file.';
        }
        if (message.reason) {
            return `${message.refused ? 'Refused' : 'Failed'}: ${message.reason}`;
        }
        return 'Not converted.';
    }

    // The failures are listed in the order of the files, whatever order they finish in;
    // files that could not be listed or opened (order -1) come first.
    function listFailure(path, plain, reason, order = -1) {
        const line = document.createElement('li');
        line.dataset.order = String(order);
        const name = document.createElement('span');
        name.className = 'failure-path';
        name.textContent = path;
        const words = document.createElement('span');
        words.className = 'failure-plain';
        words.textContent = plain;
        const why = document.createElement('span');
        why.className = 'failure-reason';
        why.textContent = reason;
        line.append(name, ': ', words, ' (', why, ')');
        // Most come in order: the search is for those that do not.
        const last = failureList.lastElementChild;
        const after = !last || Number(last.dataset.order) <= order ? null
            : Array.from(failureList.children).find((other) => Number(other.dataset.order) > order);
        failureList.insertBefore(line, after ?? null);
        failureView.hidden = false;
    }

    // The file behind the link is made when the link is first followed: a Blob URL for every
    // file of a large folder would cost the page more time than converting them.
    // The link's file is made when its entry is built, a little at a time while the page is
    // idle, so that it can also be saved with the browser's "Save link as".
    function downloadLink(entry) {
        const link = document.createElement('a');
        const url = URL.createObjectURL(outputOf(entry));
        objectUrls.push(url);
        link.href = url;
        link.download = outputName(entry.file.name);
        link.className = 'download';
        link.textContent = `Download ${link.download}`;
        link.addEventListener('click', () => {
            // The one file of a batch saved is all there is to save.
            if (batch.converted === 1) {
                batch.saved = true;
            }
        });
        return link;
    }

    // Once a batch is done, what it made is brought into view: the one file's link, or the
    // zip button; unless the user has gone on to something else on the page.
    function showWhatIsReady() {
        const focus = document.activeElement;
        if (focus && focus !== document.body && !form.contains(focus) && focus !== stopButton) {
            return;
        }
        if (batch.total === 1 && batch.converted === 1) {
            buildSome();
            batch.entries[0].item.querySelector('a.download')?.focus();
        } else if (!zipButton.disabled) {
            zipButton.focus();
        }
    }

    function rollButton(entry) {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'show-roll';
        button.textContent = 'Show piano roll';
        // The name starts with the visible text, so a user who says what they see reaches it.
        button.setAttribute('aria-label', `Show piano roll of ${entry.path}`);
        button.setAttribute('aria-expanded', 'false');
        button.addEventListener('click', () => toggleRoll(entry, button));
        return button;
    }

    // The outputs go into the zip in the order of the list, each as soon as the files before
    // it are done; from then on the zip holds their bytes, not the page.
    function zipInOrder() {
        const { entries } = batch;
        while (batch.nextToZip < entries.length && entries[batch.nextToZip].result) {
            const entry = entries[batch.nextToZip];
            if (entry.outputBytes && !batch.zipFailure) {
                try {
                    entry.inZip = batch.zip.add(entry.zipPath, entry.outputBytes, entry.result.crc);
                    entry.outputBytes = null;
                } catch (error) {
                    batch.zipFailure = error;
                }
            }
            batch.nextToZip += 1;
        }
    }

    function outputOf(entry) {
        return entry.inZip ? batch.zip.slice(entry.inZip)
                           : new Blob([entry.outputBytes], { type: 'audio/midi' });
    }

    // What a file's conversion came to, counted at once; its entry is built later.
    function recordResult(entry, message) {
        entry.result = message;
        if (message.ok) {
            entry.converted = true;
            entry.outputBytes = new Uint8Array(message.output);
            message.output = null;
            batch.converted += 1;
        } else {
            entry.reason = reasonOf(message);
            entry.plain = plainFailure(entry.path, message);
            batch.failed += 1;
            listFailure(entry.path, entry.plain, entry.reason, entry.order);
        }
        zipInOrder();
        if (entry.item) {
            toBuild.push(entry);
            scheduleBuild();
        }
    }

    function buildEntry(entry) {
        const message = entry.result;
        fillEntry(entry);
        entry.item.hidden = false;
        const { item, progress, consoleView } = entry;
        if (message.written !== null && message.written !== undefined) {
            showProgress(entry, message.written);
        }
        progress.value = progress.max;
        progress.hidden = true;
        if (message.console) {
            consoleView.textContent = consoleText(new Uint8Array(message.console));
        }
        const outcome = item.querySelector('.outcome');
        const verdict = item.querySelector('.verdict');
        if (message.ok) {
            verdict.textContent = plainSuccess(message);
            outcome.append(' ', downloadLink(entry), ' ', rollButton(entry));
            if (entry.zipPath !== entry.path) {
                outcome.append(` In the zip as ${entry.zipPath}, since another file has its name.`);
            }
            item.dataset.state = 'converted';
        } else {
            verdict.textContent = entry.plain;
            outcome.append(` ${entry.reason}`);
            item.dataset.state = 'failed';
        }
    }

    function showCount() {
        const done = batch.converted + batch.failed;
        batchProgress.max = Math.max(batch.total, 1);
        batchProgress.value = done;
        batchCount.textContent = `${done} of ${batch.total}`;
        batchProgress.setAttribute('aria-valuetext', `${done} of ${batch.total} files`);
    }

    // Once every file is converted the zip can be made, while the list may still be filling
    // in; data-finished on the list says that it is complete.
    function showBatchProgress(final) {
        const now = performance.now();
        const due = batch.total === 1 || now - batch.lastShown >= PROGRESS_INTERVAL_MS;
        if (final || due) {
            batch.lastShown = now;
            showCount();
        }
        const done = batch.converted + batch.failed;
        if (final) {
            stopButton.hidden = true;
            if (!batch.zipFailure) {
                try {
                    batch.zipBlob = batch.zip.finish();
                } catch (error) {
                    batch.zipFailure = error;
                }
            }
            document.body.dataset.busy = 'false';
            zipButton.disabled = batch.converted === 0;
            hurryBuild();
            if (toBuild.length === 0) {
                resultList.dataset.finished = 'true';
            }
            announce(`${batch.stopped ? 'Stopped' : 'Finished'}: ${describeBatch()}.`);
            showWhatIsReady();
        } else if (due) {
            announce(`Converting: ${done} of ${batch.total} files done.`);
        }
    }

    function closeRoll() {
        if (openRoll) {
            openRoll.close?.();
            openRoll.container.remove();
            openRoll.button.setAttribute('aria-expanded', 'false');
            openRoll.button.textContent = 'Show piano roll';
            openRoll.button.setAttribute('aria-label', `Show piano roll of ${openRoll.entry.path}`);
            openRoll = null;
        }
    }

    async function toggleRoll(entry, button) {
        const wasOpen = openRoll && openRoll.entry === entry;
        closeRoll();
        if (wasOpen) {
            return;
        }
        const container = document.createElement('section');
        container.className = 'piano-roll';
        container.id = 'piano-roll';
        // Right after its button, before the console, in the keyboard's order too.
        entry.item.querySelector('.outcome').after(container);
        openRoll = { entry, button, container };
        button.setAttribute('aria-expanded', 'true');
        button.setAttribute('aria-controls', container.id);
        button.textContent = 'Hide piano roll';
        button.setAttribute('aria-label', `Hide piano roll of ${entry.path}`);
        let shown;
        try {
            // A dropped folder's file is opened again.
            const input = typeof entry.file.getFile === 'function' ? await entry.file.getFile()
                                                                   : entry.file;
            shown = await showPianoRoll(container, entry.path, input, outputOf(entry),
                                        makeRollWorker, (close) => {
                                            openRoll.close = close;
                                        });
        } catch (error) {
            if (openRoll?.container === container) {
                container.textContent = `The file could not be read again: ${error.message}`;
            }
            return;
        }
        // Closed, or another roll opened, meanwhile.
        if (openRoll?.container !== container) {
            shown?.close();
            return;
        }
        if (shown === null) {
            container.textContent = 'This file has no tracks to show.';
            return;
        }
        announce(shown.text);
    }

    // Files whose name another file of the pick has already: their names in the zip.
    function showRenamed(renamed) {
        const view = document.getElementById('renamed');
        view.hidden = renamed.length === 0;
        const list = document.getElementById('renamed-list');
        list.replaceChildren(...renamed.map(({ path, zipPath }) => {
            const line = document.createElement('li');
            line.textContent = `${path}: in the zip as ${zipPath}`;
            return line;
        }));
    }

    function startBatch(pick) {
        if (pick.folderRefused) {
            announce('This page, opened from a file, cannot read a dropped folder: choose the ' +
                     'folder with "A folder of MIDI files" instead.');
            return;
        }
        if (pick.files.length === 0 && pick.unread.length === 0) {
            announce(pick.leftOut > 0
                ? `No MIDI files there: ${pick.leftOut} other files were left out.`
                : 'No files were chosen.');
            return;
        }
        lastPick = pick;
        againButton.disabled = false;
        if (batch) {
            // Files of the batch before that are still converting are no longer wanted.
            pool.cancel();
        }
        closeRoll();
        // The links go first: no link in the page ever points at a revoked address.
        resultList.replaceChildren();
        toBuild = [];
        for (const url of objectUrls) {
            URL.revokeObjectURL(url);
        }
        objectUrls = [];
        batchNumber += 1;
        const number = batchNumber;
        const runningStatus = runningStatusBox.checked;
        const noteOffAsOn = noteOffBox.checked;
        batch = {
            number, root: pick.root, total: pick.files.length + pick.unread.length,
            converted: 0, failed: 0, stopped: 0, saved: false, shown: 0, lastShown: -Infinity, entries: [],
            zip: new ZipWriter(Date.now()), nextToZip: 0, zipBlob: null, zipFailure: null,
        };
        resultList.dataset.batch = String(number);
        // Who reads the files: the workers (a dropped folder's) or the page (picked Files).
        const handles = pick.files.filter(({ file }) => typeof file.getFile === 'function').length;
        resultList.dataset.reader = handles === 0 ? 'page'
            : handles === pick.files.length ? 'workers' : 'both';
        resultList.dataset.finished = 'false';
        failureList.replaceChildren();
        failureView.hidden = true;
        batchView.hidden = false;
        zipButton.disabled = true;
        stopButton.hidden = false;
        document.getElementById('left-out').textContent = pick.leftOut > 0
            ? `${pick.leftOut} files that are not MIDI files were left out.` : '';
        showRenamed(giveZipPaths(pick.files));
        document.body.dataset.busy = 'true';
        batch.entries = pick.files.map((chosen, order) => {
            const entry = makeEntry(chosen);
            entry.order = order;
            return entry;
        });
        showUpTo(SHOWN_AT_ONCE);
        for (const { path, reason } of pick.unread) {
            batch.failed += 1;
            listFailure(path, 'The file could not be read.', `Failed: ${reason}`);
        }
        showBatchProgress(batch.total === batch.failed);
        if (batch.total === batch.failed) {
            return;
        }
        for (const entry of batch.entries) {
            pool.convert({
                file: entry.file,
                runningStatus,
                noteOffAsOn,
                // An entry still hidden is left as it is: touching thousands of them costs the
                // page's thread a style pass for nothing.
                onRead: (size) => {
                    showInputSize(entry, size);
                    if (entry.item && !entry.item.hidden) {
                        entry.item.dataset.state = 'converting';
                    }
                },
                // A shown file that takes a while is shown at once, with its progress bar.
                onProgress: (message) => {
                    if (entry.item) {
                        showProgress(entry, message.written);
                        entry.item.hidden = false;
                        entry.item.dataset.state = 'converting';
                    }
                },
            }).then((message) => {
                if (message.cancelled || !batch || batch.number !== number) {
                    return;
                }
                recordResult(entry, message);
                showBatchProgress(batch.converted + batch.failed === batch.total);
            });
        }
    }

    // The files not yet converted are dropped; those done are kept, and go into the zip.
    function stopBatch() {
        if (!converting()) {
            return;
        }
        pool.cancel();
        batch.stopped = batch.total - batch.converted - batch.failed;
        for (const entry of batch.entries) {
            entry.result = entry.result ?? { stopped: true };
        }
        zipInOrder();
        showBatchProgress(true);
    }

    // A reload, Back or closing the tab would throw away the files being converted, or the
    // zip not yet saved: the browser asks first.
    function unsaved() {
        return converting() || (batch !== null && batch.converted > 0 && !batch.saved);
    }

    // The zip was written while the files converted: saving it takes no more than a link.
    function downloadAll() {
        if (!batch || batch.converted === 0) {
            return;
        }
        if (batch.zipFailure || !batch.zipBlob) {
            announce(`The zip could not be made: ${batch.zipFailure?.message ?? 'not every file is done'}`);
            return;
        }
        const name = `${batch.root ?? 'tracmeld'}-format0.zip`;
        const url = URL.createObjectURL(batch.zipBlob);
        objectUrls.push(url);
        const link = document.createElement('a');
        link.href = url;
        link.download = name;
        link.hidden = true;
        document.body.append(link);
        link.click();
        link.remove();
        batch.saved = true;
        const files = batch.converted === 1 ? '1 file' : `${batch.converted} files`;
        announce(`Saved ${name}: ${files}, ${size(batch.zipBlob.size)}.`);
    }

    // The browser gives the page nothing for a folder that is empty or is itself a link,
    // and leaves out every link inside a folder.
    const EMPTY_FOLDER = 'No files came with that folder. If it is a link (a symbolic link) ' +
        'to a folder, choose the folder it links to, or drop the link here.';

    fileInput.addEventListener('change', () => {
        startBatch(filesFromPick(fileInput.files));
        fileInput.value = '';
    });

    folderInput.addEventListener('change', () => {
        if (folderInput.files.length === 0) {
            announce(EMPTY_FOLDER);
            return;
        }
        startBatch(filesFromPick(folderInput.files));
        folderInput.value = '';
    });

    againButton.addEventListener('click', () => {
        if (lastPick) {
            startBatch(lastPick);
        }
    });

    zipButton.addEventListener('click', downloadAll);
    stopButton.addEventListener('click', stopBatch);
    moreButton.addEventListener('click', () => showUpTo(batch.shown + SHOWN_AT_ONCE));
    window.addEventListener('beforeunload', (event) => {
        if (unsaved()) {
            event.preventDefault();
            event.returnValue = '';
        }
    });

    form.addEventListener('submit', (event) => event.preventDefault());

    for (const name of ['dragenter', 'dragover']) {
        dropZone.addEventListener(name, (event) => {
            event.preventDefault();
            dropZone.classList.add('dragging');
        });
    }
    for (const name of ['dragleave', 'drop']) {
        dropZone.addEventListener(name, () => dropZone.classList.remove('dragging'));
    }
    dropZone.addEventListener('drop', (event) => {
        event.preventDefault();
        announce('Reading the dropped files…');
        // Both are asked for while the event lasts.
        const walk = filesFromDrop(event.dataTransfer, handlesFromDrop(event.dataTransfer));
        walk().then(startBatch, (error) => {
            announce(`The dropped files could not be read: ${error.message}`);
        });
    });
    // A file dropped beside the zone must not make the browser leave the page.
    window.addEventListener('dragover', (event) => event.preventDefault());
    window.addEventListener('drop', (event) => event.preventDefault());

    // Served, the page keeps itself for offline use; a file:// page cannot.
    if ('serviceWorker' in navigator && /^https?:$/.test(location.protocol)) {
        navigator.serviceWorker.register('sw.js').catch(() => {});
    }

    startPool();
})();
