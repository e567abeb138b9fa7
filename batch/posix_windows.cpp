// SPDX-License-Identifier: MIT
// The POSIX calls of tracmeld-batch on Windows (batch/windows/posix.hpp).
#include "batch/windows/dirent.h"
#include "batch/windows/poll.h"
#include "batch/windows/posix.hpp"
#include "batch/windows/sys/ioctl.h"
#include "files/wide_paths.hpp"
#include "tracmeld/tracmeld.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <windows.h>

namespace
{

// These bits steer this layer and are stripped before _wopen sees them. O_DIRECTORY sends open to
// open_folder_path, and O_CLOEXEC needs no test because _O_NOINHERIT is added to every file opened
// that way.
constexpr int NOT_RUNTIME_FLAGS = O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
// The most one read or write of the runtime is given: its count is 32 bits.
constexpr size_t LARGEST_PIECE = size_t{1} << 30;

// Must follow the failed Windows call directly, since another call in between may replace the last
// error. The -1 lets callers return the result as their own; those that return a pointer use it
// only to set errno.
int fail_with_last_error()
{
    errno = errno_from_windows(GetLastError());
    return -1;
}

// The folder at path, followed as POSIX follows SRC and DST themselves.
int open_folder_path(const std::wstring& path)
{
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. Leaving out
    // FILE_SHARE_DELETE keeps others from renaming or deleting the folder while the descriptor is
    // open.
    HANDLE handle = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return fail_with_last_error();
    }
    // The open above succeeds for a plain file too, so the attribute decides. realpath counts on
    // the failure for a file to take its other branch.
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(handle);
        errno = ENOTDIR;
        return -1;
    }
    // On success the descriptor owns the handle and _close ends both, so CloseHandle belongs only
    // to the failure path.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

// Gives the type and permission bits, or 0 on failure with the last error still set for the
// caller; 0 is free for this because each success carries a type bit. Size and time are filled
// only past the device and pipe checks, so callers clear status first. The path matters only with
// no_follow.
unsigned mode_of(HANDLE handle, const std::wstring& path, bool no_follow, struct stat& status)
{
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_CHAR) {
        return S_IFCHR | 0666;
    }
    if (type == FILE_TYPE_PIPE) {
        return S_IFIFO | 0666;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information) == 0) {
        return 0;
    }
    const DWORD attributes = information.dwFileAttributes;
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301.
    const uint64_t size =
        (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    status.st_size = static_cast<int64_t>(size);
    // A FILETIME counts steps of 100 ns from 1601, so 10000001 ticks become 1 s and 100 ns. The
    // epoch is not moved to 1970: these times serve for comparing files with each other.
    const uint64_t ticks =
        (static_cast<uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
        information.ftLastWriteTime.dwLowDateTime;
    status.st_mtim.tv_sec = static_cast<time_t>(ticks / 10000000U);
    status.st_mtim.tv_nsec = static_cast<long>((ticks % 10000000U) * 100U);
    const unsigned bits = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    // Tested before the folder attribute, because a link to a folder can carry both attributes and
    // must be told as a link.
    if (no_follow && ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || is_link_by_name(path))) {
        return S_IFLNK | 0777;
    }
    return ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? S_IFDIR : S_IFREG) | bits;
}

} // namespace

// The whole listing is taken by fdopendir and only walked by readdir. It owns fd, which closedir
// closes.
struct DIR {
    int fd = -1;
    std::vector<dirent> entries;
    size_t next = 0;
};

int open(const char* path, int flags, int mode)
{
    std::wstring wide;
    if (!wide_from_utf8(path, wide)) {
        return -1;
    }
    if ((flags & O_DIRECTORY) != 0) {
        return open_folder_path(wide);
    }
    // Without _O_BINARY the runtime would translate line ends and so change the bytes of binary
    // files.
    return _wopen(wide.c_str(), (flags & ~NOT_RUNTIME_FLAGS) | _O_BINARY | _O_NOINHERIT, mode);
}

