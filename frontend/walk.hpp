// SPDX-License-Identifier: MIT
// The list of files a run works through: the MIDI files found below SRC, or
// the paths of a list file.
#pragma once

#include <atomic>
#include <string>
#include <vector>

enum class EntryKind {
    file,        // to convert (a regular file, or whatever the path turns out to be)
    not_regular, // a FIFO, device, socket or link to a folder: passed over
    not_midi,    // a listed path whose name is not a MIDI file's: passed over
    bad_path,    // a listed path that leaves SRC: passed over
    folder_error // a folder that could not be read: failed
};

struct Entry {
    std::string path; // relative to SRC, without "." or empty components
    EntryKind kind;
    std::string reason; // why, for every kind but file
    bool link = false;  // a symbolic link to a file, listed as one: the file is read
};

// True for names ending in .mid, .midi, .kar or .smf, in any case.
bool is_midi_name(const std::string& name);

// What a file of this mode is when it is no regular file, e.g. "a FIFO".
std::string file_kind(unsigned mode);

// Why a file of this mode is passed over, e.g. "not a regular file (a FIFO)".
std::string not_regular_reason(unsigned mode);

// Lists every MIDI file below the folder source_fd, folder by folder, each
// folder's names in byte order. Symbolic links to files are listed, links to
// folders are not followed; every folder is opened from source_fd, never
// through a link. Folders that can't be read become folder_error entries.
// Returns early, with what was found so far, once stop is set.
void list_tree(int source_fd, std::vector<Entry>& entries, const std::atomic<int>& stop);

// Lists the paths in the text read from fd, separated by line feeds or, with
// null_separated, by NUL bytes. Empty items are dropped, "." components and
// repeated slashes removed, and a path listed twice is taken once. Returns
// early, with nothing listed, once stop is set; a signal that sets it writes
// to wake_fd (-1 for none). 0, or -1 with errno set when the list can't be
// read.
int list_paths(int fd, bool null_separated, std::vector<Entry>& entries, int wake_fd,
               const std::atomic<int>& stop);
