// SPDX-License-Identifier: MIT
#include "app/save.hpp"

#include "app/console.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr size_t WRITE_PIECE = 16384;

int report(const char* message)
{
    put_line(message);
    return -1;
}

struct Image {
    const uint8_t* data;
    size_t size;
};

bool write_pieces(std::FILE* file, const Image& image)
{
    size_t remaining = image.size;
    const uint8_t* pos = image.data;
    while (remaining != 0) {
        const size_t piece = remaining > WRITE_PIECE ? WRITE_PIECE : remaining;
        if (std::fwrite(pos, piece, 1, file) != 1) {
            return false;
        }
        remaining -= piece;
        pos += piece;
    }
    return true;
}

// Writes the image and closes the file, which happens also after a failed
// write; one "Write Error" when either fails.
int write_and_close(std::FILE* file, const Image& image)
{
    const bool written = write_pieces(file, image);
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        return report("Write Error");
    }
    return 0;
}

// For targets that can't be replaced by a renamed file: devices and FIFOs,
// and a symbolic link whose file does not exist yet.
int save_directly(const char* path, const Image& image)
{
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        return report("Save Error");
    }
    return write_and_close(file, image);
}

mode_t new_file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string directory_of(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A symbolic link is followed: the file it names is replaced, the link stays.
// Empty when the path is a link whose file does not exist.
std::string resolve_target(const char* path)
{
    struct stat link_status {
    };
    if (lstat(path, &link_status) != 0 || !S_ISLNK(link_status.st_mode)) {
        return path;
    }
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr) {
        return {};
    }
    std::string target = resolved;
    std::free(resolved);
    return target;
}

// Writes a new file beside the target and renames it over the target only
// once it is complete, so a failed save never damages an existing file (the
// input itself, when both paths name it).
int save_by_rename(const std::string& target, const struct stat* existing, const Image& image)
{
    std::string temp = directory_of(target) + "/.tracmeld-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        return report("Save Error"); // writing over the target in place could destroy it
    }
    if (existing != nullptr) {
        fchmod(fd, existing->st_mode & 07777);
        // Keeps the owner where we may; otherwise the file becomes ours.
        if (fchown(fd, existing->st_uid, existing->st_gid) != 0) {
            errno = 0;
        }
    } else {
        fchmod(fd, new_file_mode());
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        unlink(temp.c_str());
        return report("Save Error");
    }
    if (write_and_close(file, image) != 0) {
        unlink(temp.c_str());
        return -1;
    }
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        unlink(temp.c_str());
        return report("Save Error");
    }
    return 0;
}

} // namespace

int save_output(const char* path, const uint8_t* data, size_t size)
{
    const Image image{data, size};
    const std::string target = resolve_target(path);
    if (target.empty()) {
        return save_directly(path, image);
    }
    struct stat status {
    };
    if (stat(target.c_str(), &status) != 0) {
        return errno == ENOENT ? save_by_rename(target, nullptr, image) : report("Save Error");
    }
    if (S_ISDIR(status.st_mode) || (S_ISREG(status.st_mode) && access(target.c_str(), W_OK) != 0)) {
        return report("Save Error");
    }
    if (!S_ISREG(status.st_mode)) {
        return save_directly(target.c_str(), image);
    }
    return save_by_rename(target, &status, image);
}
