// SPDX-License-Identifier: MIT
// The saving functions of the public C header, over the save unit.
#include "save/save.hpp"
#include "tracmeld/tracmeld.h"

#include <cerrno>

tracmeld_save_result tracmeld_save(const char* path, const unsigned char* data, size_t size)
{
    if (path == nullptr || (data == nullptr && size != 0)) {
        errno = EINVAL;
        return TRACMELD_SAVE_ERROR;
    }
    try {
        switch (save_file(path, data, size)) {
        case SaveResult::saved:
            return TRACMELD_SAVED;
        case SaveResult::save_error:
            return TRACMELD_SAVE_ERROR;
        case SaveResult::write_error:
            return TRACMELD_WRITE_ERROR;
        }
    } catch (...) {
        // Only the paths' copies allocate (and throw), before any file is made.
        errno = ENOMEM;
    }
    return TRACMELD_SAVE_ERROR;
}

int tracmeld_install_signal_policy(unsigned flags, tracmeld_stop_fn stop)
{
    static_assert(TRACMELD_SIGNALS_KEEP_HANDLERS == SIGNALS_KEEP_HANDLERS &&
                      TRACMELD_SIGNALS_IGNORE_XFSZ == SIGNALS_IGNORE_XFSZ,
                  "the header's flags are the save unit's");
    return install_signal_policy(flags, stop);
}

int tracmeld_install_save_cleanup(void)
{
    return install_signal_policy(0, nullptr);
}

void tracmeld_remove_save_temporaries(void)
{
    remove_save_temporaries();
}

void tracmeld_end_saves(void)
{
    end_saves();
}
