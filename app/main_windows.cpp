// SPDX-License-Identifier: MIT
// The command's entry on Windows.
#include "files/wide_arguments.hpp"

// app/main.cpp's main, renamed on Windows by the build.
int tracmeld_command_main(int argc, char** argv);

int wmain(int argc, wchar_t** argv)
{
    return run_with_utf8_arguments(argc, argv, tracmeld_command_main);
}
