// SPDX-License-Identifier: MIT
// Several converter workers at once, each taking the next file as soon as it is free. A
// file's bytes are read only when a worker takes it, so a large folder is never held in
// memory whole. A worker that breaks fails only its own file and is replaced.
'use strict';

(() => {
    const namespace = (self.TracmeldPage = self.TracmeldPage || {});

    // More workers than this gain nothing on small files and cost a module each.
    const MOST_WORKERS = 4;

    function poolSize() {
        const cores = Number(self.navigator?.hardwareConcurrency) || 2;
        return Math.max(1, Math.min(MOST_WORKERS, cores));
    }

    // makeWorker() returns a new Worker that speaks worker.js's messages. onReady() is called
    // once any worker has its converter; onBroken(message) when a worker could not start.
    class ConverterPool {
        constructor({ makeWorker, size = poolSize(), onReady = () => {}, onBroken = () => {} }) {
            this.makeWorker = makeWorker;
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
            slot.job = null;
            slot.worker = this.makeWorker();
            slot.worker.onmessage = (event) => this.take(slot, event.data);
            slot.worker.onerror = (event) => {
                event.preventDefault();
                this.broke(slot, event.message || 'the converter could not be loaded');
            };
            return slot;
        }

        // Resolves to the worker's 'done' message, or to { failedBy } when the file could not
        // be read or the worker stopped on it; { cancelled: true } after cancel().
        convert({ read, runningStatus, noteOffAsOn, onProgress = () => {}, onStart = () => {} }) {
            return new Promise((resolve) => {
                this.queue.push({ id: this.nextId, read, runningStatus, noteOffAsOn, onProgress,
                                  onStart, resolve });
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
                if (slot.job) {
                    const { job } = slot;
                    slot.worker.terminate();
                    this.startSlot(slot);
                    job.resolve({ cancelled: true });
                }
            }
        }

        pump() {
            for (const slot of this.slots) {
                if (this.queue.length === 0) {
                    return;
                }
                if (slot.ready && !slot.job) {
                    this.dispatch(slot, this.queue.shift());
                }
            }
        }

        dispatch(slot, job) {
            slot.job = job;
            job.onStart();
            job.read().then(
                (bytes) => {
                    if (slot.job !== job) {
                        return;
                    }
                    slot.worker.postMessage({ type: 'convert', id: job.id, bytes,
                                              runningStatus: job.runningStatus,
                                              noteOffAsOn: job.noteOffAsOn }, [bytes]);
                },
                (error) => {
                    if (slot.job !== job) {
                        return;
                    }
                    slot.job = null;
                    job.resolve({ failedBy: `The file could not be read: ${error.message}` });
                    this.pump();
                });
        }

        take(slot, message) {
            const { job } = slot;
            if (message.type === 'ready') {
                slot.ready = true;
                this.onReady();
                this.pump();
            } else if (message.type === 'progress' && job && message.id === job.id) {
                job.onProgress(message.written);
            } else if (message.type === 'done' && job && message.id === job.id) {
                slot.job = null;
                job.resolve(message);
                this.pump();
            } else if (message.type === 'broken') {
                this.broke(slot, message.message);
            }
        }

        broke(slot, message) {
            const { job } = slot;
            slot.worker.terminate();
            if (job) {
                job.resolve({ failedBy: `The converter stopped: ${message}` });
            }
            const wasReady = slot.ready;
            this.startSlot(slot);
            if (!wasReady && !job) {
                // It never started: another try would fail the same way.
                slot.worker.terminate();
                slot.broken = true;
                this.slots = this.slots.filter((other) => other !== slot);
                this.onBroken(message);
                if (this.slots.length === 0) {
                    for (const queued of this.queue.splice(0)) {
                        queued.resolve({ failedBy: `The converter stopped: ${message}` });
                    }
                }
            }
        }
    }

    namespace.ConverterPool = ConverterPool;
})();
