// SPDX-License-Identifier: MIT
// The entry of a command on Windows: the arguments come as UTF-16 and go on as
// UTF-8, the library's paths; standard output and error are written byte for
// byte, as on Linux, never with their line feeds turned into CR LF.
#pragma once

#include <cwchar>

// Runs main with the arguments of wmain in UTF-8: its status.
int run_with_utf8_arguments(int argc, wchar_t** wide_argv, int (*main)(int, char**));
