// SPDX-License-Identifier: MIT
// Opening folders below a folder held open, never through a symbolic link,
// so that a tree's paths stay inside it whatever is swapped in meanwhile.
#pragma once

// Opens the folder relative below the folder root_fd ("" or "." is root_fd's
// own), each part of the way a folder and never a link; with make, missing
// parts are made (0777 less the umask). A descriptor to close, or -1 with
// errno set: ELOOP where a link is in the way, ENOTDIR where something else
// is, and nothing is ever opened through either.
int open_folder_below(int root_fd, const char* relative, bool make);
