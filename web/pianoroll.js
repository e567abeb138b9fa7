// SPDX-License-Identifier: MIT
// The piano roll of one conversion: the input's tracks one above the other, one colour per
// track, and below them the output's single track with its notes coloured by channel, on
// one time axis. The note counts per track and per channel, with both totals, stand in a
// table beside it, which is also what a screen reader reads instead of the picture.
//
// The notes are read and drawn by a worker of their own (rollworker.js): a large file has
// millions of notes, which would hold the page's thread for seconds. The page shows the
// counts as soon as the worker has read them, a bar while the notes are drawn, and then the
// picture, copied into the page's canvas in one step.
'use strict';

(() => {
    const namespace = (self.TracmeldPage = self.TracmeldPage || {});

    const TRACK_COLOURS = ['#4e79a7', '#f28e2b', '#e15759', '#76b7b2', '#59a14f', '#edc948',
                           '#b07aa1', '#ff9da7', '#9c755f', '#79706e', '#86bcb6', '#d37295'];
    // Deeper colours than the tracks', so that a channel below is never taken for a track;
    // in the dark scheme lighter ones of the same hues. Each stands out from its lane by at
    // least 3:1.
    const LIGHT_CHANNEL_COLOURS = ['#1b4f9c', '#b8336a', '#2e7d32', '#b36f02', '#6a3d9a', '#00838f',
                                   '#8b4513', '#d4145a', '#4d7c0f', '#0f766e', '#9a3412', '#7c3aed',
                                   '#0369a1', '#be123c', '#15803d', '#a16207'];
    const DARK_CHANNEL_COLOURS = ['#5e93e3', '#d7709a', '#3da642', '#d18202', '#a783ce', '#00a4b3',
                                  '#e17223', '#f05e93', '#66a514', '#15a398', '#e96c43', '#a87bf3',
                                  '#049aec', '#f06083', '#1ba750', '#d28009'];
    let CHANNEL_COLOURS = LIGHT_CHANNEL_COLOURS;

    function pickChannelColours() {
        const dark = self.matchMedia?.('(prefers-color-scheme: dark)').matches;
        CHANNEL_COLOURS = dark ? DARK_CHANNEL_COLOURS : LIGHT_CHANNEL_COLOURS;
    }
    const ZOOMS = [1, 2, 4, 8, 16, 32];
    // Chromium and Firefox refuse canvases much wider than this.
    const LARGEST_CANVAS = 16384;

    let nextRollId = 1;

    function plural(count, one, many) {
        return `${count.toLocaleString('en')} ${count === 1 ? one : many}`;
    }

    function trackLabel(track, index) {
        return track.name ? `Track ${index + 1}: ${track.name}` : `Track ${index + 1}`;
    }

    function themeColour(element, name, fallback) {
        const value = getComputedStyle(element).getPropertyValue(name).trim();
        return value || fallback;
    }

    // One roll's worker: read() resolves to the counts and lanes, or null for a file with no
    // header to read; draw() asks for the picture, and a newer draw replaces an older one.
    class RollWorker {
        constructor(worker) {
            this.worker = worker;
            this.generation = 0;
            this.reading = null;
            this.drawing = null;
            worker.onmessage = (event) => this.take(event.data);
            worker.onerror = (event) => {
                event.preventDefault();
                this.fail(new Error(event.message || 'the piano roll could not be drawn'));
            };
        }

        read(input, output) {
            return new Promise((resolve, reject) => {
                this.reading = { resolve, reject };
                this.worker.postMessage({ type: 'read', input, output });
            });
        }

        draw(request, onProgress) {
            this.generation += 1;
            const { generation } = this;
            return new Promise((resolve, reject) => {
                this.drawing = { generation, resolve, reject, onProgress };
                this.worker.postMessage({ type: 'draw', generation, ...request });
            });
        }

        take(message) {
            if (message.type === 'read' && this.reading) {
                const { resolve, reject } = this.reading;
                this.reading = null;
                if (message.error) {
                    reject(new Error(message.error));
                } else {
                    resolve(message.summary);
                }
                return;
            }
            const drawing = this.drawing;
            if (!drawing || message.generation !== drawing.generation) {
                return;
            }
            if (message.type === 'drawing') {
                drawing.onProgress(message.drawn, message.total);
            } else if (message.type === 'drawn') {
                this.drawing = null;
                if (message.error) {
                    drawing.reject(new Error(message.error));
                } else {
                    drawing.resolve(message.bitmap);
                }
            }
        }

        fail(error) {
            this.reading?.reject(error);
            this.drawing?.reject(error);
            this.reading = null;
            this.drawing = null;
        }

        close() {
            this.worker.terminate();
            this.fail(new Error('the piano roll was closed'));
        }
    }

    function cell(row, tag, text, attributes = {}) {
        const element = document.createElement(tag);
        element.textContent = text;
        for (const [name, value] of Object.entries(attributes)) {
            element.setAttribute(name, value);
        }
        row.append(element);
        return element;
    }

    function swatch(colour) {
        const element = document.createElement('span');
        element.className = 'swatch';
        element.style.background = colour;
        element.setAttribute('aria-hidden', 'true');
        return element;
    }

    // The counts: every input track and the input's total, every channel of the output that
    // has notes and the output's total.
    function countsTable(id, name, input, output) {
        const table = document.createElement('table');
        table.className = 'note-counts';
        table.id = id;
        const caption = document.createElement('caption');
        caption.textContent = `Notes of ${name}, before and after the merge`;
        table.append(caption);
        const head = table.createTHead().insertRow();
        cell(head, 'th', 'Part', { scope: 'col' });
        cell(head, 'th', 'Notes', { scope: 'col' });
        const body = table.createTBody();
        const row = (label, count, colour, kind) => {
            const line = body.insertRow();
            line.dataset.part = kind;
            const header = cell(line, 'th', '', { scope: 'row' });
            if (colour) {
                header.append(swatch(colour));
            }
            header.append(label);
            cell(line, 'td', count.toLocaleString('en'));
            return line;
        };
        input.tracks.forEach((track, index) => {
            row(`Input ${trackLabel(track, index).replace(/^Track/, 'track')}`,
                track.noteCount, TRACK_COLOURS[index % TRACK_COLOURS.length], 'input-track');
        });
        row('Input, all tracks', input.noteCount, null, 'input-total').className = 'total';
        const channels = new Array(16).fill(0);
        for (const track of output.tracks) {
            track.channels.forEach((count, channel) => {
                channels[channel] += count;
            });
        }
        channels.forEach((count, channel) => {
            if (count > 0) {
                row(`Output channel ${channel + 1}`, count, CHANNEL_COLOURS[channel], 'output-channel');
            }
        });
        row('Output, merged track', output.noteCount, null, 'output-total').className = 'total';
        return table;
    }

    function rollSummary(name, input, output) {
        const tracks = plural(input.tracks.length, 'track', 'tracks');
        const inNotes = plural(input.noteCount, 'note', 'notes');
        const outNotes = plural(output.noteCount, 'note', 'notes');
        const verdict = input.noteCount === output.noteCount
            ? 'every note is in the output'
            : `${plural(Math.abs(input.noteCount - output.noteCount), 'note', 'notes')} ` +
              (output.noteCount < input.noteCount ? 'fewer in the output' : 'more in the output');
        return `Piano roll of ${name}: input ${tracks}, ${inNotes}; ` +
               `output ${plural(output.tracks.length, 'track', 'tracks')}, ${outNotes}; ${verdict}.`;
    }

    // Fills container with the piano roll of one conversion (input: a File, Blob or file
    // handle; output: a Blob) drawn by a worker from makeWorker(). Resolves to null when
    // either file has no header to read, or else to the counts, the sentence that sums them
    // up and close(), which lets the worker go; rejects when a file cannot be read.
    // onWorker(close) is told at once how to let the worker go, for a roll closed while its
    // notes are still being read.
    async function showPianoRoll(container, name, input, output, makeWorker, onWorker = () => {}) {
        pickChannelColours();
        const roller = new RollWorker(makeWorker());
        onWorker(() => roller.close());
        const reading = document.createElement('p');
        reading.className = 'roll-reading';
        reading.textContent = `Reading the notes of ${name}…`;
        container.replaceChildren(reading);
        let summary;
        try {
            summary = await roller.read(input, output);
        } catch (error) {
            roller.close();
            throw error;
        }
        if (summary === null) {
            roller.close();
            return null;
        }
        const { input: inputNotes, output: outputNotes, plan } = summary;
        const id = `piano-roll-${nextRollId}`;
        nextRollId += 1;
        const text = rollSummary(name, inputNotes, outputNotes);

        const heading = document.createElement('h3');
        heading.id = `${id}-heading`;
        heading.textContent = `Piano roll: ${name}`;

        const verdict = document.createElement('p');
        verdict.className = 'roll-verdict';
        verdict.dataset.inputNotes = String(inputNotes.noteCount);
        verdict.dataset.outputNotes = String(outputNotes.noteCount);
        verdict.textContent = `${plural(inputNotes.noteCount, 'note', 'notes')} in ` +
            `${plural(inputNotes.tracks.length, 'track', 'tracks')}, ` +
            `${plural(outputNotes.noteCount, 'note', 'notes')} in the merged track` +
            (inputNotes.noteCount === outputNotes.noteCount ? ': every note is there.' : '.');

        const zoomId = `${id}-zoom`;
        const zoomLine = document.createElement('p');
        zoomLine.className = 'roll-zoom';
        const zoomLabel = document.createElement('label');
        zoomLabel.htmlFor = zoomId;
        zoomLabel.textContent = 'Zoom';
        const zoom = document.createElement('select');
        zoom.id = zoomId;
        for (const factor of ZOOMS) {
            const option = document.createElement('option');
            option.value = String(factor);
            option.textContent = `${factor}×`;
            zoom.append(option);
        }
        // Shown while the notes are drawn: many thousands take a while.
        const drawingId = `${id}-drawing`;
        const drawingLabel = document.createElement('label');
        drawingLabel.htmlFor = drawingId;
        drawingLabel.className = 'roll-drawing';
        drawingLabel.textContent = 'Drawing the notes';
        const drawing = document.createElement('progress');
        drawing.id = drawingId;
        drawing.className = 'roll-drawing';
        drawing.max = Math.max(1, inputNotes.noteCount + outputNotes.noteCount);
        drawing.value = 0;
        zoomLine.append(zoomLabel, ' ', zoom, ' ', drawingLabel, ' ', drawing);

        const figure = document.createElement('div');
        figure.className = 'roll';
        const labels = document.createElement('div');
        labels.className = 'roll-labels';
        labels.setAttribute('aria-hidden', 'true');
        labels.style.height = `${plan.height}px`;
        let group = null;
        for (const lane of plan.lanes) {
            if (lane.group !== group) {
                group = lane.group;
                const title = document.createElement('div');
                title.className = 'roll-group';
                title.textContent = group === 'input'
                    ? `Input: ${plural(inputNotes.noteCount, 'note', 'notes')}`
                    : `Output: ${plural(outputNotes.noteCount, 'note', 'notes')}`;
                title.style.top = `${lane.top}px`;
                labels.append(title);
            }
            const label = document.createElement('div');
            label.className = 'roll-label';
            label.style.top = `${lane.top}px`;
            label.style.height = `${lane.height}px`;
            label.textContent = `${lane.label} · ${lane.noteCount.toLocaleString('en')}`;
            labels.append(label);
        }
        const scroller = document.createElement('div');
        scroller.className = 'roll-scroller';
        scroller.tabIndex = 0;
        scroller.setAttribute('role', 'group');
        scroller.setAttribute('aria-label', 'Piano roll; scrolls sideways when zoomed');
        const canvas = document.createElement('canvas');
        canvas.setAttribute('role', 'img');
        canvas.setAttribute('aria-label', text);
        canvas.setAttribute('aria-describedby', `${id}-counts`);
        canvas.style.height = `${plan.height}px`;
        scroller.append(canvas);
        figure.append(labels, scroller);

        const table = countsTable(`${id}-counts`, name, inputNotes, outputNotes);
        container.replaceChildren(heading, verdict, zoomLine, figure, table);
        container.setAttribute('aria-labelledby', heading.id);

        // The picture is drawn at the new width by the worker; until it comes the old one is
        // shown stretched. data-drawn says whether the canvas shows the latest.
        const redraw = () => {
            const factor = Number(zoom.value);
            const width = Math.min(LARGEST_CANVAS, Math.max(scroller.clientWidth, 200) * factor);
            const ratio = Math.min(self.devicePixelRatio || 1, LARGEST_CANVAS / width);
            canvas.style.width = `${width}px`;
            canvas.dataset.drawn = 'false';
            drawing.value = 0;
            drawing.hidden = false;
            drawingLabel.hidden = false;
            const request = {
                width, ratio,
                lane: themeColour(canvas, '--roll-lane', '#f1f1ee'),
                grid: themeColour(canvas, '--roll-grid', '#d6d6d0'),
                trackColours: TRACK_COLOURS, channelColours: CHANNEL_COLOURS,
            };
            roller.draw(request, (drawn) => {
                drawing.value = drawn;
            }).then((bitmap) => {
                canvas.width = bitmap.width;
                canvas.height = bitmap.height;
                canvas.getContext('2d').drawImage(bitmap, 0, 0);
                bitmap.close();
                drawing.hidden = true;
                drawingLabel.hidden = true;
                canvas.dataset.drawn = 'true';
            }, () => {
                // Closed, or replaced by a newer draw.
            });
        };
        zoom.addEventListener('change', () => {
            const middle = (scroller.scrollLeft + scroller.clientWidth / 2) / scroller.scrollWidth;
            redraw();
            scroller.scrollLeft = middle * scroller.scrollWidth - scroller.clientWidth / 2;
        });
        redraw();
        return { input: inputNotes, output: outputNotes, text, canvas, close: () => roller.close() };
    }

    namespace.showPianoRoll = showPianoRoll;
})();
