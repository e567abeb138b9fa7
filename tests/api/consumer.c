/* SPDX-License-Identifier: MIT */
/* A C99 program written against the installed library: converts the file
   named first into the file named second, as `tracmeld [-ro] IN OUT` does,
   and prints the outcome and reason. Used by the install tests. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tracmeld/tracmeld.h>

static unsigned char* read_whole(const char* path, size_t* size)
{
    FILE* file = fopen(path, "rb");
    unsigned char* data = NULL;
    long length;
    if (file == NULL) {
        return NULL;
    }
    if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) >= 0 &&
        fseek(file, 0, SEEK_SET) == 0) {
        data = malloc((size_t)length + 1);
        if (data != NULL && fread(data, 1, (size_t)length, file) != (size_t)length) {
            free(data);
            data = NULL;
        }
        *size = (size_t)length;
    }
    fclose(file);
    return data;
}

int main(int argc, char** argv)
{
    unsigned flags = 0;
    size_t input_size = 0;
    unsigned char* input;
    unsigned char* output = NULL;
    size_t output_size = 0;
    tracmeld_report report;
    tracmeld_outcome outcome;
    if (argc == 4 && strcmp(argv[3], "-ro") == 0) {
        flags = TRACMELD_RUNNING_STATUS | TRACMELD_NOTE_OFF_AS_ON;
    } else if (argc != 3) {
        fprintf(stderr, "usage: consumer IN OUT [-ro]\n");
        return 2;
    }
    input = read_whole(argv[1], &input_size);
    if (input == NULL) {
        perror(argv[1]);
        return 2;
    }
    memset(&report, 0, sizeof report);
    report.struct_size = sizeof report;
    outcome =
        tracmeld_convert_ex(input, input_size, flags, &output, &output_size, &report, NULL, NULL);
    printf("%s %s %s\n", tracmeld_version(), tracmeld_outcome_name(outcome),
           tracmeld_reason_name(report.reason));
    free(input);
    if (output == NULL) {
        return 1;
    }
    if (tracmeld_save(argv[2], output, output_size) != TRACMELD_SAVED) {
        perror(argv[2]);
        tracmeld_free(output);
        return 2;
    }
    tracmeld_free(output);
    return 0;
}
