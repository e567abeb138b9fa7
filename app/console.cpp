// SPDX-License-Identifier: MIT
#include "app/console.hpp"

#include "app/error_line.hpp"
#include "app/failure_line.hpp"
#include "frontend/printable.hpp"

#include <cstdio>
#include <cstring>

// Prints the tool's fixed lines on standard output and the reason for a failure, with its path, on
// standard error. conversion_failure builds the words that put_error prints.
void put_line(const char* text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
}

void print_progress(void* context, uint32_t output_bytes)
{
    // The carriage return lets the next line overwrite this one; without a newline, a terminal may
    // hold it back until flushed.
    std::printf("Processing... %5ldbyte\r", static_cast<long>(output_bytes));
    if (context != nullptr && *static_cast<const bool*>(context)) {
        std::fflush(stdout);
    }
}

void print_conversion_end(const tracmeld_report& report)
{
    // Padded to the width of the progress line, so it covers the last one.
    if (report.merge_ran != 0) {
        std::printf("Done          %5ldbyte\n", static_cast<long>(report.merge_bytes));
    }
    switch (report.outcome) {
    case TRACMELD_MERGED:
        break;
    case TRACMELD_COPIED:
        put_line("!This File is Format Type 0 Already\n");
        break;
    case TRACMELD_REFUSED:
        put_line("Error");
        put_line(FAILURE_LINE);
        break;
    default:
        put_line(FAILURE_LINE);
        break;
    }
}

std::string conversion_failure(const tracmeld_report& report, int error)
{
    // With no errno to explain the read error, the library's words stand in.
    if (report.reason == TRACMELD_REASON_READ_ERROR && error != 0) {
        return std::strerror(error);
    }
    return reason_words(report);
}

void put_error(const char* path, const std::string& why)
{
    // The lines before it come first where both go to one place (2>&1).
    std::fflush(stdout);
    const std::string line = "tracmeld: " + printable_path(path) + ": " + why + "\n";
    write_error_line(line);
}
