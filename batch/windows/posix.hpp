// SPDX-License-Identifier: MIT
// The POSIX calls tracmeld-batch makes, on Windows: read before every source of the
// Windows build of tracmeld-batch, which is compiled with NO_OLDNAMES so that the C
// runtime declares none of these names itself (poll.h, dirent.h and sys/ioctl.h of
// this folder stand for the system's). The command's sources are then the same on
// both systems. Paths are UTF-8; descriptors are the C runtime's, folders among them
// as tracmeld_open_folder opens them; a symbolic link or junction is a link
// (S_IFLNK), followed only where POSIX follows one.
#pragma once
// Declarations of the system's kind: the warnings of system headers do not apply.
#pragma GCC system_header

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <io.h>
#include <sys/types.h>
#include <unistd.h>

typedef _pid_t pid_t;
typedef _sigset_t sigset_t;
typedef _off_t off_t;
typedef _mode_t mode_t;

#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#endif
#define AT_SYMLINK_NOFOLLOW 0x100

#define O_RDONLY _O_RDONLY
#define O_WRONLY _O_WRONLY
#define O_RDWR _O_RDWR
#define O_CREAT _O_CREAT
#define O_TRUNC _O_TRUNC
#define O_EXCL _O_EXCL
#define O_APPEND _O_APPEND
// Flags the runtime does not know, taken off before it sees them.
#define O_DIRECTORY 0x10000000
#define O_CLOEXEC 0x20000000
#define O_NONBLOCK 0x40000000
#define O_NOCTTY 0
#define O_NOFOLLOW 0

#define S_IFMT 0xF000
#define S_IFIFO 0x1000
#define S_IFCHR 0x2000
#define S_IFDIR 0x4000
#define S_IFBLK 0x6000
#define S_IFREG 0x8000
#define S_IFLNK 0xA000
#define S_IFSOCK 0xC000
#define S_ISFIFO(m) (((m)&S_IFMT) == S_IFIFO)
#define S_ISCHR(m) (((m)&S_IFMT) == S_IFCHR)
#define S_ISDIR(m) (((m)&S_IFMT) == S_IFDIR)
#define S_ISBLK(m) (((m)&S_IFMT) == S_IFBLK)
#define S_ISREG(m) (((m)&S_IFMT) == S_IFREG)
#define S_ISLNK(m) (((m)&S_IFMT) == S_IFLNK)
#define S_ISSOCK(m) (((m)&S_IFMT) == S_IFSOCK)

#define _SC_NPROCESSORS_ONLN 84

// What fstat and fstatat tell: the type and write bits, the size and the time of change.
struct stat {
    unsigned st_mode;
    int64_t st_size;
    timespec st_mtim;
};

// A folder (O_DIRECTORY, the path followed as POSIX follows it) or a file, in
// binary mode: a descriptor, or -1 with errno set.
int open(const char* path, int flags, int mode = 0);
// open of the name in the folder folder_fd (AT_FDCWD: the current folder).
int openat(int folder_fd, const char* name, int flags, int mode = 0);
// A copy of the descriptor, of a file or a folder.
int dup(int fd);
ssize_t read(int fd, void* data, size_t size);
ssize_t write(int fd, const void* data, size_t size);
// Reads at offset.
ssize_t pread(int fd, void* data, size_t size, off_t offset);
int close(int fd);
int isatty(int fd);

// What stands at path, or at name in the folder folder_fd; AT_SYMLINK_NOFOLLOW
// tells a link (or junction) as S_IFLNK; a device (CON, NUL) is S_IFCHR.
int stat(const char* path, struct stat* status);
int fstatat(int folder_fd, const char* name, struct stat* status, int flags);
int fstat(int fd, struct stat* status);

#ifndef W_OK
#define W_OK 2
#endif
#ifndef X_OK
#define X_OK 1
#endif
#define AT_EACCESS 0x200
// Whether the folder or file at name in folder_fd may be written (W_OK): asked of
// the system by opening it for writing, nothing written; other modes are granted.
int faccessat(int folder_fd, const char* name, int mode, int flags);

// mkdir(path, mode) of POSIX (the mode has no meaning on Windows).
int mkdir(const char* path, int mode);

// The absolute path, links resolved, with '/' between its parts; null (errno
// ENOENT) when it does not exist. Freed with free.
char* realpath(const char* path, char* resolved);

// A pipe of the runtime's; O_NONBLOCK makes reading an empty one fail at once.
int pipe2(int fds[2], int flags);

long sysconf(int name);

struct cpu_set_t {
    unsigned long long mask;
};
#define CPU_ZERO(set) ((set)->mask = 0)
#define CPU_COUNT(set) posix_cpu_count(set)
int posix_cpu_count(const cpu_set_t* set);
int sched_getaffinity(int process, size_t size, cpu_set_t* set);

// Ctrl+C comes on a thread of its own on Windows and nothing blocks it: the
// signal masks of the POSIX code are kept as values and change nothing.
#ifndef SIG_BLOCK
#define SIG_BLOCK 0
#define SIG_UNBLOCK 1
#define SIG_SETMASK 2
#endif
inline int sigemptyset(sigset_t* set)
{
    *set = 0;
    return 0;
}
inline int sigaddset(sigset_t* set, int number)
{
    *set |= sigset_t{1} << number;
    return 0;
}
// winpthreads' pthread_sigmask is a macro that drops its arguments.
#include <pthread.h>
#undef pthread_sigmask
inline int pthread_sigmask(int /* how */, const sigset_t* /* set */, sigset_t* before)
{
    if (before != nullptr) {
        *before = 0;
    }
    return 0;
}
