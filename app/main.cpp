// SPDX-License-Identifier: MIT
// tracmeld: converts a Standard MIDI File of format 1 into format 0.

#include "app/failure_line.hpp"
#include "app/options.hpp"
#include "convert/console.hpp"
#include "convert/convert.hpp"
#include "convert/state.hpp"
#include "tracmeld/tracmeld.h"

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

} // namespace

int main(int argc, char** argv)
{
    put_line("Tracmeld V1.1");
    put_line(ATTRIBUTION);
    argc = take_option_argument(argc, argv);
    if (argc < 3) {
        print_usage();
        return 0;
    }
    if (convert_file(argv[1]) != 0) {
        put_line(FAILURE_LINE);
        return 1;
    }
    tracmeld_install_save_cleanup();
    switch (tracmeld_save(argv[2], g_output_image, g_output_length)) {
    case TRACMELD_SAVED:
        return 0;
    case TRACMELD_SAVE_ERROR:
        put_line("Save Error");
        return 1;
    case TRACMELD_WRITE_ERROR:
        put_line("Write Error");
        return 1;
    }
    return 1;
}
