// SPDX-License-Identifier: MIT
/* A C loop over the library: converts the files named in a list one after the
 * other in one process, as one thread calling tracmeld.convert_file does. What
 * the Python module is timed against.
 *   library_loop <list>        list: lines of an input path, then its output path */
#include "tracmeld/tracmeld.h"

#include <stdbool.h>
#include <stdio.h>
#include <string.h>

enum { PATH_ROOM = 4096 };

/* Reads a line of at most PATH_ROOM - 1 bytes without its line feed; false at
 * the end of the list or at a longer line. */
static bool read_line(char* line, FILE* list)
{
    if (fgets(line, PATH_ROOM, list) == NULL) {
        return false;
    }
    const size_t length = strlen(line);
    if (length == 0 || line[length - 1] != '\n') {
        return false;
    }
    line[length - 1] = '\0';
    return true;
}

/* 0 when the file was converted and saved. */
static int convert_one(const char* source, const char* target)
{
    unsigned char* output = NULL;
    size_t size = 0;
    const tracmeld_outcome outcome =
        tracmeld_convert_file(source, 0, &output, &size, NULL, NULL, NULL);
    int status = -1;
    if (outcome == TRACMELD_MERGED || outcome == TRACMELD_COPIED) {
        status = tracmeld_save(target, output, size) == TRACMELD_SAVED ? 0 : -1;
    }
    tracmeld_free(output);
    return status;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fputs("usage: library_loop <list>\n", stderr);
        return 2;
    }
    FILE* list = fopen(argv[1], "r");
    if (list == NULL) {
        perror(argv[1]);
        return 2;
    }
    static char source[PATH_ROOM];
    static char target[PATH_ROOM];
    unsigned long failures = 0;
    while (read_line(source, list) && read_line(target, list)) {
        if (convert_one(source, target) != 0) {
            fprintf(stderr, "library_loop: not converted: %s\n", source);
            failures++;
        }
    }
    fclose(list);
    return failures == 0 ? 0 : 1;
}
