// SPDX-License-Identifier: MIT
// Writes the benchmark's input files:
//   bench_inputs large <bytes> <tracks> <file>   one file of about that size
//   bench_inputs small <count> <folder>          the many-small-files corpus
#include "bench/smf_generator.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Turns the command line into benchmark files. main chooses the mode by the first argument and the
// exact argument count, read_count checks each number, and the generator builds a file in memory
// before write_file saves it. A wrong mode, count or number falls through to usage and status 2,
// while a failed write ends the run with 1.
int write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::perror(path.c_str());
        return -1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first so that the file is closed after a short write too; it also flushes
    // buffered bytes, so a full disk may show only here.
    if (std::fclose(file) != 0 || !written) {
        std::perror(path.c_str());
        return -1;
    }
    return 0;
}

int usage()
{
    std::fputs("usage: bench_inputs large <bytes> <tracks> <file>\n"
               "       bench_inputs small <count> <folder>\n",
               stderr);
    return 2;
}

bool read_count(const char* text, unsigned long smallest, unsigned long largest,
                unsigned long* value)
{
    char* end = nullptr;
    *value = std::strtoul(text, &end, 10);
    // end equals text when no digit was read, and a character left behind the digits, as in 64k,
    // is refused too.
    return end != text && *end == '\0' && *value >= smallest && *value <= largest;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    unsigned long size = 0;
    unsigned long tracks = 0;
    if (mode == "large" && argc == 5 && read_count(argv[2], 64, 0xFFFFFFFFul, &size) &&
        read_count(argv[3], 1, 63, &tracks)) {
        const std::vector<uint8_t> file =
            make_large_file(static_cast<uint32_t>(size), static_cast<int>(tracks), LARGE_FILE_SEED);
        return write_file(argv[4], file) == 0 ? 0 : 1;
    }
    unsigned long count = 0;
    if (mode == "small" && argc == 4 && read_count(argv[2], 1, 1000000, &count)) {
        for (uint32_t i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/small-%05u.mid", static_cast<unsigned>(i));
            if (write_file(argv[3] + std::string(name), make_small_file(i)) != 0) {
                return 1;
            }
        }
        return 0;
    }
    return usage();
}
