// SPDX-License-Identifier: MIT
#include "app/options.hpp"

#include "tracmeld/tracmeld.h"

// Folds a leading option argument into flags and removes it, so the paths move down to argv[1] and
// argv[2]. Bits are only added: the caller must initialise flags.
int take_option_argument(int argc, char** argv, unsigned* flags)
{
    if (argc < 2 || argv[1][0] != '-') {
        return argc;
    }
    for (const char* letter = argv[1] + 1; *letter != '\0'; ++letter) {
        switch (*letter) {
        case 'r':
        case 'R':
            *flags |= TRACMELD_RUNNING_STATUS;
            break;
        case 'o':
        case 'O':
            *flags |= TRACMELD_NOTE_OFF_AS_ON;
            break;
        // Unknown letters are ignored, and a lone "-" is still removed.
        default:
            break;
        }
    }
    for (int i = 1; i < argc; ++i) {
        argv[i] = argv[i + 1]; // argv[argc] is the terminating null pointer
    }
    return argc - 1;
}
