// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// One-line wrappers of the system calls that the C library wraps not at
// all, or not on every C library these programs are built with. Each
// returns what the call returns: -1 with errno set when it fails. Every one
// goes through syscall(), where the tests' fault library can refuse it.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <ctime>

// One line a call, laid out by hand.
// clang-format off
// SYS_gettid is the platform's own number (224 on i386, 186 on x86-64).
inline pid_t sys_gettid() { return static_cast<pid_t>(syscall(SYS_gettid)); }
inline long sys_futex_wait(int* word, int op, int value, const timespec* timeout = nullptr)
{
    return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}
inline long sys_futex_wake(int* word, int op, int count) { return syscall(SYS_futex, word, op, count, nullptr, nullptr, 0); }
inline int sys_pidfd_open(pid_t pid, unsigned flags) { return static_cast<int>(syscall(SYS_pidfd_open, pid, flags)); }
inline int sys_pidfd_send_signal(int pidfd, int signal)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}
inline int sys_tgkill(pid_t tgid, pid_t tid, int signal) { return static_cast<int>(syscall(SYS_tgkill, tgid, tid, signal)); }
// clang-format on
