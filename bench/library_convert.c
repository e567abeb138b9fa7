// SPDX-License-Identifier: MIT
/* The library in process, for the npm package's benchmark (bench/npm.sh): converts
 * files already in memory with tracmeld_convert_ex, as the package does inside its
 * module, and prints the median time of a pass over all of them.
 *   bench_library_convert <rounds> <flags> <file>...    flags: the library's bits, 0 to 3
 * Prints "files N bytes B events E median_seconds S".                          */
#include "tracmeld/tracmeld.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

typedef struct {
    unsigned char* bytes;
    size_t size;
} Input;

static int read_whole(const char* path, Input* input)
{
    struct stat status;
    if (stat(path, &status) != 0 || status.st_size <= 0) {
        return -1;
    }
    input->size = (size_t)status.st_size;
    input->bytes = malloc(input->size);
    FILE* file = fopen(path, "rb");
    if (input->bytes == NULL || file == NULL) {
        if (file != NULL) {
            fclose(file);
        }
        return -1;
    }
    const size_t got = fread(input->bytes, 1, input->size, file);
    fclose(file);
    return got == input->size ? 0 : -1;
}

static double now_seconds(void)
{
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (double)time.tv_sec + (double)time.tv_nsec / 1e9;
}

/* One pass over every input; the events written, or -1 when a conversion failed. */
static long long convert_all(const Input* inputs, int count, unsigned flags)
{
    long long events = 0;
    for (int at = 0; at < count; ++at) {
        unsigned char* output = NULL;
        size_t output_size = 0;
        tracmeld_report report = {.struct_size = sizeof report};
        const tracmeld_outcome outcome = tracmeld_convert_ex(
            inputs[at].bytes, inputs[at].size, flags, &output, &output_size, &report, NULL, NULL);
        tracmeld_free(output);
        if (outcome != TRACMELD_MERGED && outcome != TRACMELD_COPIED) {
            return -1;
        }
        events += (long long)report.events;
    }
    return events;
}

static int compare_doubles(const void* left, const void* right)
{
    const double a = *(const double*)left;
    const double b = *(const double*)right;
    return (a > b) - (a < b);
}

int main(int argc, char** argv)
{
    char* end = NULL;
    const long rounds = argc > 3 ? strtol(argv[1], &end, 10) : 0;
    if (rounds < 1 || rounds > 1000 || *end != '\0' || strlen(argv[2]) != 1 || argv[2][0] < '0' ||
        argv[2][0] > '3') {
        fputs("usage: bench_library_convert <rounds> <flags 0-3> <file>...\n", stderr);
        return 2;
    }
    const unsigned flags = (unsigned)(argv[2][0] - '0');
    const int count = argc - 3;
    Input* inputs = calloc((size_t)count, sizeof *inputs);
    double* times = calloc((size_t)rounds, sizeof *times);
    int result = 0;
    size_t bytes = 0;
    for (int at = 0; inputs != NULL && at < count; ++at) {
        if (read_whole(argv[at + 3], &inputs[at]) != 0) {
            perror(argv[at + 3]);
            result = 1;
            break;
        }
        bytes += inputs[at].size;
    }
    long long events = 0;
    if (inputs == NULL || times == NULL) {
        fputs("out of memory\n", stderr);
        result = 1;
    } else if (result == 0) {
        events = convert_all(inputs, count, flags); /* untimed: the heap warms up */
        for (long round = 0; round < rounds && events >= 0; ++round) {
            const double start = now_seconds();
            events = convert_all(inputs, count, flags);
            times[round] = now_seconds() - start;
        }
        if (events < 0) {
            fputs("a bench input was not converted\n", stderr);
            result = 1;
        }
    }
    if (result == 0) {
        qsort(times, (size_t)rounds, sizeof *times, compare_doubles);
        printf("files %d bytes %zu events %lld median_seconds %.6f\n", count, bytes, events,
               times[rounds / 2]);
    }
    for (int at = 0; inputs != NULL && at < count; ++at) {
        free(inputs[at].bytes);
    }
    free(inputs);
    free(times);
    return result;
}
