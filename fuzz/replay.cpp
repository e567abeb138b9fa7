// SPDX-License-Identifier: MIT
// The fuzz target as a plain program: runs it once on every file named, and on
// every file in every folder named, so that the seed corpus and each finding
// replay under an ordinary build. Fails when nothing was found to replay.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

namespace
{

bool replay_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

// The regular files of a folder, in name order so that runs are repeatable.
std::vector<fs::path> files_in(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    int replayed = 0;
    bool all_read = true;
    for (int i = 1; i < argc; ++i) {
        const fs::path path = argv[i];
        std::error_code error;
        const std::vector<fs::path> files =
            fs::is_directory(path, error) ? files_in(path) : std::vector<fs::path>{path};
        for (const fs::path& file : files) {
            if (replay_file(file)) {
                ++replayed;
            } else {
                all_read = false;
            }
        }
    }
    std::fprintf(stderr, "replayed %d files\n", replayed);
    return replayed > 0 && all_read ? 0 : 1;
}
