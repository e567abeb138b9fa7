// SPDX-License-Identifier: MIT
// Opening folders below a folder on Windows, part by part, never through a
// junction or symbolic link (a reparse point is never followed). Each part is
// held open, without leave to delete or rename it, until the next one is open,
// so that no part of the way can be swapped for a link meanwhile; the folder
// reached stays so held while its descriptor is open.
#include "files/wide_paths.hpp"
#include "save/folders.hpp"
#include "tracmeld/tracmeld.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <windows.h>

namespace
{

// The folder at path itself, never what a reparse point there names: a handle,
// or INVALID_HANDLE_VALUE with errno set (ELOOP for a link, ENOTDIR for a file).
HANDLE open_folder(const std::wstring& path)
{
    HANDLE handle = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_from_windows(GetLastError());
        return handle;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information) == 0) {
        errno = errno_from_windows(GetLastError());
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD link = is_link_by_name(path) ? FILE_ATTRIBUTE_REPARSE_POINT : 0;
    const DWORD attributes = information.dwFileAttributes | link;
    if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) !=
        FILE_ATTRIBUTE_DIRECTORY) {
        errno = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ELOOP : ENOTDIR;
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

HANDLE open_part(const std::wstring& path, bool make)
{
    HANDLE handle = open_folder(path);
    if (handle == INVALID_HANDLE_VALUE && errno == ENOENT && make) {
        if (CreateDirectoryW(path.c_str(), nullptr) == 0 &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            errno = errno_from_windows(GetLastError());
            return INVALID_HANDLE_VALUE;
        }
        handle = open_folder(path);
    }
    return handle;
}

} // namespace

int open_folder_below(int root_fd, const char* relative, bool make)
{
    std::wstring path;
    std::wstring rest;
    if (!folder_path(root_fd, path) || !wide_from_utf8(relative, rest)) {
        return -1;
    }
    if (path.empty()) {
        path = L".";
    }
    HANDLE held = open_folder(path);
    size_t start = 0;
    while (held != INVALID_HANDLE_VALUE && start < rest.size()) {
        size_t end = rest.find_first_of(L"/\\", start);
        if (end == std::wstring::npos) {
            end = rest.size();
        }
        const std::wstring part = rest.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == L".") {
            continue;
        }
        if (part == L".." || part.find(L':') != std::wstring::npos) {
            CloseHandle(held);
            errno = EXDEV; // a step out of the folder, or onto another drive or stream
            return -1;
        }
        path += L"\\" + part;
        HANDLE next = open_part(path, make);
        const int error = errno;
        CloseHandle(held);
        errno = error;
        held = next;
    }
    if (held == INVALID_HANDLE_VALUE) {
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(held), _O_RDONLY);
    if (fd < 0) {
        CloseHandle(held);
        errno = EMFILE;
    }
    return fd;
}
