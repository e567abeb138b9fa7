// SPDX-License-Identifier: MIT
// The command line of tracmeld-batch.
#pragma once

#include <string>

struct Options {
    unsigned flags = 0; // TRACMELD_RUNNING_STATUS, TRACMELD_NOTE_OFF_AS_ON
    unsigned jobs = 0;  // 0: one per core
    bool has_files_from = false;
    std::string files_from; // "-" is standard input
    bool null_separated = false;
    bool has_report = false;
    std::string report; // "-" is standard output
    bool update = false;
    bool dry_run = false;
    bool quiet = false;
    std::string source;
    std::string target;
};

enum class ParseResult {
    run,        // options holds what to do
    done,       // --help or --version was printed
    usage_error // the message and the hint were printed on standard error
};

// Reads argv into options, GNU style: short and long options in any order
// among the two folder operands, "--" ending the options.
ParseResult parse_options(int argc, char** argv, Options& options);

// Prints "tracmeld-batch: MESSAGE" and the one-line hint to --help on
// standard error, as every usage error ends.
void print_usage_error(const std::string& message);
