// SPDX-License-Identifier: MIT
#include "save/folders.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The whole way in one call, where the kernel has it: no link followed, no
// step above root_fd.
int open_beneath(int root_fd, const char* relative)
{
#ifdef SYS_openat2
    open_how how{};
    how.flags = static_cast<uint64_t>(O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, root_fd, relative, &how, sizeof how));
#else
    (void)root_fd;
    (void)relative;
    errno = ENOSYS;
    return -1;
#endif
}

// One part of the way, made first where it is missing and asked for.
int open_part(int folder_fd, const std::string& part, bool make)
{
    int fd = openat(folder_fd, part.c_str(), FOLDER_FLAGS);
    if (fd < 0 && errno == ENOENT && make) {
        if (mkdirat(folder_fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
            return -1;
        }
        fd = openat(folder_fd, part.c_str(), FOLDER_FLAGS);
    }
    if (fd < 0 && errno == ENOTDIR) {
        // O_NOFOLLOW meets a link as ELOOP, but not every system says so.
        struct stat status {
        };
        if (fstatat(folder_fd, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(status.st_mode)) {
            errno = ELOOP;
        }
    }
    return fd;
}

// Part by part, each relative to the one before.
int open_part_by_part(int root_fd, const std::string& relative, bool make)
{
    int fd = openat(root_fd, ".", FOLDER_FLAGS);
    size_t start = 0;
    while (fd >= 0 && start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) {
            end = relative.size();
        }
        const std::string part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            close(fd);
            errno = EXDEV;
            return -1;
        }
        const int next = open_part(fd, part, make);
        const int error = errno;
        close(fd);
        errno = error;
        fd = next;
    }
    return fd;
}

} // namespace

int open_folder_below(int root_fd, const char* relative, bool make)
{
    if (relative[0] == '\0') {
        relative = ".";
    }
    const int fd = open_beneath(root_fd, relative);
    if (fd >= 0) {
        return fd;
    }
    // Done again part by part: to make what is missing, to tell a link from
    // another file, or where the kernel lacks the one call.
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR || errno == ENOSYS ||
        errno == EXDEV || errno == EAGAIN) {
        return open_part_by_part(root_fd, relative, make);
    }
    return -1;
}
