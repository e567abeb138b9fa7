// SPDX-License-Identifier: MIT
// One end-to-end case: input file, arguments, and every byte expected back.
#pragma once

#include "support/smf_bytes.hpp"

#include <optional>
#include <string>
#include <vector>

struct RunCase {
    std::string name;
    std::vector<std::string> args; // paths are relative to the case's folder
    std::optional<Bytes> input;    // written to "in.mid" when present
    std::string console;           // expected console bytes after the banner
    int status = 0;                // expected exit status
    std::optional<Bytes> output;   // expected "out.mid"; nullopt: it must not exist
};

// Runs the case in a fresh folder and checks console, status and output bytes.
void check_run_case(const RunCase& run_case);

// "Done          %5ldbyte\n" and "Processing... %5ldbyte\r".
std::string done_line(long bytes);
std::string progress_line(long bytes);

// The three usage lines.
inline const std::string USAGE = "tracmeld [-option] [input file] [output file]\n"
                                 "    option r    use Running Status Format\n"
                                 "           o    Optimize Note off\n";
