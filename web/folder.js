// SPDX-License-Identifier: MIT
// The files a pick or a drop brings: each with the path it will have in the zip. Inside a
// folder only MIDI files are taken (.mid, .midi, .kar, .smf in any case); a file chosen on
// its own is taken whatever its name. Folder contents come in path order.
//
// The files of a dropped folder come as openers, which the page opens when their turn comes
// and a worker reads, so that the page's thread never touches their bytes. Otherwise a file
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

    // A picked file's path below the folder picked. The browser writes a backslash in a name
    // as a slash in webkitRelativePath, so the last part is the file's own name.
    function pathInFolder(file, root) {
        const relative = file.webkitRelativePath;
        const shown = file.name.replace(/\\/g, '/');
        const end = relative.endsWith(`/${shown}`) ? relative.length - shown.length - 1
                                                    : relative.lastIndexOf('/');
        const folder = relative.slice(0, end);
        const parts = folder.split('/');
        const inside = parts[0] === root ? parts.slice(1) : parts;
        return [...inside, file.name].join('/');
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
            const path = pathInFolder(file, root);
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

    // Every file below a folder entry. readEntries hands out a folder's entries in parts, so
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

    // A file entry as the pool takes a handle: opened when its turn comes, by the page, and
    // read by a worker. Opening every file of a large folder at once would have the browser
    // keep a File for each.
    function entryOpener(entry) {
        return { name: entry.name, getFile: () => entryFile(entry) };
    }

    // A drop: its items must be taken while the drop event lasts, so this is called from the
    // event's handler; it returns a function that walks the dropped folders and resolves once
    // every one has been walked. One dropped folder alone is like a picked one: the paths
    // start inside it.
    //
    // A folder is read through its entries, which name every file: its directory handle
    // would leave out, without a word, names Chromium hands to no page as a handle (with
    // ? : * " < > | \ or a control character, a leading ~, device names such as CON).
    function filesFromDrop(dataTransfer) {
        const items = Array.from(dataTransfer.items || []).filter((item) => item.kind === 'file');
        const entries = items.map((item) => (item.webkitGetAsEntry ? item.webkitGetAsEntry() : null));
        const looseFiles = items.map((item) => item.getAsFile());
        const droppedFiles = Array.from(dataTransfer.files || []);
        return async () => {
            if (entries.length === 0 || entries.some((entry) => entry === null)) {
                return filesFromPick(droppedFiles);
            }
            // Opened from a file, the page cannot read a folder's entries.
            if (self.location?.protocol === 'file:' && entries.some((entry) => entry.isDirectory)) {
                return { folderRefused: true };
            }
            // Chromium numbers dropped items of one name ("songs", "songs (1)").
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
                for (const { entry: fileEntry, path } of found) {
                    if (isMidiName(fileEntry.name)) {
                        files.push({ file: entryOpener(fileEntry), path });
                    } else {
                        leftOut += 1;
                    }
                }
            }
            return { root, files, leftOut, unread };
        };
    }

    // How a zip reader may see a path: bsdtar, and unzip on Windows, take a backslash in a
    // name for a folder's slash, so "AC\DC.mid" and "AC/DC.mid" would be one file to them.
    function readerKey(path) {
        return path.replace(/\\/g, '/');
    }

    // Two files of one path in one pick would be two entries of one name in the zip, and an
    // unzip keeps one. The second and later get "NAME (2).mid" and so on, a path no other
    // file has; each file is given its zipPath, and the renamed are returned.
    function giveZipPaths(files) {
        const taken = new Set(files.map(({ path }) => readerKey(path)));
        const seen = new Set();
        const renamed = [];
        for (const file of files) {
            file.zipPath = file.path;
            const key = readerKey(file.path);
            if (seen.has(key)) {
                const [, stem, extension] = /^(.*?)((?:\.[^./\\]*)?)$/.exec(file.path);
                let number = 2;
                while (taken.has(readerKey(`${stem} (${number})${extension}`))) {
                    number += 1;
                }
                file.zipPath = `${stem} (${number})${extension}`;
                taken.add(readerKey(file.zipPath));
                renamed.push(file);
            }
            seen.add(key);
        }
        return renamed;
    }

    namespace.giveZipPaths = giveZipPaths;
    namespace.isMidiName = isMidiName;
    namespace.filesFromPick = filesFromPick;
    namespace.filesFromDrop = filesFromDrop;
})();
