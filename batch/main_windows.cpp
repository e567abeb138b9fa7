// SPDX-License-Identifier: MIT
// The collection command's entry on Windows.
#include "files/wide_arguments.hpp"

// batch/main.cpp's main, renamed on Windows by the build.
int tracmeld_batch_main(int argc, char** argv);

int wmain(int argc, wchar_t** argv)
{
    return run_with_utf8_arguments(argc, argv, tracmeld_batch_main);
}
