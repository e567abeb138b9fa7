// SPDX-License-Identifier: MIT
// Writes the seed corpus into the folder named: fuzz_make_corpus fuzz/corpus
#include "fuzz/seed_files.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

// Seeds from seed_files() are written one by one under their own names; the first that fails ends
// the run with 1, and a wrong argument count gives 2.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_corpus FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    for (const SeedFile& seed : seed_files()) {
        // A file of the same name is replaced whole; other files in the folder stay.
        std::ofstream out(folder / seed.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()),
                  static_cast<std::streamsize>(seed.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (folder / seed.name).c_str());
            return 1;
        }
    }
    return 0;
}
