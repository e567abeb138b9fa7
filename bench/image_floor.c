// SPDX-License-Identifier: MIT
/* The image floor: the converter's memory pattern without its merge. An input
 * image of the file's size and an output image of one and a half times it, the
 * input read in pieces of 32,767 bytes, copied into the output image one byte
 * at a time, and written in pieces of 16,384 bytes.
 *   image_floor <input> <output>                                            */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

enum { READ_PIECE = 32767, WRITE_PIECE = 16384 };

static int read_in_pieces(const char* path, unsigned char* image, size_t size)
{
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        return -1;
    }
    size_t total = 0;
    while (total < size) {
        const size_t piece = size - total > READ_PIECE ? READ_PIECE : size - total;
        const size_t got = fread(image + total, 1, piece, file);
        if (got == 0) {
            break;
        }
        total += got;
    }
    fclose(file);
    return total == size ? 0 : -1;
}

static int write_in_pieces(const char* path, const unsigned char* image, size_t size)
{
    FILE* file = fopen(path, "wb");
    if (file == NULL) {
        return -1;
    }
    int result = 0;
    for (size_t done = 0; done < size && result == 0;) {
        const size_t piece = size - done > WRITE_PIECE ? WRITE_PIECE : size - done;
        result = fwrite(image + done, piece, 1, file) == 1 ? 0 : -1;
        done += piece;
    }
    return fclose(file) == 0 ? result : -1;
}

int main(int argc, char** argv)
{
    struct stat status;
    if (argc != 3 || stat(argv[1], &status) != 0 || status.st_size <= 0) {
        fputs("usage: image_floor <input> <output>\n", stderr);
        return 2;
    }
    const size_t size = (size_t)status.st_size;
    unsigned char* output_image = malloc(size + size / 2);
    unsigned char* input_image = malloc(size);
    if (output_image == NULL || input_image == NULL ||
        read_in_pieces(argv[1], input_image, size) != 0) {
        perror(argv[1]);
        free(input_image);
        free(output_image);
        return 1;
    }
    /* Through a volatile pointer the copy stays one byte at a time, as a
     * converter that looks at every byte moves them, and no call to memcpy. */
    volatile unsigned char* out = output_image;
    for (size_t i = 0; i < size; ++i) {
        out[i] = input_image[i];
    }
    free(input_image);
    const int written = write_in_pieces(argv[2], output_image, size);
    if (written != 0) {
        perror(argv[2]);
    }
    free(output_image);
    return written == 0 ? 0 : 1;
}
