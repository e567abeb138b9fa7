// SPDX-License-Identifier: MIT
// The piano roll of one conversion: the input's tracks one above the other, one colour per
// track, and below them the output's single track with its notes coloured by channel, on
// one time axis. The note counts per track and per channel, with both totals, stand in a
// table beside it, which is also what a screen reader reads instead of the picture.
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
    const KEY_HEIGHT = 3;
    const EMPTY_LANE = 14;
    const LARGEST_LANE = 192;
    const LANE_GAP = 4;
    const GROUP_GAP = 18;

    let nextRollId = 1;

    function plural(count, one, many) {
        return `${count.toLocaleString('en')} ${count === 1 ? one : many}`;
    }

    function trackLabel(track, index) {
        return track.name ? `Track ${index + 1}: ${track.name}` : `Track ${index + 1}`;
    }

    function keyRange(notes) {
        let low = 127;
        let high = 0;
        for (const note of notes) {
            low = Math.min(low, note.key);
            high = Math.max(high, note.key);
        }
        return notes.length === 0 ? null : { low, high };
    }

    // Lanes from top to bottom: one per input track, then the output's track.
    function layout(input, output) {
        const lanes = [];
        let y = 0;
        const add = (track, group, label, colourOf) => {
            const range = keyRange(track.notes);
            const height = range === null
                ? EMPTY_LANE
                : Math.min(LARGEST_LANE, Math.max(24, (range.high - range.low + 1) * KEY_HEIGHT));
            lanes.push({ track, group, label, colourOf, range, top: y, height });
            y += height + LANE_GAP;
        };
        input.tracks.forEach((track, index) => {
            const colour = TRACK_COLOURS[index % TRACK_COLOURS.length];
            add(track, 'input', trackLabel(track, index), () => colour);
        });
        y += GROUP_GAP;
        output.tracks.forEach((track, index) => {
            add(track, 'output', output.tracks.length === 1 ? 'Merged track' : trackLabel(track, index),
                (note) => CHANNEL_COLOURS[note.channel]);
        });
        return { lanes, height: Math.max(y - LANE_GAP, 1) };
    }

    function themeColour(element, name, fallback) {
        const value = getComputedStyle(element).getPropertyValue(name).trim();
        return value || fallback;
    }

    function draw(canvas, plan, endTime, division, cssWidth) {
        const ratio = Math.min(self.devicePixelRatio || 1, LARGEST_CANVAS / cssWidth);
        canvas.width = Math.max(1, Math.floor(cssWidth * ratio));
        canvas.height = Math.max(1, Math.floor(plan.height * ratio));
        canvas.style.width = `${cssWidth}px`;
        canvas.style.height = `${plan.height}px`;
        const context = canvas.getContext('2d');
        context.setTransform(ratio, 0, 0, ratio, 0, 0);
        const laneBackground = themeColour(canvas, '--roll-lane', '#f1f1ee');
        const gridColour = themeColour(canvas, '--roll-grid', '#d6d6d0');
        context.clearRect(0, 0, cssWidth, plan.height);
        const scale = cssWidth / Math.max(endTime, 1);
        for (const lane of plan.lanes) {
            context.fillStyle = laneBackground;
            context.fillRect(0, lane.top, cssWidth, lane.height);
        }
        // Bar lines, four beats apart where the division counts ticks per beat, thinned out
        // until they stand at least 8 pixels apart.
        if (division > 0 && division < 0x8000) {
            let step = division * 4;
            while (step * scale < 8) {
                step *= 4;
            }
            context.fillStyle = gridColour;
            for (let tick = step; tick < endTime; tick += step) {
                const x = Math.round(tick * scale);
                for (const lane of plan.lanes) {
                    context.fillRect(x, lane.top, 1, lane.height);
                }
            }
        }
        for (const lane of plan.lanes) {
            if (lane.range === null) {
                continue;
            }
            const keyHeight = lane.height / (lane.range.high - lane.range.low + 1);
            const noteHeight = Math.max(1, keyHeight > 2 ? keyHeight - 0.5 : keyHeight);
            let colour = null;
            for (const note of lane.track.notes) {
                const next = lane.colourOf(note);
                if (next !== colour) {
                    colour = next;
                    context.fillStyle = colour;
                }
                const x = note.start * scale;
                const width = Math.max(1, (note.end - note.start) * scale);
                const y = lane.top + (lane.range.high - note.key) * keyHeight;
                context.fillRect(x, y, width, noteHeight);
            }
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
                track.notes.length, TRACK_COLOURS[index % TRACK_COLOURS.length], 'input-track');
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

    function summary(name, input, output) {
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

    // Fills container with the piano roll of one file; null when either file has no header
    // to read. Returns the counts and the sentence that sums them up.
    function showPianoRoll(container, name, inputBytes, outputBytes) {
        pickChannelColours();
        const input = namespace.readNotes(inputBytes);
        const output = namespace.readNotes(outputBytes);
        if (input === null || output === null) {
            return null;
        }
        const id = `piano-roll-${nextRollId}`;
        nextRollId += 1;
        const plan = layout(input, output);
        const endTime = Math.max(input.endTime, output.endTime, 1);
        const text = summary(name, input, output);

        const heading = document.createElement('h3');
        heading.id = `${id}-heading`;
        heading.textContent = `Piano roll: ${name}`;

        const verdict = document.createElement('p');
        verdict.className = 'roll-verdict';
        verdict.dataset.inputNotes = String(input.noteCount);
        verdict.dataset.outputNotes = String(output.noteCount);
        verdict.textContent = `${plural(input.noteCount, 'note', 'notes')} in ` +
            `${plural(input.tracks.length, 'track', 'tracks')}, ` +
            `${plural(output.noteCount, 'note', 'notes')} in the merged track` +
            (input.noteCount === output.noteCount ? ': every note is there.' : '.');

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
        zoomLine.append(zoomLabel, ' ', zoom);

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
                    ? `Input: ${plural(input.noteCount, 'note', 'notes')}`
                    : `Output: ${plural(output.noteCount, 'note', 'notes')}`;
                title.style.top = `${lane.top}px`;
                labels.append(title);
            }
            const label = document.createElement('div');
            label.className = 'roll-label';
            label.style.top = `${lane.top}px`;
            label.style.height = `${lane.height}px`;
            label.textContent = `${lane.label} · ${lane.track.notes.length.toLocaleString('en')}`;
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
        scroller.append(canvas);
        figure.append(labels, scroller);

        const table = countsTable(`${id}-counts`, name, input, output);
        container.replaceChildren(heading, verdict, zoomLine, figure, table);
        container.setAttribute('aria-labelledby', heading.id);

        const redraw = () => {
            const factor = Number(zoom.value);
            const width = Math.min(LARGEST_CANVAS, Math.max(scroller.clientWidth, 200) * factor);
            draw(canvas, plan, endTime, input.division, width);
        };
        zoom.addEventListener('change', () => {
            const middle = (scroller.scrollLeft + scroller.clientWidth / 2) / scroller.scrollWidth;
            redraw();
            scroller.scrollLeft = middle * scroller.scrollWidth - scroller.clientWidth / 2;
        });
        redraw();
        return { input, output, text, canvas };
    }

    namespace.showPianoRoll = showPianoRoll;
})();
