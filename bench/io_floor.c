// SPDX-License-Identifier: MIT
/* The I/O floor: reads a file whole into one block and writes it whole to
 * another file, the least that any converter holding the whole file pays.
 *   io_floor <input> <output>                                               */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

static int read_whole(const char* path, unsigned char* image, size_t size)
{
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        return -1;
    }
    const size_t got = fread(image, 1, size, file);
    fclose(file);
    return got == size ? 0 : -1;
}

static int write_whole(const char* path, const unsigned char* image, size_t size)
{
    FILE* file = fopen(path, "wb");
    if (file == NULL) {
        return -1;
    }
    const size_t written = fwrite(image, 1, size, file);
    return fclose(file) == 0 && written == size ? 0 : -1;
}

int main(int argc, char** argv)
{
    struct stat status;
    if (argc != 3 || stat(argv[1], &status) != 0 || status.st_size <= 0) {
        fputs("usage: io_floor <input> <output>\n", stderr);
        return 2;
    }
    const size_t size = (size_t)status.st_size;
    unsigned char* image = malloc(size);
    int result = 0;
    if (image == NULL || read_whole(argv[1], image, size) != 0) {
        perror(argv[1]);
        result = 1;
    } else if (write_whole(argv[2], image, size) != 0) {
        perror(argv[2]);
        result = 1;
    }
    free(image);
    return result;
}
