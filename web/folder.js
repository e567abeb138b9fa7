// SPDX-License-Identifier: MIT
// The files a pick or a drop brings: each with the path it will have in the zip. Inside a
// folder only MIDI files are taken (.mid, .midi, .kar, .smf in any case); a file chosen on
// its own is taken whatever its name. Folder contents come in path order.
'use strict';

(() => {
    const namespace = (self.TracmeldPage = self.TracmeldPage || {});

    const MIDI_NAME = /\.(mid|midi|kar|smf)$/i;

    function isMidiName(name) {
        return MIDI_NAME.test(name);
    }

    function byPath(left, right) {
        return left.path < right.path ? -1 : left.path > right.path ? 1 : 0;
    }

    // A pick: loose files as they were chosen, or the files of one folder (each with its
    // webkitRelativePath, whose first part is the folder itself).
    function filesFromPick(fileList) {
        const chosen = Array.from(fileList);
        const inFolder = chosen.length > 0 && chosen.every((file) => file.webkitRelativePath);
        if (!inFolder) {
            return { root: null, files: chosen.map((file) => ({ file, path: file.name })), leftOut: 0,
                     unread: [] };
        }
        const root = chosen[0].webkitRelativePath.split('/')[0];
        const files = [];
        let leftOut = 0;
        for (const file of chosen) {
            const parts = file.webkitRelativePath.split('/');
            const path = parts[0] === root ? parts.slice(1).join('/') : parts.join('/');
            if (isMidiName(file.name)) {
                files.push({ file, path });
            } else {
                leftOut += 1;
            }
        }
        files.sort(byPath);
        return { root, files, leftOut, unread: [] };
    }

    function readEntries(reader) {
        return new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    }

    function entryFile(entry) {
        return new Promise((resolve, reject) => entry.file(resolve, reject));
    }

    // Every file below a folder entry; readEntries hands out a folder's entries in parts, so
    // it is asked until it answers with none.
    async function walk(directory, prefix, found, unread) {
        const reader = directory.createReader();
        const entries = [];
        for (;;) {
            let part;
            try {
                part = await readEntries(reader);
            } catch (error) {
                unread.push({ path: prefix.replace(/\/$/, ''), reason: error.message || String(error) });
                break;
            }
            if (part.length === 0) {
                break;
            }
            entries.push(...part);
        }
        for (const entry of entries) {
            const path = prefix + entry.name;
            if (entry.isDirectory) {
                await walk(entry, `${path}/`, found, unread);
            } else if (entry.isFile) {
                found.push({ entry, path });
            }
        }
    }

    // A drop: its items must be taken while the drop event lasts, so this is called from the
    // event's handler and resolves once every dropped folder has been walked. One dropped
    // folder alone is like a picked one: the paths start inside it.
    function filesFromDrop(dataTransfer) {
        const items = Array.from(dataTransfer.items || []).filter((item) => item.kind === 'file');
        const entries = items.map((item) => (item.webkitGetAsEntry ? item.webkitGetAsEntry() : null));
        const looseFiles = items.map((item) => item.getAsFile());
        return (async () => {
            if (entries.length === 0 || entries.some((entry) => entry === null)) {
                return filesFromPick(dataTransfer.files);
            }
            const singleFolder = entries.length === 1 && entries[0].isDirectory;
            const root = singleFolder ? entries[0].name : null;
            const files = [];
            const unread = [];
            let leftOut = 0;
            for (const [index, entry] of entries.entries()) {
                if (!entry.isDirectory) {
                    files.push({ file: looseFiles[index], path: entry.name });
                    continue;
                }
                const found = [];
                await walk(entry, singleFolder ? '' : `${entry.name}/`, found, unread);
                found.sort(byPath);
                const midi = found.filter(({ entry: fileEntry }) => isMidiName(fileEntry.name));
                leftOut += found.length - midi.length;
                const opened = await Promise.allSettled(
                    midi.map(({ entry: fileEntry }) => entryFile(fileEntry)));
                opened.forEach((result, at) => {
                    const { path } = midi[at];
                    if (result.status === 'fulfilled') {
                        files.push({ file: result.value, path });
                    } else {
                        unread.push({ path, reason: result.reason?.message || String(result.reason) });
                    }
                });
            }
            return { root, files, leftOut, unread };
        })();
    }

    namespace.isMidiName = isMidiName;
    namespace.filesFromPick = filesFromPick;
    namespace.filesFromDrop = filesFromDrop;
})();
