/* SPDX-License-Identifier: MIT */
/* tracmeld: Standard MIDI Files of format 1 merged into format 0, from bytes in memory
 * or from files.
 *
 * Every call is re-entrant: a conversion keeps its whole state in its own
 * frame (or in the tracmeld_converter it is given), so any number of threads
 * may convert at once. Nothing is printed; the caller learns what happened
 * from the outcome, the report and the progress callback.
 *
 * Track numbers count from 1: track 1 is the first track chunk behind the
 * header chunk. Every message of every front end and every field that gives a
 * track number (reason_track_number here, tracmeld-batch's "track", Python's
 * track_number, JavaScript's trackNumber) counts so. Lists of tracks are
 * indexed from 0 as their language indexes: tracks[n - 1] is track n. The
 * older reason_track, and Python's and JavaScript's track, are such an index,
 * kept for the callers that use them. */
#ifndef TRACMELD_TRACMELD_H
#define TRACMELD_TRACMELD_H

#include <stddef.h>
#include <stdint.h>

/* On Windows the names come from tracmeld.dll through its import library; a program
   linked with the static library defines TRACMELD_STATIC. */
#if defined(_WIN32) && defined(TRACMELD_STATIC)
#define TRACMELD_API
#elif defined(_WIN32) && defined(TRACMELD_BUILDING_DLL)
#define TRACMELD_API __declspec(dllexport)
#elif defined(_WIN32)
#define TRACMELD_API __declspec(dllimport)
#elif defined(__GNUC__)
#define TRACMELD_API __attribute__((visibility("default")))
#else
#define TRACMELD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* On Windows every path given or returned is UTF-8, opened through the wide (UTF-16)
   functions; a folder descriptor is a C runtime descriptor of a folder's handle, as
   tracmeld_open_folder returns one, or AT_FDCWD for the working folder. The signal
   policy is a console control handler there: Ctrl+C and Ctrl+Break stand for SIGINT,
   closing the console, logging off and shutting down for SIGTERM. */
#if defined(_WIN32) && !defined(AT_FDCWD)
#define AT_FDCWD (-100)
#endif

/* The version of this header; tracmeld_version() tells the library's. */
#define TRACMELD_VERSION_MAJOR 1
#define TRACMELD_VERSION_MINOR 5
#define TRACMELD_VERSION_PATCH 2

/* The largest input converted, in bytes: its output image (1.5 times the input)
   still has a 32-bit size. A larger input fails with TRACMELD_REASON_INPUT_TOO_LARGE
   before a byte of it is read. */
#define TRACMELD_MAX_INPUT_SIZE 2863311530u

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
    TRACMELD_REASON_INPUT_TOO_LARGE = 12, /* failed: input beyond TRACMELD_MAX_INPUT_SIZE */
    TRACMELD_REASON_UNKNOWN_FLAGS = 13,   /* failed: a flag bit this version does not know */
    TRACMELD_REASON_BAD_ARGUMENT = 14,    /* failed: output or output_size is NULL */
    TRACMELD_REASON_READ_ERROR = 15,      /* failed: the input file could not be opened or read
                                             (a folder too: errno EISDIR) */
    TRACMELD_REASON_NOT_REGULAR = 16,     /* failed: a FIFO, device, socket or (with
                                             TRACMELD_OPEN_NOFOLLOW) symbolic link: not read */
    TRACMELD_REASON_CHANGED = 17,         /* failed: the input file changed while it was read */
    TRACMELD_REASON_CALLBACK = 18         /* failed: the progress callback threw (C++): the
                                             exception is caught, nothing of the conversion kept */
} tracmeld_reason;

