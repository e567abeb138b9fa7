/* SPDX-License-Identifier: MIT */
/* tracmeld: Standard MIDI Files of format 1 merged into format 0, over bytes in memory.
 *
 * Every call is re-entrant: a conversion keeps its whole state in its own
 * frame (or in the tracmeld_converter it is given), so any number of threads
 * may convert at once. Nothing is printed; the caller learns what happened
 * from the outcome, the report and the progress callback. */
#ifndef TRACMELD_TRACMELD_H
#define TRACMELD_TRACMELD_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define TRACMELD_API
#elif defined(__GNUC__)
#define TRACMELD_API __attribute__((visibility("default")))
#else
#define TRACMELD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Flags. Any other bit makes the call fail with TRACMELD_REASON_UNKNOWN_FLAGS,
   so that a program asking for something this version does not know is told
   so instead of getting other bytes than it expects. */
#define TRACMELD_RUNNING_STATUS 1u /* option -r */
#define TRACMELD_NOTE_OFF_AS_ON 2u /* option -o */

/* The most tracks an input may count; a merge takes 2 to 63. */
#define TRACMELD_MAX_TRACKS 64

typedef enum {
    TRACMELD_MERGED = 0,  /* format 1, 2 to 63 tracks: merged into one track */
    TRACMELD_COPIED = 1,  /* format 0, or format 1 with one track: copied */
    TRACMELD_REFUSED = 2, /* the header was refused ("Error") */
    TRACMELD_FAILED = 3   /* any other failed conversion */
} tracmeld_outcome;

/* Why a conversion was refused or failed. The numbers are stable: new reasons
   are only ever added at the end. tracmeld_reason_text gives the words. */
typedef enum {
    TRACMELD_REASON_NONE = 0,             /* merged or copied */
    TRACMELD_REASON_NO_HEADER = 1,        /* refused: no "MThd" header chunk (or under 14 bytes) */
    TRACMELD_REASON_FORMAT = 2,           /* refused: format 2 or above */
    TRACMELD_REASON_TOO_MANY_TRACKS = 3,  /* refused: 64 tracks or more */
    TRACMELD_REASON_NO_TRACKS = 4,        /* refused: format 1 (or above 0x7FFF) with no tracks */
    TRACMELD_REASON_TRACK_MISSING = 5,    /* failed: track chunk N missing or not "MTrk" */
    TRACMELD_REASON_TRACK_PAST_END = 6,   /* failed: track chunk N reaches past the end */
    TRACMELD_REASON_NO_STATUS = 7,        /* failed: running status with no status before it */
    TRACMELD_REASON_OUTPUT_TOO_LARGE = 8, /* failed: output beyond 1.5 times the input */
    TRACMELD_REASON_VALUE_TOO_LARGE = 9,  /* failed: delta-time or length beyond 0x0FFFFFFF */
    TRACMELD_REASON_OUT_OF_MEMORY = 10,   /* failed: memory for the images could not be had */
    TRACMELD_REASON_EMPTY_INPUT = 11,     /* failed: no input bytes (NULL or size 0) */
    TRACMELD_REASON_INPUT_TOO_LARGE = 12, /* failed: input beyond 2,863,311,530 bytes */
    TRACMELD_REASON_UNKNOWN_FLAGS = 13,   /* failed: a flag bit this version does not know */
    TRACMELD_REASON_BAD_ARGUMENT = 14,    /* failed: output or output_size is NULL */
    TRACMELD_REASON_READ_ERROR = 15       /* failed: the input file could not be read whole */
} tracmeld_reason;

/* How one input track ended in a merge. */
typedef enum {
    TRACMELD_TRACK_END_OF_TRACK = 0, /* at its End of Track event */
    TRACMELD_TRACK_NO_END = 1,       /* its data ran out between events, no End of Track */
    TRACMELD_TRACK_INSIDE_EVENT = 2, /* its data ran out inside an event, left out */
    TRACMELD_TRACK_NOT_REACHED = 3   /* the merge stopped before this track ended */
} tracmeld_track_ending;

typedef struct {
    uint32_t events;            /* events of this track written to the output */
    uint32_t ending;            /* a tracmeld_track_ending */
    uint32_t bytes_passed_over; /* bytes of the chunk not written: after End of Track, or
                                   of the incomplete event at its end */
} tracmeld_track_report;

/* What a conversion did. Set struct_size to sizeof(tracmeld_report) before the
   call: a later version that adds fields at the end fills only the fields the
   caller's struct has. */