// The name is joined to the folder's path and turned back into UTF-8, because open takes UTF-8 and
// widens it again.
int openat(int folder_fd, const char* name, int flags, int mode)
{
    if (folder_fd == AT_FDCWD) {
        return open(name, flags, mode);
    }
    std::wstring whole;
    if (!path_below(folder_fd, name, whole)) {
        return -1;
    }
    return open(utf8_from_wide(whole.c_str()).c_str(), flags, mode);
}

int dup(int fd)
{
    return _dup(fd);
}

// The offset goes in with the call, split into halves: 4294967301 becomes OffsetHigh 1 and Offset
// 5. One call gives at most LARGEST_PIECE bytes, so a larger read needs a loop in the caller.
ssize_t pread(int fd, void* data, size_t size, off_t offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD count = 0;
    const auto piece = static_cast<DWORD>(size < LARGEST_PIECE ? size : LARGEST_PIECE);
    if (ReadFile(system_handle(fd), data, piece, &count, &at) == 0) {
        // With an offset given, ReadFile reports a start at or past the end as an error, where
        // POSIX returns 0 bytes.
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        return fail_with_last_error();
    }
    return static_cast<ssize_t>(count);
}

ssize_t read(int fd, void* data, size_t size)
{
    return _read(fd, data, static_cast<unsigned>(size < LARGEST_PIECE ? size : LARGEST_PIECE));
}

ssize_t write(int fd, const void* data, size_t size)
{
    const auto piece = static_cast<unsigned>(size < LARGEST_PIECE ? size : LARGEST_PIECE);
    HANDLE handle = system_handle(fd);
    DWORD console_mode = 0;
    // GetConsoleMode fails for a file or pipe, so redirected standard error gets the UTF-8 bytes
    // unchanged.
    if (fd != STDERR_FILENO || GetConsoleMode(handle, &console_mode) == 0) {
        return _write(fd, data, piece);
    }
    // The words on standard error are UTF-8; a console shows them in its own
    // characters. Each line is written whole, so no character is split.
    const auto* text = static_cast<const char*>(data);
    // The first call only counts the UTF-16 units, the second fills them in: the two bytes of an e
    // with an acute accent become one unit.
    const int count = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(piece), nullptr, 0);
    std::wstring wide(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(piece), &wide[0], count);
    DWORD written = 0;
    if (count != 0 &&
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(count), &written, nullptr) == 0) {
        return fail_with_last_error();
    }
    // The count is in the caller's UTF-8 bytes, not in UTF-16 units, so that a loop advancing by
    // the result stays in step.
    return static_cast<ssize_t>(piece);
}

int close(int fd)
{
    return _close(fd);
}

int isatty(int fd)
{
    return _isatty(fd);
}

int stat(const char* path, struct stat* status)
{
    return fstatat(AT_FDCWD, path, status, 0);
}

int fstatat(int folder_fd, const char* name, struct stat* status, int flags)
{
    std::wstring whole;
    if (!path_below(folder_fd, name, whole)) {
        return -1;
    }
    const bool no_follow = (flags & AT_SYMLINK_NOFOLLOW) != 0;
    // Asking only for attributes, with all sharing allowed, lets a file be looked at while others
    // hold it open. FILE_FLAG_OPEN_REPARSE_POINT opens the link itself instead of what it leads
    // to.
    HANDLE handle = CreateFileW(
        whole.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return fail_with_last_error();
    }
    *status = {};
    const unsigned mode = mode_of(handle, whole, no_follow, *status);
    // Kept before CloseHandle, which may replace the last error that mode_of left.
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (mode == 0) {
        errno = errno_from_windows(error);
        return -1;
    }
    status->st_mode = mode;
    return 0;
}

int fstat(int fd, struct stat* status)
{
    *status = {};
    const unsigned mode = mode_of(system_handle(fd), std::wstring(), false, *status);
    if (mode == 0) {
        return fail_with_last_error();
    }
    status->st_mode = mode;
    return 0;
}

