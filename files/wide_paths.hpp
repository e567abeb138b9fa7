// SPDX-License-Identifier: MIT
// Paths on Windows: the library takes and gives UTF-8, the system's wide
// functions take UTF-16. Folder descriptors are C runtime descriptors of folder
// handles; a path relative to one is made whole from the folder's own path.
#pragma once

#include <string>

// UTF-16 for the UTF-8 text: false with errno EILSEQ where it is not UTF-8.
bool wide_from_utf8(const char* text, std::wstring& wide);

// UTF-8 for the UTF-16 text (an unpaired surrogate becomes U+FFFD).
std::string utf8_from_wide(const wchar_t* text);

// The system's handle of a C runtime descriptor (INVALID_HANDLE_VALUE for none).
void* system_handle(int fd);

// Whether the name at path is a symbolic link or junction, as its folder lists it.
// Asked after the file is opened and held without leave to delete it, so that
// the name is what was opened: some systems' handles of a link opened as itself
// do not tell it is one.
bool is_link_by_name(const std::wstring& path);

// errno's word for a Windows error code.
int errno_from_windows(unsigned long error);

// Whether the path names its own place: a drive, a share or the current drive's root.
bool is_absolute_path(const std::wstring& path);

// The path of the folder open as folder_fd ("" for AT_FDCWD): false with errno set.
bool folder_path(int folder_fd, std::wstring& path);

// The UTF-8 path made whole against the folder folder_fd, as the system's wide
// functions take it: false with errno set.
bool path_below(int folder_fd, const char* path, std::wstring& whole);

// The folder part of a path ("." for a bare name) and its last part.
void split_path(const std::wstring& path, std::wstring& folder, std::wstring& name);
