// SPDX-License-Identifier: MIT
#include "support/run_case.hpp"

#include "support/tool_runner.hpp"

#include <cstdio>
#include <gtest/gtest.h>

// Checks one end-to-end case of the tool and builds the console lines such a case expects. The
// case runs in its own temporary folder, and its signal, console bytes, exit status and output
// file are compared in turn.
std::string done_line(long bytes)
{
    char line[64];
    // The count is right-aligned in five columns: 57 gives three spaces, then "57byte".
    std::snprintf(line, sizeof line, "Done          %5ldbyte\n", bytes);
    return line;
}

std::string progress_line(long bytes)
{
    char line[64];
    std::snprintf(line, sizeof line, "Processing... %5ldbyte\r", bytes);
    return line;
}

void check_run_case(const RunCase& run_case)
{
    SCOPED_TRACE(run_case.name);
    const TempDir dir;
    if (run_case.input) {
        write_file(dir.file("in.mid"), *run_case.input);
    }
    const ToolRun run = run_tool(run_case.args, dir.path());
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.console, BANNER + run_case.console);
    EXPECT_EQ(run.status, run_case.status);
    const std::optional<Bytes> output = read_file(dir.file("out.mid"));
    if (run_case.output) {
        // A failed ASSERT returns here, so the empty optional is never dereferenced below.
        ASSERT_TRUE(output.has_value()) << "no output file";
        EXPECT_EQ(to_hex(*output), to_hex(*run_case.output));
    } else {
        EXPECT_FALSE(output.has_value()) << "unexpected output: " << to_hex(*output);
    }
}