// Tests access by opening the entry and closing it again. Only W_OK asks for more than attributes;
// other modes succeed when the entry can be opened for those. The name "." stands for the folder
// itself, so its path is taken without a join.
int faccessat(int folder_fd, const char* name, int mode, int flags)
{
    (void)flags;
    std::wstring whole;
    const bool found = std::strcmp(name, ".") == 0 ? folder_path(folder_fd, whole)
                                                   : path_below(folder_fd, name, whole);
    if (!found) {
        return -1;
    }
    // A folder's read-only attribute keeps nothing out of it; its access list does.
    const DWORD access =
        (mode & W_OK) != 0 ? FILE_ADD_FILE | FILE_WRITE_DATA : FILE_READ_ATTRIBUTES;
    HANDLE handle =
        CreateFileW(whole.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return fail_with_last_error();
    }
    CloseHandle(handle);
    return 0;
}

// The mode has no effect: with null security attributes the folder takes its access list from its
// parent.
int mkdir(const char* path, int mode)
{
    (void)mode;
    std::wstring wide;
    if (!wide_from_utf8(path, wide)) {
        return -1;
    }
    return CreateDirectoryW(wide.c_str(), nullptr) != 0 ? 0 : fail_with_last_error();
}

// Returns memory from malloc that the caller frees, and does not fill resolved. The path is asked
// of an opened folder, so links on the way are followed; for a file only its folder is resolved
// and its own name is kept as given.
char* realpath(const char* path, char* resolved)
{
    (void)resolved;
    std::wstring wide;
    if (!wide_from_utf8(path, wide)) {
        return nullptr;
    }
    const int fd = open_folder_path(wide);
    std::wstring found;
    if (fd < 0) {
        // A file, not a folder: its folder's path and its name.
        std::wstring folder;
        std::wstring name;
        split_path(wide, folder, name);
        if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
            errno = ENOENT;
            return nullptr;
        }
        const int folder_fd = open_folder_path(folder);
        if (folder_fd < 0 || !folder_path(folder_fd, found)) {
            if (folder_fd >= 0) {
                _close(folder_fd);
            }
            return nullptr;
        }
        _close(folder_fd);
        found += L"\\" + name;
    } else {
        const bool known = folder_path(fd, found);
        _close(fd);
        if (!known) {
            return nullptr;
        }
    }
    // Drops the prefix for long paths, so \\?\C:\songs ends as C:/songs once the separators are
    // turned.
    if (found.compare(0, 4, L"\\\\?\\") == 0) {
        found.erase(0, 4);
    }
    std::replace(found.begin(), found.end(), L'\\', L'/');
    const std::string utf8 = utf8_from_wide(found.c_str());
    char* copy = static_cast<char*>(std::malloc(utf8.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, utf8.c_str(), utf8.size() + 1);
    }
    return copy;
}

int pipe2(int fds[2], int flags)
{
    if (_pipe(fds, 4096, _O_BINARY | _O_NOINHERIT) != 0) {
        return -1;
    }
    // Both ends are switched, so a read from an empty pipe or a write to a full one returns
    // instead of waiting.
    if ((flags & O_NONBLOCK) != 0) {
        DWORD no_wait = PIPE_NOWAIT;
        SetNamedPipeHandleState(system_handle(fds[0]), &no_wait, nullptr, nullptr);
        SetNamedPipeHandleState(system_handle(fds[1]), &no_wait, nullptr, nullptr);
    }
    return 0;
}

long sysconf(int name)
{
    if (name != _SC_NPROCESSORS_ONLN) {
        errno = EINVAL;
        return -1;
    }
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return static_cast<long>(system.dwNumberOfProcessors);
}

int posix_cpu_count(const cpu_set_t* set)
{
    int count = 0;
    // Each step clears the lowest set bit: 1011 becomes 1010, 1000, then 0, for a count of 3.
    for (unsigned long long mask = set->mask; mask != 0; mask &= mask - 1) {
        ++count;
    }
    return count;
}

