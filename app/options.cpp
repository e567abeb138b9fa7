// SPDX-License-Identifier: MIT
#include "app/options.hpp"

#include "convert/state.hpp"

int take_option_argument(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] != '-') {
        return argc;
    }
    for (const char* letter = argv[1] + 1; *letter != '\0'; ++letter) {
        switch (*letter) {
        case 'r':
        case 'R':
            g_every_status = 0;
            break;
        case 'o':
        case 'O':
            g_note_off_as_on = 1;
            break;
        default:
            break;
        }
    }
    for (int i = 1; i < argc; ++i) {
        argv[i] = argv[i + 1]; // argv[argc] is the terminating null pointer
    }
    return argc - 1;
}
