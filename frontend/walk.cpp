// SPDX-License-Identifier: MIT
#include "frontend/walk.hpp"

#include "tracmeld/tracmeld.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace
{

struct Child {
    std::string name;
    bool is_folder;
    bool is_link;
    EntryKind kind;
    std::string reason;
};

bool ends_with_ignoring_case(const std::string& name, const char* suffix)
{
    const size_t length = std::strlen(suffix);
    if (name.size() < length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        char c = name[name.size() - length + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != suffix[i]) {
            return false;
        }
    }
    return true;
}

std::string join(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + "/" + name;
}

} // namespace

std::string file_kind(unsigned mode)
{
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    return "not a regular file";
}

std::string not_regular_reason(unsigned mode)
{
    return "not a regular file (" + file_kind(mode) + ")";
}

namespace
{

std::string folder_reason(int error)
{
    return std::string("the folder could not be read: ") + std::strerror(error);
}

// Classifies one name of a folder: a folder to enter, a MIDI file, or
// nothing (kind file with an empty name).
bool classify(int folder_fd, const dirent& found, Child& child)
{
    child.name = found.d_name;
    child.is_folder = false;
    child.is_link = false;
    child.kind = EntryKind::file;
    unsigned char type = found.d_type;
    if (type == DT_UNKNOWN) {
        struct stat status {
        };
        if (fstatat(folder_fd, found.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone, or not to be looked at: a MIDI name is left to fail when opened.
            return is_midi_name(child.name);
        }
        type = S_ISDIR(status.st_mode)    ? DT_DIR
               : S_ISREG(status.st_mode)  ? DT_REG
               : S_ISLNK(status.st_mode)  ? DT_LNK
               : S_ISFIFO(status.st_mode) ? DT_FIFO
                                          : DT_CHR; // any other special file
    }
    if (type == DT_DIR) {
        child.is_folder = true;
        return true;
    }
    if (!is_midi_name(child.name)) {
        return false;
    }
    if (type == DT_REG) {
        return true;
    }
    child.is_link = type == DT_LNK;
    struct stat status {
    };
    // A link is followed to see what it names; a folder is not entered.
    if (fstatat(folder_fd, found.d_name, &status, 0) != 0 || S_ISREG(status.st_mode)) {
        return true; // a dangling link fails when opened, as the tool fails on it
    }
    child.kind = EntryKind::not_regular;
    child.reason = not_regular_reason(status.st_mode);
    if (type == DT_LNK && S_ISDIR(status.st_mode)) {
        child.reason = "a symbolic link to a folder, not followed";
    }
    return true;
}

// Reads the names of one folder; false with errno set when it can't be read.
bool read_folder(int source_fd, const std::string& relative, std::vector<Child>& children)
{
    // Opened from SRC's own descriptor, never through a link: a folder that
    // became one since it was listed is not entered.
    const int fd = tracmeld_open_folder(source_fd, relative.c_str(), 0);
    if (fd < 0) {
        return false;
    }
    DIR* folder = fdopendir(fd);
    if (folder == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* found = readdir(folder);
        if (found == nullptr) {
            break;
        }
        if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0) {
            continue;
        }
        Child child;
        if (classify(fd, *found, child)) {
            children.push_back(std::move(child));
        }
    }
    const int error = errno;
    closedir(folder);
    errno = error;
    if (error != 0) {
        return false;
    }
    std::sort(children.begin(), children.end(),
              [](const Child& a, const Child& b) { return a.name < b.name; });
    return true;
}

// The folders are read one at a time and closed before their subfolders are
// entered, so the depth of a tree costs no file descriptors.
void walk(int source_fd, const std::string& relative, std::vector<Entry>& entries,
          const std::atomic<int>& stop)
{
    if (stop.load() != 0) {
        return;
    }
    std::vector<Child> children;
    if (!read_folder(source_fd, relative, children)) {
        const int error = errno;
        entries.push_back(
            {relative.empty() ? "." : relative, EntryKind::folder_error, folder_reason(error)});
        return;
    }
    for (Child& child : children) {
        if (child.is_folder) {
            walk(source_fd, join(relative, child.name), entries, stop);
        } else {
            entries.push_back(
                {join(relative, child.name), child.kind, std::move(child.reason), child.is_link});
        }
    }
}

// The path without "." and empty components; false when it is absolute or
// climbs with "..", which would lead outside SRC and DST.
bool normalise(const std::string& listed, std::string& path)
{
    if (listed[0] == '/') {
        return false;
    }
    path.clear();
    size_t start = 0;
    while (start <= listed.size()) {
        size_t end = listed.find('/', start);
        if (end == std::string::npos) {
            end = listed.size();
        }
        const std::string part = listed.substr(start, end - start);
        if (part == "..") {
            return false;
        }
        if (!part.empty() && part != ".") {
            path = join(path, part);
        }
        start = end + 1;
    }
    return !path.empty();
}

void add_listed(const std::string& listed, std::unordered_set<std::string>& seen,
                std::vector<Entry>& entries)
{
    std::string path;
    if (!normalise(listed, path)) {
        if (seen.insert(listed).second) {
            entries.push_back({listed, EntryKind::bad_path, "not a path below SRC"});
        }
        return;
    }
    if (!seen.insert(path).second) {
        return;
    }
    if (!is_midi_name(path)) {
        entries.push_back(
            {path, EntryKind::not_midi, "not a MIDI file name (.mid, .midi, .kar, .smf)"});
        return;
    }
    // The last part of a listed path is followed, as the user named it; the
    // folders on its way are not.
    entries.push_back({path, EntryKind::file, {}, true});
}

} // namespace

bool is_midi_name(const std::string& name)
{
    return ends_with_ignoring_case(name, ".mid") || ends_with_ignoring_case(name, ".midi") ||
           ends_with_ignoring_case(name, ".kar") || ends_with_ignoring_case(name, ".smf");
}

void list_tree(int source_fd, std::vector<Entry>& entries, const std::atomic<int>& stop)
{
    walk(source_fd, {}, entries, stop);
}

int list_paths(int fd, bool null_separated, std::vector<Entry>& entries, int wake_fd,
               const std::atomic<int>& stop)
{
    std::string text;
    char piece[65536];
    for (;;) {
        // A read waits only in poll, which a signal's write to wake_fd ends:
        // a list whose writer never comes, or never writes, does not hold up
        // a stop. A FIFO opened without waiting for a writer is not at its end
        // before one has come and gone.
        pollfd ready[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (stop.load() != 0) {
            return 0;
        }
        const int polled = poll(ready, wake_fd >= 0 ? 2 : 1, -1);
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled < 0) {
            return -1;
        }
        if (ready[0].revents == 0) {
            continue; // woken: the stop is seen above
        }
        const ssize_t got = read(fd, piece, sizeof piece);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        text.append(piece, static_cast<size_t>(got));
    }
    const char separator = null_separated ? '\0' : '\n';
    std::unordered_set<std::string> seen;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            add_listed(text.substr(start, end - start), seen, entries);
        }
        start = end + 1;
    }
    return 0;
}
