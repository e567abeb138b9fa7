// SPDX-License-Identifier: MIT
// The saving functions of the public C header, over the save unit.
#include "save/folders.hpp"
#include "save/save.hpp"
#include "tracmeld/tracmeld.h"

#include <cerrno>
#include <cstring>
#include <new>

// Checks the arguments of C callers before the save unit sees them and turns its answers into the
// public codes. A null or malformed argument, or a flag bit that is not known, ends a checked call
// with errno EINVAL before a file is touched. The two saving calls catch std::bad_alloc, which
// must not pass into C code, and answer it with ENOMEM; after other failures errno stays as the
// save unit left it. The clean-up calls are passed straight on.
tracmeld_save_result save_result_code(SaveResult result)
{
    switch (result) {
    case SaveResult::saved:
        return TRACMELD_SAVED;
    case SaveResult::save_error:
        break;
    case SaveResult::write_error:
        return TRACMELD_WRITE_ERROR;
    }
    return TRACMELD_SAVE_ERROR;
}

tracmeld_save_result tracmeld_save(const char* path, const unsigned char* data, size_t size)
{
    // Null data passes only with size 0, so an empty file can be saved without a buffer.
    if (path == nullptr || (data == nullptr && size != 0)) {
        errno = EINVAL;
        return TRACMELD_SAVE_ERROR;
    }
    try {
        return save_result_code(save_file(path, data, size));
    } catch (const std::bad_alloc&) {
        errno = ENOMEM; // only the paths' copies allocate, before any file is made
    }
    return TRACMELD_SAVE_ERROR;
}

int tracmeld_open_folder(int root_fd, const char* relative, unsigned folder_flags)
{
    if (relative == nullptr || (folder_flags & ~TRACMELD_FOLDER_MAKE) != 0) {
        errno = EINVAL;
        return -1;
    }
    return open_folder_below(root_fd, relative, (folder_flags & TRACMELD_FOLDER_MAKE) != 0);
}

tracmeld_save_result tracmeld_save_at(int folder_fd, const char* name, const unsigned char* data,
                                      size_t size, unsigned save_flags, unsigned* found_mode)
{
    // The name must be a single component of the folder: "" and "a/b" are refused, since a '/'
    // could lead the save into another folder.
    if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr ||
        (data == nullptr && size != 0) || (save_flags & ~TRACMELD_SAVE_REPLACE_LINK) != 0) {
        errno = EINVAL;
        return TRACMELD_SAVE_ERROR;
    }
    try {
        return save_result_code(save_in_folder(folder_fd, name, data, size,
                                               (save_flags & TRACMELD_SAVE_REPLACE_LINK) != 0,
                                               found_mode));
    } catch (const std::bad_alloc&) {
        errno = ENOMEM; // only the name's copy allocates, before any file is made
    }
    return TRACMELD_SAVE_ERROR;
}

int tracmeld_remove_stale_temporaries(int folder_fd)
{
    return remove_stale_temporaries(folder_fd);
}

int tracmeld_install_save_cleanup(void)
{
    return install_save_cleanup();
}

void tracmeld_remove_save_temporaries(void)
{
    remove_save_temporaries();
}

void tracmeld_end_saves(void)
{
    end_saves();
}
