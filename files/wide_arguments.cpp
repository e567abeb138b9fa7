// SPDX-License-Identifier: MIT
#include "files/wide_arguments.hpp"

#include "files/wide_paths.hpp"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

// Switches standard output and error to binary mode, then converts each argument to UTF-8 and
// hands main a C-style array of them.
int run_with_utf8_arguments(int argc, wchar_t** wide_argv, int (*main)(int, char**))
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(utf8_from_wide(wide_argv[i]));
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        // These pointers lead into the strings of arguments, which must stay unchanged until main
        // returns.
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    return main(argc, argv.data());
}
