// SPDX-License-Identifier: MIT
// SRC and DST of a tree conversion: where they lie against each other, DST
// made, and both opened, as every front end that converts a tree starts.
#pragma once

#include <string>

// The path without the slashes at its end ("/" stays).
std::string without_trailing_slashes(std::string path);

// The absolute path, links resolved, of a path that may not exist yet: its
// deepest existing part resolved and the rest appended, "." and ".." applied.
// Empty when not even the working folder resolves.
std::string resolved_path(const std::string& path);

// True when inner lies below outer (both resolved); false for the same folder.
bool lies_inside(const std::string& inner, const std::string& outer);

// mkdir -p: 0, or -1 with errno set.
int make_folders(const std::string& path);

// How opening SRC and DST went.
enum class TreeOpening {
    opened,
    source_unreadable,   // SRC can't be opened as a folder: error
    target_inside,       // DST lies inside SRC
    source_inside,       // SRC lies inside DST: outputs would replace inputs not yet read
    target_not_made,     // DST can't be made or opened: error
    target_not_writable, // DST can't be written into: error
};

struct TreeFolders {
    int source_fd = -1;
    int target_fd = -1; // source_fd in place; -1 in a dry run whose DST is not there
    bool in_place = false;
    int error = 0;
};

// Opens SRC, checks where SRC and DST lie, makes DST (not in a dry run) and
// opens it. Every file below them is then reached from these descriptors,
// never through a link. On failure nothing is left open.
TreeOpening open_tree(const std::string& source, const std::string& target, bool dry_run,
                      TreeFolders& folders);
