// SPDX-License-Identifier: MIT
#include "files/wide_paths.hpp"

#include "tracmeld/tracmeld.h"

#include <cerrno>
#include <io.h>
#include <windows.h>

// Converts text between UTF-8 and UTF-16 and builds the wide paths that Windows calls take.
// path_below is where the parts meet: it converts the path, keeps it as it is when absolute or
// relative to AT_FDCWD, and otherwise puts the path that folder_path reads from the folder's
// handle in front. Failures are reported as false with errno set, Windows error codes passing
// through errno_from_windows first.
bool wide_from_utf8(const char* text, std::wstring& wide)
{
    wide.clear();
    if (text[0] == '\0') {
        return true;
    }
    const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (count <= 0) {
        errno = EILSEQ;
        return false;
    }
    // The count includes the terminating null because the length was given as -1: "ab" counts 3,
    // is converted into 3 places and cut to 2.
    wide.resize(static_cast<size_t>(count));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &wide[0], count);
    wide.resize(static_cast<size_t>(count) - 1); // the terminating null
    return true;
}

std::string utf8_from_wide(const wchar_t* text)
{
    const int count = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // 0 is a failed conversion and 1 is the null alone, so both come back as an empty string.
    if (count <= 1) {
        return {};
    }
    std::string utf8(static_cast<size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], count, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(count) - 1);
    return utf8;
}

// The handle still belongs to the descriptor: closing the descriptor closes it too.
void* system_handle(int fd)
{
    // The runtime hands the handle over as an integer.
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); // NOLINT(performance-no-int-to-ptr)
}

// GetFileAttributesW describes the link itself, not its target. A failed query counts as no link.
bool is_link_by_name(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Several codes fold into one errno, and a code not listed becomes EIO, so a failure is not left
// without an errno.
int errno_from_windows(unsigned long error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    default:
        return EIO;
    }
}

bool is_absolute_path(const std::wstring& path)
{
    const bool drive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    return drive || (!path.empty() && (path[0] == L'\\' || path[0] == L'/'));
}

bool folder_path(int folder_fd, std::wstring& path)
{
    path.clear();
    if (folder_fd == AT_FDCWD) {
        return true;
    }
    HANDLE handle = system_handle(folder_fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    std::wstring found(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, &found[0], static_cast<DWORD>(found.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            errno = errno_from_windows(GetLastError());
            return false;
        }
        // On success the length leaves out the null and is below the buffer's size; otherwise it
        // is the size needed, and the loop asks again with that much room, since the path may
        // change between calls.
        if (length < found.size()) {
            found.resize(length);
            break;
        }
        found.resize(length + 1);
    }
    path = found;
    return true;
}

bool path_below(int folder_fd, const char* path, std::wstring& whole)
{
    std::wstring wide;
    std::wstring folder;
    if (!wide_from_utf8(path, wide)) {
        return false;
    }
    // A path relative to the current folder is left for the system to resolve, its forward slashes
    // kept.
    if (is_absolute_path(wide) || folder_fd == AT_FDCWD) {
        whole = wide;
        return true;
    }
    if (!folder_path(folder_fd, folder)) {
        return false;
    }
    for (wchar_t& letter : wide) {
        if (letter == L'/') {
            letter = L'\\'; // a path of the \\?\ form takes no forward slashes
        }
    }
    whole = folder + L"\\" + wide;
    return true;
}

void split_path(const std::wstring& path, std::wstring& folder, std::wstring& name)
{
    const std::wstring::size_type slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        // Without a slash a drive prefix still counts as the folder: "C:a.mid" gives "C:" and
        // "a.mid".
        const bool drive = path.size() >= 2 && path[1] == L':';
        folder = drive ? path.substr(0, 2) : L".";
        name = drive ? path.substr(2) : path;
        return;
    }
    // The slash stays where it means the root: "C:\a" gives "C:\", as "C:" alone would be the
    // drive's current folder, while "C:\a\b" gives "C:\a".
    folder = path.substr(0, slash == 0 || (slash == 2 && path[1] == L':') ? slash + 1 : slash);
    name = path.substr(slash + 1);
}
