/* SPDX-License-Identifier: MIT */
/* A C99 program over the library's C API, built for Linux against libtracmeld.so and
   for Windows against tracmeld.dll's import library, whose two outputs are compared:
     library_conversions OUT_FOLDER FILE...
   converts every FILE under the four option sets from its path and from its bytes,
   prints a line for each conversion, saves each output into OUT_FOLDER (by path, and
   into a folder made below it by descriptor), and converts a file saved under a
   UTF-8 name back.
     library_conversions --interrupted IN OUT
   installs the signal policy and converts IN into OUT, printing "saving" and then
   waiting for good at the first progress call, while the output's temporary file
   exists: a Ctrl+C (SIGINT) then ends the process, and the policy removes the file. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tracmeld/tracmeld.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#define close_folder _close
#define wait_for_good() Sleep(INFINITE)
#else
#include <fcntl.h>
#include <unistd.h>
#define close_folder close
#define wait_for_good() pause()
#endif

static const unsigned OPTION_SETS[] = {0, TRACMELD_RUNNING_STATUS, TRACMELD_NOTE_OFF_AS_ON,
                                       TRACMELD_RUNNING_STATUS | TRACMELD_NOTE_OFF_AS_ON};

static const char* base_name(const char* path)
{
    const char* name = path;
    const char* at;
    for (at = path; *at != '\0'; ++at) {
        if (*at == '/' || *at == '\\') {
            name = at + 1;
        }
    }
    return name;
}

static void print_report(const char* what, const char* name, unsigned flags,
                         tracmeld_outcome outcome, const tracmeld_report* report, size_t size)
{
    printf("%s %s flags %u: %s %s track %d, %lu bytes, merge %u/%u, %lu events, read %u of %lu\n",
           what, name, flags, tracmeld_outcome_name(outcome), tracmeld_reason_name(report->reason),
           (int)report->reason_track, (unsigned long)size, (unsigned)report->merge_ran,
           (unsigned)report->merge_bytes, (unsigned long)report->events,
           (unsigned)report->input_read, (unsigned long)report->input_bytes);
}

static int convert_one(tracmeld_converter* converter, const char* out_folder, int made_fd,
                       const char* path, unsigned flags)
{
    unsigned char* output = NULL;
    const unsigned char* kept = NULL;
    size_t size = 0;
    size_t kept_size = 0;
    tracmeld_report report;
    tracmeld_outcome outcome;
    memset(&report, 0, sizeof report);
    report.struct_size = sizeof report;
    outcome = tracmeld_convert_file(path, flags, &output, &size, &report, NULL, NULL);
    print_report("file", base_name(path), flags, outcome, &report, size);
    outcome = tracmeld_converter_run_file(converter, AT_FDCWD, path, TRACMELD_OPEN_NOFOLLOW, flags,
                                          &kept, &kept_size, &report, NULL, NULL);
    print_report("converter", base_name(path), flags, outcome, &report, kept_size);
    if ((output == NULL) != (kept == NULL) || size != kept_size ||
        (output != NULL && kept != NULL && memcmp(output, kept, size) != 0)) {
        printf("the converter's bytes differ from tracmeld_convert_file's\n");
    }
    if (output != NULL) {
        char target[4096];
        char name[512];
        snprintf(name, sizeof name, "%s.%u.mid", base_name(path), flags);
        snprintf(target, sizeof target, "%s/%s", out_folder, name);
        printf("save %s: %d\n", name, (int)tracmeld_save(target, output, size));
        printf("save_at %s: %d\n", name,
               (int)tracmeld_save_at(made_fd, name, output, size, 0, NULL));
    }
    tracmeld_free(output);
    return 0;
}

static void announce_and_wait(void* context, uint32_t output_bytes)
{
    (void)context;
    (void)output_bytes;
    printf("saving\n");
    fflush(stdout);
    for (;;) {
        wait_for_good();
    }
}

static int interrupted_save(const char* input, const char* output)
{
    tracmeld_save_result saved = TRACMELD_SAVE_ERROR;
    if (tracmeld_install_signal_policy(0, NULL) != 0) {
        return 2;
    }
    tracmeld_convert_file_and_save(input, output, 0, NULL, announce_and_wait, NULL, &saved);
    return 3; /* not reached: the progress call waits for the end */
}

int main(int argc, char** argv)
{
    static const unsigned char not_midi[] = "not a MIDI file";
    tracmeld_converter* converter = tracmeld_converter_new();
    tracmeld_report report;
    char utf8_path[4096];
    int made_fd;
    int i;
    size_t set;
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc == 4 && strcmp(argv[1], "--interrupted") == 0) {
        tracmeld_converter_free(converter);
        return interrupted_save(argv[2], argv[3]);
    }
    if (argc < 2 || converter == NULL) {
        fprintf(stderr, "usage: library_conversions OUT_FOLDER FILE...\n");
        return 2;
    }
    printf("version %s\n", tracmeld_version());
    made_fd = tracmeld_open_folder(AT_FDCWD, argv[1], 0);
    if (made_fd >= 0) {
        int inner = tracmeld_open_folder(made_fd, "made/below", TRACMELD_FOLDER_MAKE);
        close_folder(made_fd);
        made_fd = inner;
    }
    printf("folder made: %s\n", made_fd >= 0 ? "yes" : "no");
    for (i = 2; i < argc; ++i) {
        for (set = 0; set < sizeof OPTION_SETS / sizeof OPTION_SETS[0]; ++set) {
            convert_one(converter, argv[1], made_fd, argv[i], OPTION_SETS[set]);
        }
    }
    /* "Café ♫.mid" in UTF-8, saved and read back. */
    snprintf(utf8_path, sizeof utf8_path, "%s/Caf\xc3\xa9 \xe2\x99\xab.mid", argv[1]);
    printf("save UTF-8 name: %d\n", (int)tracmeld_save(utf8_path, not_midi, sizeof not_midi - 1));
    memset(&report, 0, sizeof report);
    report.struct_size = sizeof report;
    {
        unsigned char* output = NULL;
        size_t size = 0;
        tracmeld_outcome outcome =
            tracmeld_convert_file(utf8_path, 0, &output, &size, &report, NULL, NULL);
        print_report("file", "UTF-8 name", 0, outcome, &report, size);
        tracmeld_free(output);
    }
    if (made_fd >= 0) {
        close_folder(made_fd);
    }
    tracmeld_converter_free(converter);
    return 0;
}
