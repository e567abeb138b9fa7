// SPDX-License-Identifier: MIT
// SRC and DST of a tree conversion as paths, before they are opened: where
// they lie against each other, and DST made.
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