/* What an input path named, as the report tells it (file_type). */
typedef enum {
    TRACMELD_FILE_NONE = 0, /* no file looked at: bytes in memory, or nothing there */
    TRACMELD_FILE_REGULAR = 1,
    TRACMELD_FILE_FOLDER = 2,
    TRACMELD_FILE_SYMBOLIC_LINK = 3, /* only with TRACMELD_OPEN_NOFOLLOW */
    TRACMELD_FILE_FIFO = 4,
    TRACMELD_FILE_CHARACTER_DEVICE = 5,
    TRACMELD_FILE_BLOCK_DEVICE = 6,
    TRACMELD_FILE_SOCKET = 7,
    TRACMELD_FILE_OTHER = 8
} tracmeld_file_type;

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
    int32_t reason_track; /* the index in tracks[] of the track a reason is about
                             (TRACK_MISSING, TRACK_PAST_END, NO_STATUS, VALUE_TOO_LARGE
                             in a track), else -1: reason_track_number - 1 */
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
    /* Added after tracks, so that older callers' reports stay whole. What the path
       of a file call named (a tracmeld_file_type; NONE for bytes in memory). */
    uint32_t file_type;
    /* 1 when the input was had whole and converted, so that the fields from outcome
       to tracks tell of its conversion: bytes in memory, or a file read to its end
       (an empty one too), or one whose header chunk alone refused it, since the rest
       is then never read. 0 when the call stopped before: an argument refused, an
       input beyond TRACMELD_MAX_INPUT_SIZE, a file that could not be opened or read,
       was not a regular file or changed while it was read, or no memory to read it
       into. */
    uint32_t input_read;
    /* The input's size in bytes: input_size, or what fstat told of the file opened
       (also when it was not read); 0 when nothing was opened. */
    uint64_t input_bytes;
    /* The number of the track a reason is about, counted from 1 as in every
       message (the track of reason_track); 0 when the reason is about no track. */
    uint32_t reason_track_number;
} tracmeld_report;

/* Called while a merge runs, each time the output has grown by about 1024 bytes
   (the tool's "Processing..." lines), with the output's byte count so far.
   A C++ callback may throw: the exception goes no further than the call that
   was given the callback, which fails with TRACMELD_REASON_CALLBACK (with
   TRACMELD_REASON_OUT_OF_MEMORY for std::bad_alloc), keeping nothing of the
   conversion: no memory, no temporary file. */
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

/* Converts the file at path as the tool does, reading it as
   tracmeld_converter_run_file reads it (open_flags 0, relative to the working
   folder), as tracmeld_convert_ex converts bytes. Not in the WebAssembly build. */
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

/* The threads a converter's merge of one input may use, 1 (the default) to 256;
   0 counts as 1. With more than one, a merge of an input of 2 MiB or more is
   split into windows of its time line that threads merge at once: the output,
   the report and the progress calls are those of the merge on one thread, and
   the progress callback is called on the calling thread. A program that
   converts many files on threads of its own (tracmeld-batch) leaves it at 1. */
TRACMELD_API void tracmeld_converter_set_threads(tracmeld_converter* converter, unsigned threads);

/* Converts as tracmeld_convert_ex does, but *output points into the converter's
   own memory: valid until the next call on the converter or its release, never
   passed to tracmeld_free. */
TRACMELD_API tracmeld_outcome tracmeld_converter_run(tracmeld_converter* converter,
                                                     const unsigned char* input, size_t input_size,
                                                     unsigned flags, const unsigned char** output,
                                                     size_t* output_size, tracmeld_report* report,
                                                     tracmeld_progress_fn progress, void* context);

/* Opening flags of tracmeld_converter_run_file. Any other bit fails the call
   with TRACMELD_REASON_UNKNOWN_FLAGS. */
#define TRACMELD_OPEN_NOFOLLOW 1u /* the path's last component may not be a symbolic link */

/* Converts the file at path, relative to the folder open as folder_fd (or to the
   working folder with AT_FDCWD, from <fcntl.h>; an absolute path ignores it), as
   tracmeld_converter_run converts bytes, into the converter's memory: the input
   is read into a buffer the converter keeps from file to file, *output points
   into the converter as there. Not in the WebAssembly build.

   The file is opened once, without waiting (a FIFO or device never holds the call
   up) and without becoming a controlling terminal, and from then on looked at and
   read through that descriptor alone: what is opened is what is read, however
   the path changes meanwhile. Anything but a regular file fails with
   TRACMELD_REASON_NOT_REGULAR and is never read (a folder: READ_ERROR, errno
   EISDIR); a larger one than TRACMELD_MAX_INPUT_SIZE with INPUT_TOO_LARGE. The
   14 bytes of the header chunk are read first: a file they refuse is refused
   without reading further or taking memory for it. Then the rest is read, up to
   the size the file had when opened, and a file that ends before it or has
   another size or time of change afterwards fails with TRACMELD_REASON_CHANGED.
   On TRACMELD_REASON_READ_ERROR errno tells why. The report's file_type,
   input_read and input_bytes tell how far the reading went. */
