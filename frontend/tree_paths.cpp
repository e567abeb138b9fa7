// SPDX-License-Identifier: MIT
#include "frontend/tree_paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

std::string without_trailing_slashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string resolved_path(const std::string& path)
{
    std::string existing = path;
    std::vector<std::string> rest;
    for (;;) {
        char* real = realpath(existing.c_str(), nullptr);
        if (real != nullptr) {
            std::string resolved = real;
            std::free(real);
            for (auto part = rest.rbegin(); part != rest.rend(); ++part) {
                if (*part == "..") {
                    resolved.erase(resolved.rfind('/') == 0 ? 1 : resolved.rfind('/'));
                } else if (!part->empty() && *part != ".") {
                    resolved += (resolved == "/" ? "" : "/") + *part;
                }
            }
            return resolved;
        }
        const std::string::size_type slash = existing.rfind('/');
        if (existing == "." || existing == "/") {
            return {};
        }
        rest.push_back(slash == std::string::npos ? existing : existing.substr(slash + 1));
        existing = slash == std::string::npos ? "." : slash == 0 ? "/" : existing.substr(0, slash);
    }
}

bool lies_inside(const std::string& inner, const std::string& outer)
{
    if (inner == outer) {
        return false;
    }
    return outer == "/" || inner.compare(0, outer.size() + 1, outer + "/") == 0;
}

int make_folders(const std::string& path)
{
    struct stat status {
    };
    if (stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            return 0;
        }
        errno = ENOTDIR;
        return -1;
    }
    const std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos && slash != 0 && make_folders(path.substr(0, slash)) != 0) {
        return -1;
    }
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        return -1;
    }
    return 0;
}
