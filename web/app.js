// SPDX-License-Identifier: MIT
// The page: takes .mid files, hands them to the worker one at a time and shows each
// file's console lines, progress and download link.
'use strict';

(() => {
    const form = document.getElementById('convert-form');
    const fileInput = document.getElementById('files');
    const dropZone = document.getElementById('drop-zone');
    const runningStatusBox = document.getElementById('option-r');
    const noteOffBox = document.getElementById('option-o');
    const againButton = document.getElementById('convert-again');
    const statusLine = document.getElementById('status');
    const resultList = document.getElementById('results');
    const resultTemplate = document.getElementById('result-template');

    // The tool writes its Japanese text as Shift_JIS bytes; the rest of its console is ASCII,
    // which Shift_JIS leaves as it is.
    const consoleDecoder = new TextDecoder('shift_jis');

    let worker = null;
    let workerReady = false;
    let lastFiles = [];
    let queue = [];
    let running = null;
    let nextId = 1;
    // The list's number goes on the list as data-batch, so that whoever watches the page can
    // tell a finished list from the one that follows it.
    let batch = { number: 0, total: 0, converted: 0, failed: 0 };
    let downloadUrls = [];

    function announce(text) {
        statusLine.textContent = text;
    }

    // NAME.mid becomes NAME-format0.mid; a name without a MIDI extension keeps it whole.
    function outputName(inputName) {
        const match = /^(.*)\.(mid|midi|smf)$/i.exec(inputName);
        const stem = match && match[1] !== '' ? match[1] : inputName;
        return `${stem}-format0.mid`;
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
        return parts.join(', ');
    }

    function startWorker() {
        workerReady = false;
        worker = new Worker('worker.js');
        worker.onmessage = (event) => takeWorkerMessage(event.data);
        worker.onerror = (event) => {
            event.preventDefault();
            workerBroke(event.message || 'the converter could not be loaded');
        };
    }

    function workerBroke(message) {
        worker.terminate();
        worker = null;
        if (running) {
            finishEntry(running, { failedBy: `The converter stopped: ${message}` });
            running = null;
        }
        document.body.dataset.converter = 'broken';
        if (queue.length > 0) {
            startWorker();
        } else {
            announce(`The converter stopped: ${message}. Choose the files again to retry.`);
        }
    }

    function takeWorkerMessage(message) {
        if (message.type === 'ready') {
            workerReady = true;
            document.body.dataset.converter = 'ready';
            if (batch.total === 0) {
                announce('Ready: choose MIDI files to convert.');
            }
            pump();
        } else if (message.type === 'progress' && running && message.id === running.id) {
            showProgress(running, message.written);
        } else if (message.type === 'done' && running && message.id === running.id) {
            const entry = running;
            running = null;
            finishEntry(entry, message);
            pump();
        } else if (message.type === 'broken') {
            workerBroke(message.message);
        }
    }

    // The bar's end is the input's size: a merged file comes out at about that size.
    function showProgress(entry, written) {
        entry.progress.value = Math.min(written, entry.progress.max);
        entry.progress.textContent = `${written} bytes written`;
        entry.item.dataset.progress = String(written);
    }

    function makeEntry(file) {
        const item = resultTemplate.content.firstElementChild.cloneNode(true);
        const id = nextId;
        nextId += 1;
        item.querySelector('.file-name').textContent = file.name;
        const progress = item.querySelector('progress');
        progress.max = Math.max(file.size, 1);
        progress.value = 0;
        progress.setAttribute('aria-label', `Progress of ${file.name}`);
        const consoleView = item.querySelector('.console');
        consoleView.setAttribute('aria-label', `Messages for ${file.name}`);
        resultList.append(item);
        return { id, file, item, progress, consoleView };
    }

    function finishEntry(entry, message) {
        const { item, progress, consoleView, file } = entry;
        if (message.written !== null && message.written !== undefined) {
            showProgress(entry, message.written);
        }
        progress.value = progress.max;
        const outcome = item.querySelector('.outcome');
        if (message.console) {
            consoleView.textContent = consoleText(new Uint8Array(message.console));
        }
        if (message.ok) {
            const blob = new Blob([message.output], { type: 'audio/midi' });
            const url = URL.createObjectURL(blob);
            downloadUrls.push(url);
            const link = document.createElement('a');
            link.href = url;
            link.download = outputName(file.name);
            link.className = 'download';
            link.textContent = `Download ${link.download}`;
            outcome.replaceChildren(link);
            item.dataset.state = 'converted';
            batch.converted += 1;
        } else {
            let reason = 'Not converted.';
            if (message.failedBy) {
                reason = message.failedBy;
            } else if (message.outOfMemory) {
                reason = 'Not converted: not enough memory for this file.';
            }
            outcome.textContent = reason;
            item.dataset.state = 'failed';
            batch.failed += 1;
        }
        progress.hidden = true;
        announce(`${file.name}: ${message.ok ? 'converted' : 'failed'}. ${describeBatch()}.`);
    }

    function pump() {
        if (running || !workerReady || queue.length === 0) {
            if (!running && queue.length === 0 && batch.total > 0) {
                document.body.dataset.busy = 'false';
                announce(`Finished: ${describeBatch()}.`);
            }
            return;
        }
        running = queue.shift();
        const entry = running;
        entry.item.dataset.state = 'converting';
        announce(`Converting ${entry.file.name} (${batch.converted + batch.failed + 1} of ` +
                 `${batch.total})…`);
        entry.file.arrayBuffer().then(
            (bytes) => {
                if (running !== entry) {
                    return;
                }
                worker.postMessage({
                    type: 'convert',
                    id: entry.id,
                    bytes,
                    runningStatus: entry.runningStatus,
                    noteOffAsOn: entry.noteOffAsOn,
                }, [bytes]);
            },
            (error) => {
                running = null;
                finishEntry(entry, { failedBy: `The file could not be read: ${error.message}` });
                pump();
            });
    }

    function convertFiles(files) {
        if (files.length === 0) {
            return;
        }
        lastFiles = files;
        againButton.disabled = false;
        // The links go first: no link in the page ever points at a revoked address.
        resultList.replaceChildren();
        for (const url of downloadUrls) {
            URL.revokeObjectURL(url);
        }
        downloadUrls = [];
        if (running) {
            // A file still in the worker finishes there; its result is no longer wanted.
            worker.terminate();
            running = null;
            startWorker();
        }
        batch = { number: batch.number + 1, total: files.length, converted: 0, failed: 0 };
        resultList.dataset.batch = String(batch.number);
        document.body.dataset.busy = 'true';
        queue = files.map((file) => {
            const entry = makeEntry(file);
            entry.runningStatus = runningStatusBox.checked;
            entry.noteOffAsOn = noteOffBox.checked;
            return entry;
        });
        pump();
    }

    fileInput.addEventListener('change', () => {
        convertFiles(Array.from(fileInput.files));
    });

    againButton.addEventListener('click', () => convertFiles(lastFiles));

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
        convertFiles(Array.from(event.dataTransfer.files));
    });
    // A file dropped beside the zone must not make the browser leave the page.
    window.addEventListener('dragover', (event) => event.preventDefault());
    window.addEventListener('drop', (event) => event.preventDefault());

    startWorker();
})();
