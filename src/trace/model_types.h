// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The names the trace's tables speak of: the ending, witness and answer
// enums, whose order is their rows' order in model.h, and what a run holds
// of a watched task, an answer and a reason a witness cannot be asked.
#pragma once

#include <cstdint>

// The task a run watches.
struct watched_task {
    int pid;
    int tid;
};

// A witness's first answer of one kind: when the call that gave it was
// made, and when it returned (as a reading's time is when its read
// returned). For a witness of a thread of its own, the call is its wait.
struct witness_answer {
    bool seen;
    std::int64_t asked_ns;
    std::int64_t at_ns;
    int error;  // of an answer that is a failing call, its error (event_row::with_error)
};

// Why a witness cannot be asked in a run: the call the kernel refused and
// its error, or, without an error, a reason of the trace's own ("only of a
// child"). `why` is null where it can be asked.
struct unavailable_reason {
    const char* why;
    int error;
};
constexpr bool is_unavailable(const unavailable_reason& r)
{
    return r.why != nullptr;
}

enum class ending : unsigned char { thread, leader, group, exec, process, autoreap, kill, coredump, ptrace, pidns };
enum class witness : unsigned char {
    pidfd,
    kill,
    path,
    pidfd_wait,
    proc_pid,
    kill_pid,
    join,
    wait,
    cgroup,
    connector,
    pidfd_info,
};
enum class witness_event : unsigned char {
    pidfd_in,
    pidfd_hup,
    kill_gone,
    path_gone,
    pidfd_wait_woke,
    proc_pid_z,
    proc_pid_gone,
    kill_pid_gone,
    join_joined,
    wait_waitable,
    wait_sigchld,
    wait_gone,
    cgroup_populated0,
    cgroup_procs_empty,
    connector_exit,
    pidfd_info_exit,
};
