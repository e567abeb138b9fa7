// SPDX-License-Identifier: MIT
// Saving a file safely: a new temporary file beside the target, renamed over
// it once complete, synced when it replaces a file, removed on failure and on
// the signals that end a process. Standard library and POSIX only; prints
// nothing. Every function may be called from many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class SaveResult {
    saved,
    save_error, // the file cannot be created, nor the target replaced
    write_error // writing, syncing or closing the file failed
};

// Writes the size bytes at data to the file at path, in pieces of at most
// 16,384 bytes. A regular file, new or existing, is replaced by a temporary
// file that is renamed over it once complete; when it replaces an existing
// file, the temporary file is synced before the rename and the folder after
// it. An existing target keeps its permission bits, a symbolic link is
// followed and stays a link, devices and FIFOs are written directly. On a
// failure errno tells why, an existing regular target is as it was, and no
// temporary file is left.
SaveResult save_file(const char* path, const uint8_t* data, size_t size);

// The flags of install_signal_policy.
constexpr unsigned SIGNALS_KEEP_HANDLERS = 1; // a handler the program set stays
constexpr unsigned SIGNALS_IGNORE_XFSZ = 2;   // a file beyond the size limit fails to be written

// The process's handlers for the signals that end it by default (SIGHUP,
// SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU,
// SIGXFSZ, SIGVTALRM, SIGIO, SIGPWR): each removes the temporary files of the
// saves in progress, then ends the process with the signal's default action.
// stop, when not null, handles SIGINT and SIGTERM instead. Every handler runs
// with all of these signals blocked. A signal that is ignored stays ignored
// (nohup); a handler of the program's stays, but for SIGINT, SIGTERM, SIGHUP
// and SIGPIPE without SIGNALS_KEEP_HANDLERS. 0 on success, -1 with errno set (EINVAL for an unknown
// flag).
int install_signal_policy(unsigned flags, void (*stop)(int));

// Removes the temporary files of the saves in progress; a save whose file is
// removed fails. Async-signal-safe, for signal handlers of the program's own.
void remove_save_temporaries();

// For a process about to end: removes the temporary files of the saves in
// progress and makes every later save fail with EINTR before it makes a file.
// Async-signal-safe.
void end_saves();

// A new, empty temporary file, known to remove_save_temporaries from its
// creation until release_temporary.
struct Temporary {
    Temporary() = default;
    Temporary(const Temporary&) = delete; // the list holds the address of path
    Temporary& operator=(const Temporary&) = delete;

    int fd = -1;
    std::string path;
    void* slot = nullptr; // its entry in the list of temporary files
};

// Creates "<directory>/.tracmeld-XXXXXX" with the permission bits mode (less
// the umask) and opens it for writing: true, or false with errno set.
bool create_temporary(const std::string& directory, unsigned mode, Temporary& temp);

// Takes the file off the list once it was renamed or removed; closes nothing.
void release_temporary(Temporary& temp);

// A save whose bytes arrive in pieces while they are made, for a regular
// target, new or existing: the same temporary file, rename and syncs as
// save_file's.
struct StreamedSave {
    Temporary temp;
    std::string target;    // the file to replace, a symbolic link followed
    std::string directory; // the target's folder
    bool replacing = false;
    uint64_t size = 0; // bytes written in order so far
    int error = 0;     // errno of the first failed write; later writes are dropped
};

// Makes the temporary file for the target at path: true, or false when the
// target is no regular file (new or existing) that can be replaced, or the
// temporary file cannot be made. After false nothing has been made, and
// save_file with the whole output does what it always does.
bool start_streamed_save(const char* path, StreamedSave& save);

// Writes size bytes at offset in the file. A failure is kept for
// finish_streamed_save to report.
void write_streamed(StreamedSave& save, uint64_t offset, const uint8_t* data, size_t size);

// Syncs when it replaces a file, closes and renames the file over the target,
// then syncs the folder, as save_file does; on a failure the temporary file is
// removed and errno tells why.
SaveResult finish_streamed_save(StreamedSave& save);

// Closes and removes the temporary file, for a save whose bytes never came
// whole. errno is kept.
void abandon_streamed_save(StreamedSave& save);
