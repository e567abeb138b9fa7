// SPDX-License-Identifier: MIT
// tracmeld: converts a Standard MIDI File of format 1 into format 0.

#include "app/console.hpp"
#include "app/cores.hpp"
#include "app/options.hpp"
#include "tracmeld/tracmeld.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace
{

// The attribution line carries its own CR LF and an empty line.
constexpr const char* ATTRIBUTION =
    "SMF format 1 to format 0 converter, by the tracmeld developers\r\n\r\n";

void print_usage()
{
    put_line("tracmeld [-option] [input file] [output file]");
    put_line("    option r    use Running Status Format");
    put_line("           o    Optimize Note off");
}

tracmeld_outcome convert_and_save(const char* input, const char* output, unsigned flags,
                                  tracmeld_report* report, bool* flush_progress,
                                  tracmeld_save_result* saved)
{
    tracmeld_converter* converter = tracmeld_converter_new();
    if (converter == nullptr) { // no memory for it: the merge stays on one thread
        return tracmeld_convert_file_and_save(input, output, flags, report, print_progress,
                                              flush_progress, saved);
    }
    tracmeld_converter_set_threads(converter, usable_cores());
    const tracmeld_outcome outcome = tracmeld_converter_run_file_and_save(
        converter, input, output, flags, report, print_progress, flush_progress, saved);
    const int error = errno; // why it failed, for the standard error line
    tracmeld_converter_free(converter);
    errno = error;
    return outcome;
}

} // namespace

int main(int argc, char** argv)
{
    put_line("Tracmeld V1.1");
    put_line(ATTRIBUTION);
    unsigned flags = 0;
    argc = take_option_argument(argc, argv, &flags);
    if (argc < 3) {
        print_usage();
        return 0;
    }
    // On a terminal each progress line is shown as it is printed.
    bool flush_progress = isatty(STDOUT_FILENO) != 0;
    tracmeld_report report{};
    report.struct_size = sizeof report;
    // The output's temporary file may exist from the start: a signal removes it.
    // A file beyond the size limit is a Write Error, not the end of the process.
    if (tracmeld_install_signal_policy(TRACMELD_SIGNALS_IGNORE_XFSZ, nullptr) != 0) {
        std::fprintf(stderr, "tracmeld: cannot install the signal handlers: %s\n",
                     std::strerror(errno));
        return 1;
    }
    tracmeld_save_result saved = TRACMELD_SAVE_ERROR;
    const tracmeld_outcome outcome =
        convert_and_save(argv[1], argv[2], flags, &report, &flush_progress, &saved);
    const int error = errno;
    print_conversion_end(report);
    // Standard output keeps the tool's own lines; standard error says why.
    if (outcome != TRACMELD_MERGED && outcome != TRACMELD_COPIED) {
        put_error(argv[1], conversion_failure(report, error));
        return 1;
    }
    switch (saved) {
    case TRACMELD_SAVED:
        return 0;
    case TRACMELD_SAVE_ERROR:
        put_line("Save Error");
        break;
    case TRACMELD_WRITE_ERROR:
        put_line("Write Error");
        break;
    }
    put_error(argv[2], std::strerror(error != 0 ? error : EIO));
    return 1;
}