typedef struct {
    size_t struct_size;
    uint32_t outcome;     /* a tracmeld_outcome */
    uint32_t reason;      /* a tracmeld_reason */
    int32_t reason_track; /* the track a reason is about (TRACK_MISSING, TRACK_PAST_END,
                             NO_STATUS, VALUE_TOO_LARGE in a track), else -1 */
    uint32_t format;      /* the header's format word */
    uint32_t track_count; /* the header's track count */
    uint32_t division;    /* the header's division word */
    /* The merge: whether it ran to its closing count (it prints "Done" then,
       also when it failed), that count, and the events it wrote. */
    uint32_t merge_ran;
    uint32_t merge_bytes;
    uint64_t events;
    /* Bytes of the input behind the last track chunk that was read. */
    uint32_t bytes_after_tracks;
    /* Tracks that ended otherwise than at End of Track, or had bytes passed over. */
    uint32_t tracks_passed_over;
    tracmeld_track_report tracks[TRACMELD_MAX_TRACKS];
} tracmeld_report;

/* Called while a merge runs, each time the output has grown by about 1024 bytes
   (the tool's "Processing..." lines), with the output's byte count so far. */
typedef void (*tracmeld_progress_fn)(void* context, uint32_t output_bytes);

/* Converts input_size bytes at input. On TRACMELD_MERGED and TRACMELD_COPIED,
   *output receives a buffer of *output_size bytes that the caller releases
   with tracmeld_free; otherwise *output is NULL and *output_size 0. The input
   is never changed. Safe to call from many threads at once. */
TRACMELD_API tracmeld_outcome tracmeld_convert(const unsigned char* input, size_t input_size,
                                               unsigned flags, unsigned char** output,
                                               size_t* output_size);

/* The same, also filling *report (when not NULL) and calling progress (when not
   NULL) with context during the merge. */
TRACMELD_API tracmeld_outcome tracmeld_convert_ex(const unsigned char* input, size_t input_size,
                                                  unsigned flags, unsigned char** output,
                                                  size_t* output_size, tracmeld_report* report,
                                                  tracmeld_progress_fn progress, void* context);

/* Converts the file at path as the tool does: its size is learned, the file read
   whole and converted, as tracmeld_convert_ex converts bytes. When the file
   cannot be read the outcome is TRACMELD_FAILED with TRACMELD_REASON_READ_ERROR
   (or EMPTY_INPUT, INPUT_TOO_LARGE) and errno tells why. */
TRACMELD_API tracmeld_outcome tracmeld_convert_file(const char* path, unsigned flags,
                                                    unsigned char** output, size_t* output_size,
                                                    tracmeld_report* report,
                                                    tracmeld_progress_fn progress, void* context);

/* Releases a buffer from tracmeld_convert or tracmeld_convert_ex. NULL is ignored. */
TRACMELD_API void tracmeld_free(unsigned char* output);

/* A converter keeps its memory from one conversion to the next, for callers that
   convert many files on one thread. One converter is used by one thread at a
   time; use one per thread. */
typedef struct tracmeld_converter tracmeld_converter;

/* NULL when out of memory. */
TRACMELD_API tracmeld_converter* tracmeld_converter_new(void);
TRACMELD_API void tracmeld_converter_free(tracmeld_converter* converter);

/* Converts as tracmeld_convert_ex does, but *output points into the converter's
   own memory: valid until the next call on the converter or its release, never
   passed to tracmeld_free. */
TRACMELD_API tracmeld_outcome tracmeld_converter_run(tracmeld_converter* converter,
                                                     const unsigned char* input, size_t input_size,
                                                     unsigned flags, const unsigned char** output,
                                                     size_t* output_size, tracmeld_report* report,
                                                     tracmeld_progress_fn progress, void* context);

/* English words for a reason, e.g. "track chunk missing or not \"MTrk\"";
   never NULL ("unknown reason" for a number this version does not know). */
TRACMELD_API const char* tracmeld_reason_text(unsigned reason);

/* The short name of a reason, e.g. "TRACK_MISSING"; never NULL. */
TRACMELD_API const char* tracmeld_reason_name(unsigned reason);

/* The short name of an outcome: "merged", "copied", "refused" or "failed". */
TRACMELD_API const char* tracmeld_outcome_name(unsigned outcome);

