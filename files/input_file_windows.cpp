// SPDX-License-Identifier: MIT
// Reading an input file on Windows: the path is opened once, and from then on
// the file is looked at and read through its handle alone. The handle lets
// others read, write and rename the file, as the POSIX descriptor does; a change
// meanwhile shows in its size or time of change.
#include "files/input_file.hpp"
#include "files/input_start.hpp"
#include "files/wide_paths.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <windows.h>

namespace
{

// The most one ReadFile asks for: its count is 32 bits.
constexpr size_t LARGEST_READ = size_t{1} << 30;

HANDLE handle_of(const InputFile& file)
{
    return system_handle(file.fd);
}

// The time of change as a timespec of 100-nanosecond ticks since 1601.
timespec change_time(const FILETIME& written)
{
    const uint64_t ticks =
        (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    timespec time{};
    time.tv_sec = static_cast<time_t>(ticks / 10000000U);
    time.tv_nsec = static_cast<long>((ticks % 10000000U) * 100U);
    return time;
}

// What the open handle is; a reparse point is only ever opened itself with no_follow.
bool look_at(InputFile& file, BY_HANDLE_FILE_INFORMATION& information)
{
    HANDLE handle = handle_of(file);
    switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
        file.type = TRACMELD_FILE_CHARACTER_DEVICE;
        return true;
    case FILE_TYPE_PIPE:
        file.type = TRACMELD_FILE_FIFO;
        return true;
    case FILE_TYPE_DISK:
        break;
    default:
        file.type = TRACMELD_FILE_OTHER;
        return true;
    }
    if (GetFileInformationByHandle(handle, &information) == 0) {
        return false;
    }
    const DWORD attributes = information.dwFileAttributes;
    file.type = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? TRACMELD_FILE_SYMBOLIC_LINK
                : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? TRACMELD_FILE_FOLDER
                                                                 : TRACMELD_FILE_REGULAR;
    file.size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    file.modified = change_time(information.ftLastWriteTime);
    return true;
}

} // namespace

int16_t read_input_bytes(InputFile& file, uint8_t* data, size_t count)
{
    HANDLE handle = handle_of(file);
    while (count != 0) {
        DWORD got = 0;
        const auto asked = static_cast<DWORD>(count < LARGEST_READ ? count : LARGEST_READ);
        if (ReadFile(handle, data, asked, &got, nullptr) == 0) {
            return stop_input(file, TRACMELD_REASON_READ_ERROR, errno_from_windows(GetLastError()));
        }
        if (got == 0) {
            return stop_input(file, TRACMELD_REASON_CHANGED, 0);
        }
        data += got;
        count -= got;
    }
    return 0;
}

int16_t open_input_file(Conversion& state, InputFile& file, int folder_fd, const char* path,
                        bool no_follow)
{
    std::wstring whole;
    if (path == nullptr) {
        return stop_input(file, TRACMELD_REASON_READ_ERROR, EFAULT);
    }
    if (!path_below(folder_fd, path, whole)) {
        return stop_input(file, TRACMELD_REASON_READ_ERROR, errno);
    }
    // Backup semantics open a folder too, so that it is told from a file.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN |
                        (no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE handle = CreateFileW(whole.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return stop_input(file, TRACMELD_REASON_READ_ERROR, errno_from_windows(GetLastError()));
    }
    file.fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (file.fd < 0) {
        CloseHandle(handle);
        return stop_input(file, TRACMELD_REASON_READ_ERROR, EMFILE);
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!look_at(file, information)) {
        return stop_input(file, TRACMELD_REASON_READ_ERROR, errno_from_windows(GetLastError()));
    }
    return start_reading_input(state, file);
}

int16_t read_input_rest(InputFile& file, uint8_t* data)
{
    std::memcpy(data, file.start, file.start_length);
    const auto size = static_cast<size_t>(file.size);
    if (read_input_bytes(file, data + file.start_length, size - file.start_length) != 0) {
        return -1;
    }
    const uint64_t size_read = file.size;
    const timespec modified = file.modified;
    BY_HANDLE_FILE_INFORMATION information{};
    if (!look_at(file, information)) {
        return stop_input(file, TRACMELD_REASON_READ_ERROR, errno_from_windows(GetLastError()));
    }
    const bool changed = file.size != size_read || file.modified.tv_sec != modified.tv_sec ||
                         file.modified.tv_nsec != modified.tv_nsec;
    file.size = size_read;
    file.modified = modified;
    if (changed) {
        return stop_input(file, TRACMELD_REASON_CHANGED, 0);
    }
    file.read = true;
    return 0;
}

void close_input_file(InputFile& file)
{
    if (file.fd >= 0) {
        const int saved_errno = errno;
        _close(file.fd);
        errno = saved_errno;
        file.fd = -1;
    }
}
