// SPDX-License-Identifier: MIT
// Well-formed files of every shape the converter knows: the fuzzer's seed
// corpus (written by fuzz_make_corpus) and the damaged-input test's sources.
#pragma once

#include "support/smf_bytes.hpp"

#include <string>
#include <vector>

struct SeedFile {
    std::string name; // file name in fuzz/corpus
    Bytes bytes;
};

// Every seed, in a fixed order; each converts successfully under every option set.
std::vector<SeedFile> seed_files();

// The seed of that name; throws when there is none.
Bytes seed_file(const std::string& name);
