// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The observed thread's status file, /proc/PID/task/TID/stat: its path, its
// opening while the thread lives, and what one reading of it shows.
#pragma once

#include <sys/types.h>

#include <span>
#include <string_view>

inline constexpr unsigned read_size = 1024;

// Sets *path to "/proc/PID/task/TID/stat" of our own process, newly
// allocated. A failure ends the process with the failure report "asprintf".
void status_path(char** path, int tid);
// The same for task `tid` of process `pid`.
void status_path(char** path, int pid, int tid);

// Opens `path` read-only. A failure ends the process with the failure report
// "open", and so does a /proc that is not of our own PID namespace (as
// ENOENT: our thread's file does not exist there).
int open_status(const char* path);

// The state letter of one reading: the byte two past the last ')' (the
// command name may itself hold ") X"). Returns -1 when the reading has no ')'
// or fewer than two bytes after it. Looks at nothing outside `reading`.
int state_letter(std::string_view reading);

// What one reading of the status file showed.
struct reading {
    ssize_t bytes;  // what the read returned
    int state;      // the state letter, or -1 when the reading counts as failed
    int error;      // then why: ESRCH when the task has vanished, otherwise
                    // the error number of the failure report "pread"
};

// One positioned read of `fd` at offset 0. A read of no bytes counts as
// failed with ENODATA (it sets no errno, and a stale one must never decide a
// verdict), a reading without a state letter as failed with EBADMSG.
reading read_status(int fd, std::span<char, read_size> buffer);
