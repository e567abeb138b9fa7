// SPDX-License-Identifier: MIT
#include "batch/options.hpp"

#include "tracmeld/tracmeld.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace
{

// Turns the command line into the Options that main runs with. A loop over getopt_long fills in
// the fields and words its own error messages; afterwards exactly two non-empty operands must be
// left. Help and version end the parse where they stand, so nothing behind them is checked. The
// table of long options serves twice: getopt_long matches against it, and the error branch looks
// values up in it to choose a message. After a usage error the options may be partly filled.
constexpr unsigned MOST_JOBS = 1024;

// Long options without a short form.
enum : int { OPT_FILES_FROM = 256, OPT_REPORT, OPT_HELP, OPT_VERSION };

// The leading colon makes getopt_long return ':' for a missing argument instead of '?', which lets
// the two errors have different messages. The colon behind j marks its argument as required.
constexpr const char* SHORT_OPTIONS = ":roj:0unqh";

// An entry with a letter as its value runs the same case as the short option, so "--jobs=4" and
// "-j4" are handled alike. The zero entry at the end stops the search of getopt_long.
const option LONG_OPTIONS[] = {
    {"running-status", no_argument, nullptr, 'r'},
    {"note-off-as-on", no_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"files-from", required_argument, nullptr, OPT_FILES_FROM},
    {"null", no_argument, nullptr, '0'},
    {"report", required_argument, nullptr, OPT_REPORT},
    {"update", no_argument, nullptr, 'u'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

constexpr const char* HELP =
    "Usage: tracmeld-batch [OPTION]... SRC DST\n"
    "Convert every MIDI file below the folder SRC (names ending in .mid, .midi,\n"
    ".kar or .smf, in any case) from format 1 into format 0, each into the same\n"
    "relative path below DST. DST may be SRC itself, to convert in place.\n"
    "\n"
    "  -r, --running-status   use running status\n"
    "  -o, --note-off-as-on   write Note Off as Note On with velocity 0\n"
    "  -j, --jobs=N           convert N files at once (default: one per core)\n"
    "      --files-from=LIST  convert the paths listed in LIST, relative to SRC,\n"
    "                         one a line, instead of every MIDI file below SRC;\n"
    "                         - reads the list from standard input\n"
    "  -0, --null             paths in LIST, and those -n lists, end with NUL\n"
    "      --report=FILE      write one JSON object per file to FILE (- for\n"
    "                         standard output)\n"
    "  -u, --update           skip a file whose output is not older than it; no\n"
    "                         effect in place, where files already converted are\n"
    "                         left unchanged anyway\n"
    "  -n, --dry-run          list the files that would be converted on standard\n"
    "                         output; write nothing\n"
    "  -q, --quiet            no progress bar and no summary line\n"
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "\n"
    "Exit status: 0 when every file was merged, copied, unchanged or skipped; 1\n"
    "when any was refused or failed; 2 for a usage error, or when SRC can't be\n"
    "read or DST can't be made or written into; 130 or 143 when stopped by\n"
    "SIGINT or SIGTERM.\n";

// The option as it was written, without an attached "=value".
std::string written_option(const char* argument)
{
    // Shortens "--quiet=1" to "--quiet", so that the message names the option and not its value.
    const char* equals = std::strchr(argument, '=');
    return equals == nullptr ? std::string(argument) : std::string(argument, equals);
}

// Tells a long option that exists but was given a value it doesn't take from one that doesn't
// exist. The closing entry has value 0 and no name, and the name test keeps it from matching.
bool is_known_option(int value)
{
    for (const option& entry : LONG_OPTIONS) {
        if (entry.name != nullptr && entry.val == value) {
            return true;
        }
    }
    return false;
}

// The text of the option getopt_long stopped at: a long option as written, or
// the short letter.
std::string offending_option(int letter, char** argv)
{
    // When an argument is missing, optind has already moved past the option, so the option is the
    // word before it. For "-qj" that word is a cluster, and the letter alone gives "-j"; for
    // "--report" the value is beyond a char, so the written word is used.
    const char* previous = argv[optind - 1];
    if (std::strncmp(previous, "--", 2) == 0) {
        return written_option(previous);
    }
    return std::string("-") + static_cast<char>(letter);
}

bool parse_jobs(const char* text, unsigned& jobs)
{
    char* end = nullptr;
    // strtoul would accept leading blanks and a sign, and would turn "-1" into a huge number, so
    // the first character must be a digit. This also turns away an empty text.
    if (text[0] < '0' || text[0] > '9') {
        return false;
    }
    const unsigned long value = std::strtoul(text, &end, 10);
    // Trailing characters as in "4x" leave end before the terminator. A number too large for the
    // type comes back as the largest value and fails the upper limit. jobs is written only after
    // these checks.
    if (*end != '\0' || value == 0 || value > MOST_JOBS) {
        return false;
    }
    jobs = static_cast<unsigned>(value);
    return true;
}

} // namespace

void print_usage_error(const std::string& message)
{
    std::fprintf(stderr, "tracmeld-batch: %s\nTry 'tracmeld-batch --help' for more information.\n",
                 message.c_str());
}

ParseResult parse_options(int argc, char** argv, Options& options)
{
    // Silences the messages of getopt_long, since the cases below print their own.
    opterr = 0;
    for (;;) {
        // By default getopt_long moves operands behind the options, so "SRC DST -q" works too and
        // the operands start at argv[optind] after the loop.
        const int letter = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr);
        if (letter == -1) {
            break;
        }
        switch (letter) {
        case 'r':
            options.flags |= TRACMELD_RUNNING_STATUS;
            break;
        case 'o':
            options.flags |= TRACMELD_NOTE_OFF_AS_ON;
            break;
        case 'j':
            if (!parse_jobs(optarg, options.jobs)) {
                print_usage_error("the number of jobs must be a whole number from 1 to " +
                                  std::to_string(MOST_JOBS) + ", not '" + optarg + "'");
                return ParseResult::usage_error;
            }
            break;
        case OPT_FILES_FROM:
            // The flag, not the text, tells main that a list was given, so an empty name is still
            // tried as a file instead of falling back to the whole tree.
            options.has_files_from = true;
            options.files_from = optarg;
            break;
        case '0':
            options.null_separated = true;
            break;
        case OPT_REPORT:
            options.has_report = true;
            options.report = optarg;
            break;
        case 'u':
            options.update = true;
            break;
        case 'n':
            options.dry_run = true;
            break;
        case 'q':
            options.quiet = true;
            break;
        case 'h':
        case OPT_HELP:
            std::fputs(HELP, stdout);
            return ParseResult::done;
        case OPT_VERSION:
            std::printf("tracmeld-batch %s\n", tracmeld_version());
            return ParseResult::done;
        case ':':
            print_usage_error("option '" + offending_option(optopt, argv) + "' needs an argument");
            return ParseResult::usage_error;
        default:
            // For "--quiet=1" optopt holds the option's table value, here 'q'. For an unknown
            // short option it holds the letter, and for an unknown or ambiguous long one it is 0,
            // which leads to the last branch.
            if (optopt != 0 && is_known_option(optopt) &&
                std::strncmp(argv[optind - 1], "--", 2) == 0) {
                print_usage_error("option '" + written_option(argv[optind - 1]) +
                                  "' takes no argument");
            } else if (optopt != 0 && optopt < 256) {
                print_usage_error(std::string("unknown option '-") + static_cast<char>(optopt) +
                                  "'");
            } else {
                print_usage_error("unknown option '" + written_option(argv[optind - 1]) + "'");
            }
            return ParseResult::usage_error;
        }
    }
    const int operands = argc - optind;
    if (operands < 2) {
        print_usage_error(operands == 0 ? "missing the folders SRC and DST"
                                        : "missing the folder DST");
        return ParseResult::usage_error;
    }
    if (operands > 2) {
        // Names the first word too many: with "A B C D" that is C.
        print_usage_error(std::string("unexpected argument '") + argv[optind + 2] +
                          "' after SRC and DST");
        return ParseResult::usage_error;
    }
    options.source = argv[optind];
    options.target = argv[optind + 1];
    // A quoted empty word, such as an unset shell variable gives, counts as an operand and passes
    // the checks above.
    if (options.source.empty() || options.target.empty()) {
        print_usage_error("SRC and DST must not be empty");
        return ParseResult::usage_error;
    }
    return ParseResult::run;
}