TRACMELD_API tracmeld_outcome tracmeld_converter_run_file(
    tracmeld_converter* converter, int folder_fd, const char* path, unsigned open_flags,
    unsigned flags, const unsigned char** output, size_t* output_size, tracmeld_report* report,
    tracmeld_progress_fn progress, void* context);

/* English words for a reason, e.g. "track chunk missing or not \"MTrk\"";
   never NULL ("unknown reason" for a number this version does not know). */
TRACMELD_API const char* tracmeld_reason_text(unsigned reason);

/* The short name of a reason, e.g. "TRACK_MISSING"; never NULL. */
TRACMELD_API const char* tracmeld_reason_name(unsigned reason);

/* The short name of an outcome: "merged", "copied", "refused" or "failed";
   "unknown" for a number this version does not know. */
TRACMELD_API const char* tracmeld_outcome_name(unsigned outcome);

/* The short name of a tracmeld_track_ending: "end_of_track", "no_end",
   "inside_event" or "not_reached"; "unknown" for a number this version does
   not know. */
TRACMELD_API const char* tracmeld_track_ending_name(unsigned ending);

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

/* Saving into a tree held open by descriptor (on Windows too, see above), as tracmeld-batch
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

/* Converts the file at input_path as tracmeld_convert_file does (its header chunk
   read before anything is made for the output) and saves the output at
   output_path as tracmeld_save does, the tool's whole run: a merge's
   output goes to the new file in pieces as it is made, so that it never
   needs an image of its own. Only when the outcome is TRACMELD_MERGED or
   TRACMELD_COPIED is *saved set, to how the save went; otherwise the target is
   as it was and no temporary file is left. Progress and report come as from
   tracmeld_convert_file. A NULL output_path or saved fails with
   TRACMELD_REASON_BAD_ARGUMENT. */
TRACMELD_API tracmeld_outcome tracmeld_convert_file_and_save(
    const char* input_path, const char* output_path, unsigned flags, tracmeld_report* report,
    tracmeld_progress_fn progress, void* context, tracmeld_save_result* saved);

/* The same, the merge on the converter's threads (tracmeld_converter_set_threads);
   the converter's memory is not used, the output going to the file as it is made.
   A NULL converter fails with TRACMELD_REASON_BAD_ARGUMENT. The tool's run, on the
   cores it may use. Not in the WebAssembly build. */
TRACMELD_API tracmeld_outcome tracmeld_converter_run_file_and_save(
    tracmeld_converter* converter, const char* input_path, const char* output_path, unsigned flags,
    tracmeld_report* report, tracmeld_progress_fn progress, void* context,
    tracmeld_save_result* saved);

/* The signal policy of a program that saves, installed once, before saving:
   each signal whose default action ends the process (SIGHUP, SIGINT, SIGQUIT,
   SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM,
   SIGIO, SIGPWR) gets a handler that removes the temporary files of the saves
   in progress and then ends the process as the signal would have ended it.
   When stop is not NULL it is the handler of SIGINT and SIGTERM instead (a
   program that stops its work on them; a handler that then ends the process
   calls tracmeld_end_saves first). Every one of these handlers, stop included,
   runs with all of these signals blocked, so that none runs inside another.
   A signal that is ignored (nohup) stays ignored. A handler the program has
   set stays, but for SIGINT, SIGTERM, SIGHUP and SIGPIPE, which are taken over
   unless TRACMELD_SIGNALS_KEEP_HANDLERS is given. 0 on success, -1 with errno
   set (EINVAL for a flag this version does not know). */
/* Every handler the program has set stays. */
#define TRACMELD_SIGNALS_KEEP_HANDLERS 1u
/* SIGXFSZ ignored: a file beyond the size limit is a write error (EFBIG), not
   the end of the process. */
#define TRACMELD_SIGNALS_IGNORE_XFSZ 2u
typedef void (*tracmeld_stop_fn)(int signal_number);
TRACMELD_API int tracmeld_install_signal_policy(unsigned flags, tracmeld_stop_fn stop);

/* The policy above with no flags and no stop handler. */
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
