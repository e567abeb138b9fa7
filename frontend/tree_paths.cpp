// SPDX-License-Identifier: MIT
#include "frontend/tree_paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Works out how a source and a target folder lie to each other, creates the target and hands out
// descriptors for both. open_tree opens the source first, compares the two paths as resolved_path
// gives them, and only then lets make_folders create the target. Its failures go through refuse,
// which closes what was opened. lies_inside compares plain text, so it needs both paths resolved.
std::string without_trailing_slashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string resolved_path(const std::string& path)
{
    // For /a/new/x with only /a there, existing shrinks to /a while rest collects x, then new;
    // reading rest backwards restores the order.
    std::string existing = path;
    std::vector<std::string> rest;
    for (;;) {
        char* real = realpath(existing.c_str(), nullptr);
        if (real != nullptr) {
            std::string resolved = real;
            std::free(real);
            for (auto part = rest.rbegin(); part != rest.rend(); ++part) {
                if (*part == "..") {
                    // The root is its own parent: / stays /, /a becomes /, and /a/b becomes /a.
                    resolved.erase(resolved.rfind('/') == 0 ? 1 : resolved.rfind('/'));
                } else if (!part->empty() && *part != ".") {
                    resolved += (resolved == "/" ? "" : "/") + *part;
                }
            }
            return resolved;
        }
        const std::string::size_type slash = existing.rfind('/');
        if (existing == "." || existing == "/") {
            return {};
        }
        rest.push_back(slash == std::string::npos ? existing : existing.substr(slash + 1));
        existing = slash == std::string::npos ? "." : slash == 0 ? "/" : existing.substr(0, slash);
    }
}

bool lies_inside(const std::string& inner, const std::string& outer)
{
    if (inner == outer) {
        return false;
    }
    // The slash added to outer keeps /ab from counting as inside /a. The root already ends in one,
    // so it is handled apart.
    return outer == "/" || inner.compare(0, outer.size() + 1, outer + "/") == 0;
}

int make_folders(const std::string& path)
{
    struct stat status {
    };
    if (stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            return 0;
        }
        errno = ENOTDIR;
        return -1;
    }
    const std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos && slash != 0 && make_folders(path.substr(0, slash)) != 0) {
        return -1;
    }
    // EEXIST counts as success: for a/b/ the recursion has already made a/b, and another process
    // may have made the folder since the stat.
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        return -1;
    }
    return 0;
}

namespace
{
// The error arrives as a value, so the closes here cannot change what is reported.
TreeOpening refuse(TreeFolders& folders, TreeOpening why, int error)
{
    // In place both fields hold one descriptor, which must be closed only once.
    if (folders.target_fd >= 0 && folders.target_fd != folders.source_fd) {
        close(folders.target_fd);
    }
    if (folders.source_fd >= 0) {
        close(folders.source_fd);
    }
    folders = TreeFolders{};
    folders.error = error;
    return why;
}
} // namespace

TreeOpening open_tree(const std::string& source, const std::string& target, bool dry_run,
                      TreeFolders& folders)
{
    folders = TreeFolders{};
    folders.source_fd = open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folders.source_fd < 0) {
        return refuse(folders, TreeOpening::source_unreadable, errno);
    }
    const std::string real_source = resolved_path(source);
    const std::string real_target = resolved_path(target);
    // An empty path could not be resolved; two of them would compare equal and pass for in place.
    const bool both = !real_source.empty() && !real_target.empty();
    // Both placement checks come before make_folders, so a refused target is not created.
    if (both && lies_inside(real_target, real_source)) {
        return refuse(folders, TreeOpening::target_inside, 0);
    }
    if (both && lies_inside(real_source, real_target)) {
        return refuse(folders, TreeOpening::source_inside, 0);
    }
    folders.in_place = both && real_source == real_target;
    if (folders.in_place) {
        folders.target_fd = folders.source_fd;
        return TreeOpening::opened;
    }
    if (!dry_run && make_folders(target) != 0) {
        return refuse(folders, TreeOpening::target_not_made, errno);
    }
    folders.target_fd = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dry_run) {
        return TreeOpening::opened; // a DST not there yet is what a dry run shows
    }
    if (folders.target_fd < 0) {
        return refuse(folders, TreeOpening::target_not_made, errno);
    }
    // A DST that can't be written into would fail every file alike: one
    // answer instead. Folders below it are each file's own matter.
    if (faccessat(folders.target_fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        return refuse(folders, TreeOpening::target_not_writable, errno);
    }
    return TreeOpening::opened;
}
