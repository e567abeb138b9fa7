// SPDX-License-Identifier: MIT
// Reads and draws the piano roll off the page's thread: a file of millions of notes takes
// seconds to read and to draw, which on the page's thread would freeze the tab. The page
// sends one conversion's input and output and gets back the counts and the lanes, which it
// shows at once; then it asks for the picture at a width, and gets progress while the notes
// are drawn and the picture as an ImageBitmap at the end. A newer draw replaces an older
// one between slices. In the single-file page notes.js comes inside this worker's script.
//
// Messages in:  { type: 'read', input: File | Blob | FileSystemFileHandle, output: Blob }
//               { type: 'draw', generation, width, ratio, lane, grid, trackColours,
//                 channelColours }
// Messages out: { type: 'read', summary } or { type: 'read', summary: null }
//                                                        (a file with no header to read)
//               { type: 'read', error }
//               { type: 'drawing', generation, drawn, total }
//               { type: 'drawn', generation, bitmap }
'use strict';

if (!self.TracmeldPage?.readNotes) {
    importScripts('notes.js');
}

const KEY_HEIGHT = 3;
const EMPTY_LANE = 14;
const LARGEST_LANE = 192;
const LANE_GAP = 4;
const GROUP_GAP = 18;
// Notes drawn between two looks at the messages, and how often progress is told.
const SLICE_MS = 40;
const PROGRESS_MS = 100;

let song = null;
let drawGeneration = 0;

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
    const add = (track, group, index, label) => {
        const range = keyRange(track.notes);
        const height = range === null
            ? EMPTY_LANE
            : Math.min(LARGEST_LANE, Math.max(24, (range.high - range.low + 1) * KEY_HEIGHT));
        lanes.push({ group, index, label, range, top: y, height, noteCount: track.notes.length });
        y += height + LANE_GAP;
    };
    input.tracks.forEach((track, index) => add(track, 'input', index, trackLabel(track, index)));
    y += GROUP_GAP;
    output.tracks.forEach((track, index) => {
        add(track, 'output', index, output.tracks.length === 1 ? 'Merged track' : trackLabel(track, index));
    });
    return { lanes, height: Math.max(y - LANE_GAP, 1) };
}

// What the page shows beside the picture; the notes themselves stay here.
function summaryOf(input, output, plan) {
    const part = (notes) => ({
        format: notes.format,
        division: notes.division,
        noteCount: notes.noteCount,
        endTime: notes.endTime,
        tracks: notes.tracks.map((track) => ({ name: track.name, noteCount: track.notes.length,
                                               channels: track.channels })),
    });
    return { input: part(input), output: part(output), plan };
}

async function bytesOf(source) {
    const file = typeof source.getFile === 'function' ? await source.getFile() : source;
    return new Uint8Array(await file.arrayBuffer());
}

async function read({ input, output }) {
    try {
        const inputNotes = self.TracmeldPage.readNotes(await bytesOf(input));
        const outputNotes = self.TracmeldPage.readNotes(await bytesOf(output));
        if (inputNotes === null || outputNotes === null) {
            postMessage({ type: 'read', summary: null });
            return;
        }
        const plan = layout(inputNotes, outputNotes);
        song = { input: inputNotes, output: outputNotes, plan,
                 endTime: Math.max(inputNotes.endTime, outputNotes.endTime, 1) };
        postMessage({ type: 'read', summary: summaryOf(inputNotes, outputNotes, plan) });
    } catch (error) {
        postMessage({ type: 'read', error: error.message || String(error) });
    }
}

function pause() {
    return new Promise((resolve) => setTimeout(resolve, 0));
}

async function draw({ generation, width, ratio, lane: laneColour, grid, trackColours,
                      channelColours }) {
    drawGeneration = generation;
    const { plan, endTime } = song;
    const canvas = new OffscreenCanvas(Math.max(1, Math.floor(width * ratio)),
                                       Math.max(1, Math.floor(plan.height * ratio)));
    const context = canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    const scale = width / endTime;
    context.fillStyle = laneColour;
    for (const lane of plan.lanes) {
        context.fillRect(0, lane.top, width, lane.height);
    }
    // Bar lines, four beats apart where the division counts ticks per beat, thinned out
    // until they stand at least 8 pixels apart.
    const division = song.input.division;
    if (division > 0 && division < 0x8000) {
        let step = division * 4;
        while (step * scale < 8) {
            step *= 4;
        }
        context.fillStyle = grid;
        for (let tick = step; tick < endTime; tick += step) {
            const x = Math.round(tick * scale);
            for (const lane of plan.lanes) {
                context.fillRect(x, lane.top, 1, lane.height);
            }
        }
    }
    const total = song.input.noteCount + song.output.noteCount;
    let drawn = 0;
    let sliceEnd = performance.now() + SLICE_MS;
    let lastTold = performance.now();
    for (const lane of plan.lanes) {
        if (lane.range === null) {
            continue;
        }
        const track = song[lane.group].tracks[lane.index];
        const keyHeight = lane.height / (lane.range.high - lane.range.low + 1);
        const noteHeight = Math.max(1, keyHeight > 2 ? keyHeight - 0.5 : keyHeight);
        const trackColour = trackColours[lane.index % trackColours.length];
        // A note narrower than a pixel of the canvas, of the colour its pixel and key already
        // have, would change nothing: with millions of notes most are such.
        const shown = new Uint8Array(Math.ceil(width * ratio + 1) * 128);
        let colour = null;
        for (const note of track.notes) {
            if ((drawn & 1023) === 0 && performance.now() >= sliceEnd) {
                if (performance.now() - lastTold >= PROGRESS_MS) {
                    lastTold = performance.now();
                    postMessage({ type: 'drawing', generation, drawn, total });
                }
                await pause();
                if (drawGeneration !== generation) {
                    return;
                }
                sliceEnd = performance.now() + SLICE_MS;
                colour = null;
            }
            drawn += 1;
            const input = lane.group === 'input';
            const next = input ? trackColour : channelColours[note.channel];
            const x = note.start * scale;
            const exactWidth = (note.end - note.start) * scale;
            if (exactWidth * ratio < 1) {
                const at = Math.floor(x * ratio) * 128 + note.key;
                const code = input ? 1 : note.channel + 2;
                if (shown[at] === code) {
                    continue;
                }
                shown[at] = code;
            }
            if (next !== colour) {
                colour = next;
                context.fillStyle = colour;
            }
            const y = lane.top + (lane.range.high - note.key) * keyHeight;
            context.fillRect(x, y, Math.max(1, exactWidth), noteHeight);
        }
    }
    const bitmap = canvas.transferToImageBitmap();
    postMessage({ type: 'drawn', generation, bitmap }, [bitmap]);
}

onmessage = (event) => {
    const message = event.data;
    if (message.type === 'read') {
        read(message);
    } else if (message.type === 'draw' && song) {
        draw(message).catch((error) => {
            postMessage({ type: 'drawn', generation: message.generation, error: String(error) });
        });
    }
};
