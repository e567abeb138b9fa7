// SPDX-License-Identifier: MIT
// The files a pick or a drop brings: each with the path it will have in the zip. Inside a
// folder only MIDI files are taken (.mid, .midi, .kar, .smf in any case); a file chosen on
// its own is taken whatever its name. Folder contents come in path order.
//
// Where the browser gives file system handles (a folder from showDirectoryPicker, or a drop's
// items through getAsFileSystemHandle), a file is its FileSystemFileHandle: the page opens it
// and a worker reads it, so that the page's thread never touches its bytes. Otherwise a file
// is a File, which the page reads.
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
    // event's handler; it returns a function that walks the dropped folders and resolves once
    // every one has been walked. One dropped folder alone is like a picked one: the paths
    // start inside it.
    function filesFromDrop(dataTransfer) {
        const items = Array.from(dataTransfer.items || []).filter((item) => item.kind === 'file');
        const entries = items.map((item) => (item.webkitGetAsEntry ? item.webkitGetAsEntry() : null));
        const looseFiles = items.map((item) => item.getAsFile());
        const droppedFiles = Array.from(dataTransfer.files || []);
        return async () => {
            if (entries.length === 0 || entries.some((entry) => entry === null)) {
                return filesFromPick(droppedFiles);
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
        };
    }

    // Whether a folder can come as handles: Chromium, on a served page or tracmeld.html opened
    // from file:// (both secure contexts; the browser gives no handles to a page that is not).
    function handlesUsable() {
        return self.isSecureContext === true && typeof self.FileSystemHandle === 'function';
    }

    // Every file below a directory handle, as filesFromDrop's walk does for entries.
    async function walkHandle(directory, prefix, found, unread) {
        const children = [];
        try {
            for await (const child of directory.values()) {
                children.push(child);
            }
        } catch (error) {
            unread.push({ path: prefix.replace(/\/$/, ''),
                          reason: error.message || String(error) });
        }
        for (const child of children) {
            const path = prefix + child.name;
            if (child.kind === 'directory') {
                await walkHandle(child, `${path}/`, found, unread);
            } else {
                found.push({ file: child, path });
            }
        }
    }

    // Handles picked or dropped: folders are walked, files taken as they are. One folder alone
    // is like a picked one: the paths start inside it.
    async function filesFromHandles(handles) {
        const singleFolder = handles.length === 1 && handles[0].kind === 'directory';
        const root = singleFolder ? handles[0].name : null;
        const files = [];
        const unread = [];
        let leftOut = 0;
        for (const handle of handles) {
            if (handle.kind !== 'directory') {
                files.push({ file: handle, path: handle.name });
                continue;
            }
            const found = [];
            await walkHandle(handle, singleFolder ? '' : `${handle.name}/`, found, unread);
            found.sort(byPath);
            const midi = found.filter(({ file }) => isMidiName(file.name));
            leftOut += found.length - midi.length;
            files.push(...midi);
        }
        return { root, files, leftOut, unread };
    }

    // A drop's items as handles, asked for while the drop event lasts; resolves to null where
    // some item has none (a file made by a script, or a browser without handles), and the
    // drop is then read as entries.
    function handlesFromDrop(dataTransfer) {
        if (!handlesUsable()) {
            return null;
        }
        const items = Array.from(dataTransfer.items || []).filter((item) => item.kind === 'file');
        if (items.length === 0 ||
            items.some((item) => typeof item.getAsFileSystemHandle !== 'function')) {
            return null;
        }
        const asked = items.map((item) => item.getAsFileSystemHandle());
        return Promise.all(asked).then(
            (handles) => (handles.every((handle) => handle) ? handles : null),
            () => null);
    }

    namespace.isMidiName = isMidiName;
    namespace.handlesUsable = handlesUsable;
    namespace.filesFromHandles = filesFromHandles;
    namespace.handlesFromDrop = handlesFromDrop;
    namespace.filesFromPick = filesFromPick;
    namespace.filesFromDrop = filesFromDrop;
})();
