// SPDX-License-Identifier: MIT
// Several converter workers at once. Each worker gets its next files while it converts the
// ones before, several in one message, and the files next in line are read ahead, so that no
// worker waits for the disk.
// Only those few files are read, so a large folder is never held in memory whole. A worker
// that breaks fails only the file it was converting and is replaced.
//
// The page reads picked files and hands over their bytes: a picked file handed to a worker
// as it is would first ask the browser for its size and time, one blocking round trip per
// file, where reading it asks nothing. A dropped folder's file (anything with getFile) is
// handed over as the handle or File its handleOrFile() gives, for the worker to open and
// read: the page's thread never touches its bytes and keeps no File for it, and each
// worker holds several, so that the browser always has files to read.
'use strict';

(() => {
    const namespace = (self.TracmeldPage = self.TracmeldPage || {});

    // More workers than this gain nothing on small files and cost a module each: with a
    // folder of thousands, the browser opening and reading the files is what the workers
    // wait for.
    const MOST_WORKERS = 6;
    // Files handed to one worker at a time: the one it converts and the one after, or more
    // small ones already read, up to WORKER_BYTES, posted together in one message (every
    // message costs the page's thread a task, whatever it holds); handles, which the worker
    // opens and reads itself, a few more.
    const PER_WORKER = 2;
    const READ_PER_WORKER = 12;
    const WORKER_BYTES = 4 * 1024 * 1024;
    const HANDLES_PER_WORKER = 16;
    // Files read ahead of the workers, beyond those they hold: enough to keep the browser
    // reading while the workers convert, within a bound on the bytes held meanwhile.
    const READ_AHEAD = 64;
    const READ_AHEAD_BYTES = 32 * 1024 * 1024;
    // What a file still being read is counted as.
    const UNREAD_SIZE = 64 * 1024;
    // A worker that has read this many posted Files is replaced once it has answered for
    // them: the browser keeps what it holds for each File (several kilobytes, far more than
    // a small file's bytes) until the worker's collector runs, which a worker doing little
    // else seldom does; a worker let go frees it all at once.
    const FILES_PER_WORKER = 200;

    function poolSize() {
        const cores = Number(self.navigator?.hardwareConcurrency) || 2;
        return Math.max(1, Math.min(MOST_WORKERS, cores));
    }

    // makeWorker() returns a new Worker that speaks worker.js's messages. onReady() is called
    // once any worker has its converter; onBroken(message) when a worker could not start.
    class ConverterPool {
        constructor({ makeWorker, size = poolSize(), readPerWorker = READ_PER_WORKER,
                      filesPerWorker = FILES_PER_WORKER, onReady = () => {}, onBroken = () => {} }) {
            this.makeWorker = makeWorker;
            this.readPerWorker = readPerWorker;
            this.filesPerWorker = filesPerWorker;
            this.onReady = onReady;
            this.onBroken = onBroken;
            this.queue = [];
            this.nextId = 1;
            this.slots = Array.from({ length: size }, () => this.startSlot({}));
        }

        get size() {
            return this.slots.length;
        }

        startSlot(slot) {
            slot.ready = false;
            slot.jobs = new Map();
            slot.filesTaken = 0;
            const worker = this.makeWorker();
            slot.worker = worker;
            // Once a worker is let go, nothing it still sends counts.
            worker.onmessage = (event) => {
                if (slot.worker === worker) {
                    this.take(slot, event.data);
                }
            };
            worker.onerror = (event) => {
                event.preventDefault();
                if (slot.worker === worker) {
                    this.broke(slot, { message: event.message || 'the converter could not be loaded' });
                }
            };
            return slot;
        }

        // Converts file (a Blob, or a FileSystemFileHandle whose file the worker reads).
        // Resolves to the worker's 'done' message, or to { failedBy } when the file could not
        // be read or the worker stopped on it; { cancelled: true } after cancel(). onRead(size)
        // is told the file's size once it is read, onProgress the written counts of a file
        // that takes a while.
        convert({ file, runningStatus, noteOffAsOn, onRead = () => {}, onProgress = () => {} }) {
            return new Promise((resolve) => {
                const handle = typeof file.getFile === 'function' ? file : null;
                this.queue.push({ id: this.nextId, file, handle, runningStatus, noteOffAsOn, onRead,
                                  onProgress, resolve, bytes: null, readSize: 0, posted: 0,
                                  sizeTold: false });
                this.nextId += 1;
                this.pump();
            });
        }

        // Drops every file not yet finished; workers busy with one are replaced.
        cancel() {
            for (const job of this.queue.splice(0)) {
                job.resolve({ cancelled: true });
            }
            for (const slot of this.slots) {
                if (slot.jobs.size > 0) {
                    const jobs = [...slot.jobs.values()];
                    slot.worker.terminate();
                    this.startSlot(slot);
                    for (const job of jobs) {
                        job.resolve({ cancelled: true });
                    }
                }
            }
        }

        read(job) {
            if (job.bytes === null) {
                job.bytes = job.file.arrayBuffer().then(
                    (buffer) => {
                        job.readSize = buffer.byteLength;
                        return { buffer };
                    },
                    (error) => ({ error }));
            }
            return job.bytes;
        }

        // Whether a slot takes the next file in line now: any file while it holds fewer than
        // two; a file already read while what it holds stays within WORKER_BYTES.
        takes(slot, job) {
            if (job.handle) {
                return slot.jobs.size < HANDLES_PER_WORKER && slot.filesTaken < this.filesPerWorker;
            }
            if (slot.jobs.size < PER_WORKER) {
                return true;
            }
            if (slot.jobs.size >= this.readPerWorker || !job.readSize) {
                return false;
            }
            let held = job.readSize;
            for (const other of slot.jobs.values()) {
                held += other.readSize || UNREAD_SIZE;
            }
            return held <= WORKER_BYTES;
        }

        pump() {
            // Files given to each slot in this round, opened or read together and posted in
            // one message: each message costs this thread, and the worker's, a task of its own.
            // The slots take one file each in turn, so that every worker has some.
            const given = new Map();
            for (let taken = true; taken && this.queue.length > 0;) {
                taken = false;
                for (const slot of this.slots) {
                    if (this.queue.length > 0 && slot.ready && this.takes(slot, this.queue[0])) {
                        const job = this.queue.shift();
                        this.dispatch(slot, job);
                        given.set(slot, [...(given.get(slot) ?? []), job]);
                        taken = true;
                    }
                }
            }
            for (const [slot, jobs] of given) {
                this.postGiven(slot, jobs);
            }
            // The bytes read, or being read, and not yet handed to a worker.
            const ahead = Math.min(this.queue.length, READ_AHEAD);
            let held = 0;
            for (let at = 0; at < ahead; at += 1) {
                const job = this.queue[at];
                held += job.bytes === null ? 0 : job.readSize || UNREAD_SIZE;
            }
            for (let at = 0; at < ahead && held < READ_AHEAD_BYTES; at += 1) {
                const job = this.queue[at];
                if (job.bytes === null && !job.handle) {
                    this.read(job);
                    held += UNREAD_SIZE;
                }
            }
        }

        // The files given to a slot together, posted in one message once all are open or
        // read, the bytes moved with it; a file that could not be opened or read fails alone.
        // Once the worker they were given to is gone, its files are another worker's.
        postGiven(slot, jobs) {
            const { worker } = slot;
            const ready = jobs.map((job) => (job.handle
                ? job.opened.then((file) => ({ file }), (error) => ({ error }))
                : this.read(job)));
            Promise.all(ready).then((results) => {
                if (slot.worker !== worker) {
                    return;
                }
                const files = [];
                const transfer = [];
                let failed = false;
                results.forEach(({ file, buffer, error }, at) => {
                    const job = jobs[at];
                    if (slot.jobs.get(job.id) !== job) {
                        return;
                    }
                    if (error) {
                        slot.jobs.delete(job.id);
                        job.resolve({ failedBy: `The file could not be read: ${error.message}` });
                        failed = true;
                        return;
                    }
                    job.posted = performance.now();
                    const content = file ? { file } : { bytes: buffer };
                    if (buffer) {
                        job.onRead(buffer.byteLength);
                        transfer.push(buffer);
                    }
                    files.push({ id: job.id, ...content, runningStatus: job.runningStatus,
                                 noteOffAsOn: job.noteOffAsOn });
                });
                if (files.length > 0) {
                    worker.postMessage({ type: 'convert', files }, transfer);
                }
                if (failed) {
                    this.retireIfDone(slot);
                    this.pump();
                }
            });
        }

        // A handle's size is known once its worker has read it.
        tellSize(job, message) {
            if (job.handle && !job.sizeTold && message.inputSize !== undefined) {
                job.sizeTold = true;
                job.onRead(message.inputSize);
            }
        }

        // The slot holds the file from now on, so that a broken worker's files are known; it
        // is posted by postGiven() once read or opened.
        dispatch(slot, job) {
            slot.jobs.set(job.id, job);
            if (job.handle) {
                slot.filesTaken += 1;
                // A dropped folder's file gives its handle (or its entry's File), which the
                // worker opens: a File opened here would stay with the page's thread until
                // its collector runs, a worker's goes when the worker is replaced.
                job.opened = job.opened ??
                    (job.handle.handleOrFile ? job.handle.handleOrFile() : job.handle.getFile());
            } else {
                this.read(job);
            }
        }

        finish(slot, job, message) {
            slot.jobs.delete(job.id);
            this.tellSize(job, message);
            job.resolve(message.unreadable ? { failedBy: message.unreadable } : message);
        }

        // A worker that has taken its share of Files and answered for all of them is let go,
        // and a new one started in its place.
        retireIfDone(slot) {
            if (slot.filesTaken >= this.filesPerWorker && slot.jobs.size === 0) {
                slot.worker.terminate();
                this.startSlot(slot);
            }
        }

        take(slot, message) {
            const job = message.id === undefined ? undefined : slot.jobs.get(message.id);
            if (message.type === 'ready') {
                slot.ready = true;
                this.onReady();
                this.pump();
            } else if (message.type === 'progress' && job) {
                this.tellSize(job, message);
                job.onProgress(message);
            } else if (message.type === 'done' && job) {
                this.finish(slot, job, message);
                this.retireIfDone(slot);
                this.pump();
            } else if (message.type === 'answers') {
                for (const answer of message.answers) {
                    const answered = slot.jobs.get(answer.id);
                    if (answered) {
                        this.finish(slot, answered, answer);
                    }
                }
                this.retireIfDone(slot);
                this.pump();
            } else if (message.type === 'broken') {
                this.broke(slot, message);
            }
        }

        // A worker converts its files in the order they were posted: the file it stopped on
        // is the one it names, or the first posted. Its other files go back to the head of the
        // line.
        broke(slot, { message, id }) {
            const jobs = [...slot.jobs.values()];
            const wasReady = slot.ready;
            slot.worker.terminate();
            const posted = jobs.filter((job) => job.posted).sort((a, b) => a.posted - b.posted);
            const guilty = slot.jobs.get(id) ?? posted[0];
            if (guilty) {
                guilty.resolve({ failedBy: `The converter stopped: ${message}` });
            }
            // Their bytes went to the worker: they are read again.
            const again = jobs.filter((job) => job !== guilty);
            for (const job of again) {
                job.bytes = null;
                job.readSize = 0;
                job.posted = 0;
            }
            this.queue.unshift(...again);
            if (wasReady || jobs.length > 0) {
                this.startSlot(slot);
                return;
            }
            // It never started: another try would fail the same way.
            this.slots = this.slots.filter((other) => other !== slot);
            this.onBroken(message);
            if (this.slots.length === 0) {
                for (const queued of this.queue.splice(0)) {
                    queued.resolve({ failedBy: `The converter stopped: ${message}` });
                }
            }
        }
    }

    namespace.ConverterPool = ConverterPool;
})();