// Answers for the calling process, whatever process is passed.
int sched_getaffinity(int process, size_t size, cpu_set_t* set)
{
    (void)process;
    (void)size;
    DWORD_PTR mine = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &system) == 0) {
        return fail_with_last_error();
    }
    set->mask = mine;
    return 0;
}

// Looks at every handle in turns 5 ms apart. The events asked for are not read: revents is POLLIN,
// POLLHUP or 0, and anything but a pipe counts as ready at once. Negative descriptors are passed
// over.
int poll(struct pollfd* fds, unsigned long count, int timeout_ms)
{
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        int ready = 0;
        for (unsigned long i = 0; i < count; ++i) {
            fds[i].revents = 0;
            if (fds[i].fd < 0) {
                continue;
            }
            HANDLE handle = system_handle(fds[i].fd);
            DWORD waiting = 0;
            const bool pipe = GetFileType(handle) == FILE_TYPE_PIPE;
            const bool peeked =
                !pipe || PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr) != 0;
            if (!peeked && GetLastError() == ERROR_BROKEN_PIPE) {
                fds[i].revents = POLLHUP; // the writer is gone: a read sees the end
            } else if (!pipe || !peeked || waiting != 0) {
                // A pipe that can't be looked into (Wine's of another system's) is
                // read, and waited for there.
                fds[i].revents = POLLIN;
            }
            ready += fds[i].revents != 0 ? 1 : 0;
        }
        if (ready != 0) {
            return ready;
        }
        // Checked after a full look, so a timeout of 0 looks once and a negative one waits until
        // something is ready.
        if (timeout_ms >= 0 && GetTickCount64() - start >= static_cast<ULONGLONG>(timeout_ms)) {
            return 0;
        }
        Sleep(5);
    }
}

int ioctl(int fd, unsigned long request, struct winsize* size)
{
    CONSOLE_SCREEN_BUFFER_INFO console{};
    if (request != TIOCGWINSZ || GetConsoleScreenBufferInfo(system_handle(fd), &console) == 0) {
        errno = ENOTTY;
        return -1;
    }
    *size = {};
    // The window's edges are inclusive: Left 0 and Right 79 make 80 columns. The scrollback
    // buffer's size is not used.
    size->ws_col = static_cast<unsigned short>(console.srWindow.Right - console.srWindow.Left + 1);
    size->ws_row = static_cast<unsigned short>(console.srWindow.Bottom - console.srWindow.Top + 1);
    return 0;
}

// Lists the folder by its path in one go. On success the DIR takes over fd; on failure fd stays
// open and the caller's to close.
DIR* fdopendir(int fd)
{
    std::wstring folder;
    if (!folder_path(fd, folder)) {
        return nullptr;
    }
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        fail_with_last_error();
        return nullptr;
    }
    auto* opened = new DIR;
    opened->fd = fd;
    do {
        dirent entry{};
        const std::string name = utf8_from_wide(found.cFileName);
        if (name.size() >= sizeof entry.d_name) {
            continue; // longer than any name Windows holds
        }
        std::memcpy(entry.d_name, name.c_str(), name.size() + 1);
        const DWORD attributes = found.dwFileAttributes;
        // The link test comes first, since a link to a folder has both attributes and would
        // otherwise be walked as a folder. Other entries are DT_UNKNOWN, which leaves their type
        // to a stat.
        entry.d_type = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? DT_LNK
                       : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? DT_DIR
                                                                        : DT_UNKNOWN;
        opened->entries.push_back(entry);
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    return opened;
}

struct dirent* readdir(DIR* folder)
{
    if (folder->next == folder->entries.size()) {
        return nullptr;
    }
    // The entry stays valid until closedir, because the vector no longer grows once fdopendir has
    // returned.
    return &folder->entries[folder->next++];
}

int closedir(DIR* folder)
{
    const int closed = _close(folder->fd);
    delete folder;
    return closed;
}
