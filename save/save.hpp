// SPDX-License-Identifier: MIT
// Saving a file safely. A target's bytes go into an unnamed file in the
// target's folder, which is linked in only once it is whole: a new target
// directly under its name, an existing one under a temporary name that is at
// once renamed over it (synced before and after). Where the folder holds no
// unnamed files, a named temporary file takes its place. Every step after the
// folder is opened works relative to the folder's descriptor, so a link or a
// folder swapped meanwhile cannot send the bytes elsewhere. Temporary names
// are removed on failure and on the signals that end a process. Standard
// library and POSIX (Linux) only; prints nothing. Every function may be called
// from many threads at once.
#pragma once

#include "tracmeld/tracmeld.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>

enum class SaveResult {
    saved,
    save_error, // the file cannot be created, nor the target replaced
    write_error // writing, syncing or closing the file failed
};

// The public header's word for a result.
tracmeld_save_result save_result_code(SaveResult result);

// Writes the size bytes at data to the file at path, a path of the user's
// own. A regular file, new or existing, is replaced as above; an existing
// target keeps its owner (where it may) and permission bits, a symbolic link
// is followed and stays a link, devices and FIFOs are written directly in
// pieces of at most 16,384 bytes. On a failure errno tells why, an existing
// regular target is as it was, and no temporary file is left.
SaveResult save_file(const char* path, const uint8_t* data, size_t size);

// Saves as name in the folder folder_fd, nothing followed: an existing
// regular file is replaced, a missing one made. Anything else there (a
// symbolic link, FIFO, device, folder or socket) fails with save_error and
// errno EEXIST, *found_mode telling what it is, and is never opened; only
// with replace_link is a symbolic link replaced by the file (the link itself,
// never what it names). name holds no slash.
SaveResult save_in_folder(int folder_fd, const char* name, const uint8_t* data, size_t size,
                          bool replace_link, unsigned* found_mode);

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
// and SIGPIPE without SIGNALS_KEEP_HANDLERS. 0 on success, -1 with errno
// set (EINVAL for an unknown flag).
int install_signal_policy(unsigned flags, void (*stop)(int));

// Removes the temporary files of the saves in progress; a save whose file is
// removed fails. Async-signal-safe, for signal handlers of the program's own.
void remove_save_temporaries();

// For a process about to end: removes the temporary files of the saves in
// progress and makes every later save fail with EINTR before it makes or
// links a file. Async-signal-safe.
void end_saves();

// Removes from the folder the temporary files that saves of processes that
// have since ended left there (a process killed in the moment between the
// link under a temporary name and the rename): the number removed, or -1
// with errno set when the folder can't be read.
int remove_stale_temporaries(int folder_fd);

// A file under a temporary name in a folder, known to remove_save_temporaries
// from its creation until release_temporary.
struct Temporary {
    Temporary() = default;
    Temporary(const Temporary&) = delete; // the list holds the address of name
    Temporary& operator=(const Temporary&) = delete;

    int fd = -1;          // open for writing, when it was made here
    int folder_fd = -1;   // the folder it is in; not owned
    std::string name;     // its name there
    void* slot = nullptr; // its entry in the list of temporary files
};

// Creates ".tracmeld-<process>-XXXXXX" in the folder folder_fd with the permission bits
// mode (less the umask) and opens it for writing: true, or false with errno set.
bool create_temporary(int folder_fd, unsigned mode, Temporary& temp);

// Takes the file off the list once it was renamed or removed; closes nothing.
void release_temporary(Temporary& temp);

// A save whose bytes arrive in pieces while they are made, for a regular
// target, new or existing. It owns what it has made: a save destroyed before
// it finished removes its file.
struct StreamedSave {
    StreamedSave() = default;
    StreamedSave(const StreamedSave&) = delete;
    StreamedSave& operator=(const StreamedSave&) = delete;
    ~StreamedSave();

    int folder_fd = -1;       // the target's folder
    bool owns_folder = false; // opened by the save, closed by it
    std::string name;         // the target's name in it
    bool replacing = false;   // a file (or, replace_link, a link) stands under name
    struct stat existing {
    };                 // what stands there: its owner and permission bits
    int fd = -1;       // the file being written: unnamed, or temp's
    Temporary temp;    // the named temporary file, where there is one
    uint64_t size = 0; // bytes written in order so far
    int error = 0;     // errno of the first failed write; later writes are dropped
    // Nothing was looked for under name before the file was made: a new
    // file is linked in under it, and only when something stands there is
    // that looked at.
    bool unlooked = false;
    bool checks_access = false; // a path of the user's: replaced only where writable
    unsigned found_mode = 0;    // what stood under name, when it was no file to replace
};

// Makes the file for the target at path, a path of the user's own: true, or
// false when the target is no regular file (new or existing) that can be
// replaced, or the file cannot be made. After false nothing has been made,
// and save_file with the whole output does what it always does.
bool start_streamed_save(const char* path, StreamedSave& save);

// The same for name in the folder folder_fd, as save_in_folder takes it:
// false with errno set (EEXIST and *found_mode for what stands there).
bool start_streamed_save_in(int folder_fd, const char* name, bool replace_link, StreamedSave& save,
                            unsigned* found_mode);

// Writes size bytes at offset in the file. A failure is kept for
// finish_streamed_save to report.
void write_streamed(StreamedSave& save, uint64_t offset, const uint8_t* data, size_t size);

// Syncs when it replaces a file, links the file in or renames it over the
// target, then syncs the folder when it replaced a file; on a failure the file
// is removed and errno tells why.
SaveResult finish_streamed_save(StreamedSave& save);

// Closes and removes the file, for a save whose bytes never came whole. errno
// is kept.
void abandon_streamed_save(StreamedSave& save);
