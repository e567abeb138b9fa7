// SPDX-License-Identifier: MIT
// Reading a folder by descriptor on Windows, for tracmeld-batch
// (batch/windows/posix.hpp): names in UTF-8, a link or junction as DT_LNK.
#pragma once
// Declarations of the system's kind: the warnings of system headers do not apply.
#pragma GCC system_header

#define DT_UNKNOWN 0
#define DT_FIFO 1
#define DT_CHR 2
#define DT_DIR 4
#define DT_REG 8
#define DT_LNK 10

struct dirent {
    unsigned char d_type;
    char d_name[1024];
};

struct DIR;

// Takes fd over: closedir closes it.
DIR* fdopendir(int fd);
struct dirent* readdir(DIR* folder);
int closedir(DIR* folder);
