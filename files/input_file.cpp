// SPDX-License-Identifier: MIT
#include "files/input_file.hpp"

#include "files/input_start.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The most one read asks for: Linux hands over at most about 2 GiB a call.
constexpr size_t LARGEST_READ = size_t{1} << 30;

uint32_t file_type(mode_t mode)
{
    if (S_ISREG(mode)) {
        return TRACMELD_FILE_REGULAR;
    }
    if (S_ISDIR(mode)) {
        return TRACMELD_FILE_FOLDER;
    }
    if (S_ISLNK(mode)) {
        return TRACMELD_FILE_SYMBOLIC_LINK;
    }
    if (S_ISFIFO(mode)) {
        return TRACMELD_FILE_FIFO;
    }
    if (S_ISCHR(mode)) {
        return TRACMELD_FILE_CHARACTER_DEVICE;
    }
    if (S_ISBLK(mode)) {
        return TRACMELD_FILE_BLOCK_DEVICE;
    }
    if (S_ISSOCK(mode)) {
        return TRACMELD_FILE_SOCKET;
    }
    return TRACMELD_FILE_OTHER;
}

// What a path that could not be opened names, for the words of the failure:
// a socket (which no open takes), a link not to be followed or a device
// without its driver is no regular file; anything else could not be read.
int16_t open_failed(InputFile& file, int folder_fd, const char* path, bool no_follow)
{
    const int error = errno;
    struct stat status {
    };
    if (fstatat(folder_fd, path, &status, no_follow ? AT_SYMLINK_NOFOLLOW : 0) == 0) {
        file.type = file_type(status.st_mode);
    }
    if (file.type != TRACMELD_FILE_NONE && file.type != TRACMELD_FILE_REGULAR &&
        file.type != TRACMELD_FILE_FOLDER) {
        return stop_input(file, TRACMELD_REASON_NOT_REGULAR, error);
    }
    return stop_input(file, TRACMELD_REASON_READ_ERROR, error);
}

} // namespace

int16_t read_input_bytes(InputFile& file, uint8_t* data, size_t count)
{
    while (count != 0) {
        const ssize_t got = read(file.fd, data, count < LARGEST_READ ? count : LARGEST_READ);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return stop_input(file, TRACMELD_REASON_READ_ERROR, errno);
        }
        if (got == 0) {
            return stop_input(file, TRACMELD_REASON_CHANGED, 0);
        }
        data += got;
        count -= static_cast<size_t>(got);
    }
    return 0;
}

int16_t open_input_file(Conversion& state, InputFile& file, int folder_fd, const char* path,
                        bool no_follow)
{
    if (path == nullptr) {
        return stop_input(file, TRACMELD_REASON_READ_ERROR, EFAULT);
    }
    // Without O_NONBLOCK the open of a FIFO waits for a writer, for good.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
    file.fd = openat(folder_fd, path, flags);
    if (file.fd < 0) {
        return open_failed(file, folder_fd, path, no_follow);
    }
    struct stat status {
    };
    if (fstat(file.fd, &status) != 0) {
        return stop_input(file, TRACMELD_REASON_READ_ERROR, errno);
    }
    file.type = file_type(status.st_mode);
    file.size = status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
    file.modified = status.st_mtim;
    return start_reading_input(state, file);
}

int16_t read_input_rest(InputFile& file, uint8_t* data)
{
    std::memcpy(data, file.start, file.start_length);
    const auto size = static_cast<size_t>(file.size);
    if (read_input_bytes(file, data + file.start_length, size - file.start_length) != 0) {
        return -1;
    }
    // Bytes written meanwhile, where they were read or behind them, show in
    // the size or the time of change.
    struct stat status {
    };
    if (fstat(file.fd, &status) != 0) {
        return stop_input(file, TRACMELD_REASON_READ_ERROR, errno);
    }
    if (static_cast<uint64_t>(status.st_size) != file.size ||
        status.st_mtim.tv_sec != file.modified.tv_sec ||
        status.st_mtim.tv_nsec != file.modified.tv_nsec) {
        return stop_input(file, TRACMELD_REASON_CHANGED, 0);
    }
    file.read = true;
    return 0;
}

void close_input_file(InputFile& file)
{
    if (file.fd >= 0) {
        const int saved_errno = errno;
        close(file.fd);
        errno = saved_errno;
        file.fd = -1;
    }
}
