// SPDX-License-Identifier: MIT
// The command's entry on Windows: the arguments come as UTF-16 and go on as
// UTF-8, the library's paths; standard output is written byte for byte, as on
// Linux, never with its line feeds turned into CR LF.
#include "files/wide_paths.hpp"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

// app/main.cpp's main, renamed on Windows by the build.
int tracmeld_command_main(int argc, char** argv);

int wmain(int argc, wchar_t** wide_argv)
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
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    return tracmeld_command_main(argc, argv.data());
}
