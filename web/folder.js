// SPDX-License-Identifier: MIT
// The files a pick or a drop brings: each with the path it will have in the zip. Inside a
// folder only MIDI files are taken (.mid, .midi, .kar, .smf in any case); a file chosen on
// its own is taken whatever its name. Folder contents come in path order.
//
// A dropped folder's file is a DroppedFile, opened (from its handle, or its entry) when its
// turn comes, and read by a worker, so that the page's thread never touches its bytes.
// Otherwise a file is a File, which the page reads.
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

    // A dropped folder's place: its handle is asked for, and its files' handles listed, only
    // once the first of its files is opened, and let go once each has been taken, so that a
    // handle is held only for the files of the folders being converted: a handle for every
    // file of a folder of thousands costs the browser far more than the files' bytes.
    class DroppedFolder {
        constructor(parent, name, handle = null) {
            this.parent = parent;
            this.name = name;
            this.handleAsked = parent ? null : Promise.resolve(handle);
            this.fileHandles = null;
            this.files = 0;
            this.untaken = 0;
        }

        handle() {
            if (this.handleAsked === null) {
                this.handleAsked = this.parent.handle().then(
                    (parent) => (parent ? parent.getDirectoryHandle(this.name) : null))
                    .catch(() => null);
            }
            return this.handleAsked;
        }

        // The handle of the file of that name, once; null where the folder has none by that
        // name (a name Chromium hides from handles) or its handles could not be listed.
        async take(name) {
            if (this.fileHandles === null) {
                this.fileHandles = this.handle().then(async (folder) => {
                    const handles = new Map();
                    if (folder) {
                        try {
                            for await (const child of folder.values()) {
                                if (child.kind === 'file') {
                                    handles.set(child.name, child);
                                }
                            }
                        } catch {
                            handles.clear();
                        }
                    }
                    return handles;
                });
            }
            const listed = this.fileHandles;
            const handles = await listed;
            const handle = handles.get(name) ?? null;
            handles.delete(name);
            this.untaken -= 1;
            if (this.untaken <= 0 && this.fileHandles === listed) {
                // Every file has been taken: the handles are let go, and listed again if the
                // folder is converted again.
                this.fileHandles = null;
                this.untaken = this.files;
            }
            return handle;
        }
    }

    // A file of a dropped folder, opened only when its turn comes: from its handle where the
    // folder has one by its name, from its entry otherwise. It holds no handle and no File
    // meanwhile.
    class DroppedFile {
        constructor(entry, folder) {
            this.entry = entry;
            this.folder = folder;
            this.name = entry.name;
        }

        // For a worker to open: the handle where there is one, else the File.
        async handleOrFile() {
            return (await this.folder.take(this.name)) ?? entryFile(this.entry);
        }

        // One file opened again (for its piano roll): from its entry, which lists nothing.
        getFile() {
            return entryFile(this.entry);
        }
    }

    // Every file below a folder entry. readEntries hands out a folder's entries in parts, so
    // it is asked until it answers with none. Entries cost the browser little; handles and
    // Files are left for when each file is converted.
    async function walk(directory, folder, prefix, found, unread) {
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
                await walk(entry, new DroppedFolder(folder, entry.name), `${path}/`, found, unread);
            } else if (entry.isFile) {
                found.push({ entry, folder, path });
            }
        }
    }

    // A drop: its items must be taken while the drop event lasts, so this is called from the
    // event's handler, with the drop's handles (a promise, or null where there are none); it
    // returns a function that walks the dropped folders and resolves once every one has been
    // walked. One dropped folder alone is like a picked one: the paths start inside it.
    //
    // The entries name every file of a folder; the handles leave out, without a word, names
    // Chromium will not hand to a page as a handle (with ? : * " < > | \\ or a control
    // character, a leading ~, device names such as CON). A folder's file is opened from its
    // handle where there is one and from its entry otherwise, when its turn comes, and a
    // worker reads it.
    function filesFromDrop(dataTransfer, handlesAsked = null) {
        const items = Array.from(dataTransfer.items || []).filter((item) => item.kind === 'file');
        const entries = items.map((item) => (item.webkitGetAsEntry ? item.webkitGetAsEntry() : null));
        const looseFiles = items.map((item) => item.getAsFile());
        const droppedFiles = Array.from(dataTransfer.files || []);
        return async () => {
            // No entries at all where the browser has none; an item without one (a dangling
            // link) is taken as its File, which cannot be read and is listed so.
            if (entries.length === 0 || entries.every((entry) => entry === null)) {
                return filesFromPick(droppedFiles);
            }
            // Opened from a file, the page cannot read a folder's entries, and its handles alone
            // would leave files out without a word.
            if (self.location?.protocol === 'file:' && entries.some((entry) => entry?.isDirectory)) {
                return { folderRefused: true };
            }
            const handles = (await handlesAsked) ?? [];
            // Chromium numbers dropped items of one name ("songs", "songs (1)"), alike in the
            // entries, the handles and the files.
            const names = entries.map((entry, index) => entry?.name ?? looseFiles[index].name);
            const singleFolder = entries.length === 1 && entries[0].isDirectory;
            const root = singleFolder ? names[0] : null;
            const files = [];
            const unread = [];
            let leftOut = 0;
            for (const [index, entry] of entries.entries()) {
                const handle = handles[index] ?? null;
                // A file dropped on its own is taken as its File: the handle of a linked file
                // (a symbolic link) cannot be opened. A linked folder dropped on its own is
                // walked through its entries: its handle says it is a file.
                if (!entry?.isDirectory) {
                    if (looseFiles[index]) {
                        files.push({ file: looseFiles[index], path: names[index] });
                    } else {
                        unread.push({ path: names[index], reason: 'the browser gave no file' });
                    }
                    continue;
                }
                const found = [];
                const top = new DroppedFolder(null, names[index],
                                              handle?.kind === 'directory' ? handle : null);
                await walk(entry, top, singleFolder ? '' : `${names[index]}/`, found, unread);
                found.sort(byPath);
                for (const { entry: fileEntry, folder, path } of found) {
                    if (isMidiName(fileEntry.name)) {
                        folder.files += 1;
                        folder.untaken += 1;
                        files.push({ file: new DroppedFile(fileEntry, folder), path });
                    } else {
                        leftOut += 1;
                    }
                }
            }
            return { root, files, leftOut, unread };
        };
    }

    // Whether a folder can come as handles: Chromium, on a served page or tracmeld.html opened
    // from file:// (both secure contexts; the browser gives no handles to a page that is not).
    function handlesUsable() {
        return self.isSecureContext === true && typeof self.FileSystemHandle === 'function';
    }

    // A drop's items as handles, asked for while the drop event lasts: a promise of one handle
    // or null per item (null for a file made by a script), or null in a browser without them.
    function handlesFromDrop(dataTransfer) {
        if (!handlesUsable()) {
            return null;
        }
        const items = Array.from(dataTransfer.items || []).filter((item) => item.kind === 'file');
        if (items.some((item) => typeof item.getAsFileSystemHandle !== 'function')) {
            return null;
        }
        return Promise.all(items.map((item) => item.getAsFileSystemHandle().catch(() => null)));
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
    namespace.handlesFromDrop = handlesFromDrop;
    namespace.filesFromPick = filesFromPick;
    namespace.filesFromDrop = filesFromDrop;
})();