/* Saving a file safely, as the tool saves: the bytes go to a new file without
   a name in the target's folder, which takes the target's place only once it
   is complete (and, when it replaces an existing file, synced to disk before
   and after the rename), so that even a killed process leaves nothing behind.
   Where the folder's file system has no unnamed files, a temporary file
   beside the target takes their place. An existing target keeps its permission bits; a symbolic
   link is followed and stays a link; devices and FIFOs are written directly. After a failure an
   existing target is as it was and no temporary file is left. */
typedef enum {
    TRACMELD_SAVED = 0,
    TRACMELD_SAVE_ERROR = 1, /* the file cannot be created ("Save Error") */
    TRACMELD_WRITE_ERROR = 2 /* writing, syncing or closing it failed ("Write Error") */
} tracmeld_save_result;

/* errno tells why a save failed. Safe to call from many threads at once. */
TRACMELD_API tracmeld_save_result tracmeld_save(const char* path, const unsigned char* data,
                                                size_t size);

/* Saving into a tree held open by descriptor (POSIX), as tracmeld-batch
   saves: no path from outside is followed part by part, so that a symbolic
   link, or a folder swapped for one during a run, can never send a write out
   of the tree.

   Opens the folder relative (parts separated by '/'; "" is root_fd's own)
   below the folder root_fd, every part of the way a folder and never a
   symbolic link; with TRACMELD_FOLDER_MAKE the missing parts are made. A
   descriptor for the caller to close, or -1 with errno set: ELOOP where a
   symbolic link is in the way, ENOTDIR where another file is. */
#define TRACMELD_FOLDER_MAKE 1u
TRACMELD_API int tracmeld_open_folder(int root_fd, const char* relative, unsigned folder_flags);

/* Saves as tracmeld_save does, but as name (no '/') in the folder folder_fd,
   and nothing there is followed or opened but a regular file: anything else
   under name (a symbolic link, FIFO, device, socket or folder) fails the save
   with TRACMELD_SAVE_ERROR, errno EEXIST and, when found_mode is not NULL,
   *found_mode set to its st_mode. With TRACMELD_SAVE_REPLACE_LINK a symbolic
   link under name is replaced by the file (the link, never what it names), as
   when a tree is converted in place. */
#define TRACMELD_SAVE_REPLACE_LINK 1u
TRACMELD_API tracmeld_save_result tracmeld_save_at(int folder_fd, const char* name,
                                                   const unsigned char* data, size_t size,
                                                   unsigned save_flags, unsigned* found_mode);

/* Removes from the folder folder_fd the temporary files that the saves of
   processes that have since ended left there: a replacement is linked in
   under a temporary name and then renamed over its target, and a process
   killed between the two leaves that name. The number removed, or -1 with
   errno set when the folder can't be read. tracmeld-batch calls it for every
   folder it writes into. */
TRACMELD_API int tracmeld_remove_stale_temporaries(int folder_fd);

/* Converts the file at input_path as tracmeld_convert_file does and saves the
   output at output_path as tracmeld_save does, the tool's whole run: a merge's
   output goes to the temporary file in pieces as it is made, so that it never
   needs an image of its own. Only when the outcome is TRACMELD_MERGED or
   TRACMELD_COPIED is *saved set, to how the save went; otherwise the target is
   as it was and no temporary file is left. Progress and report come as from
   tracmeld_convert_file. A NULL output_path or saved fails with
   TRACMELD_REASON_BAD_ARGUMENT. */
TRACMELD_API tracmeld_outcome tracmeld_convert_file_and_save(
    const char* input_path, const char* output_path, unsigned flags, tracmeld_report* report,
    tracmeld_progress_fn progress, void* context, tracmeld_save_result* saved);

/* Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE that remove the
   temporary files of saves in progress and then end the process as the signal
   would have ended it. A signal that is ignored (nohup) stays ignored. 0 on
   success, -1 with errno set. */
TRACMELD_API int tracmeld_install_save_cleanup(void);

/* For programs with handlers of their own: removes the temporary files of the
   saves in progress. Async-signal-safe. */
TRACMELD_API void tracmeld_remove_save_temporaries(void);

/* For a handler of the program's own that is about to end the process:
   removes the temporary files of the saves in progress, as above, and makes
   every save that would make a temporary file and starts afterwards, on any
   thread, fail with EINTR before it makes one, so that none is left behind
   when the process ends. This lasts for the rest of the process.
   Async-signal-safe. */
TRACMELD_API void tracmeld_end_saves(void);

/* The library's version, "MAJOR.MINOR.PATCH": the version of its packages. */
TRACMELD_API const char* tracmeld_version(void);

#ifdef __cplusplus
}
#endif

#endif
