// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The endings that watch a task of a child process. The trace's side: the
// child started and met, then reaped as its ending's row says. The child's
// side, for the endings' routines (ending_*.cpp): the watched task's id
// published, the release waited for, a failure reported. No child outlives
// its run: each is reaped before the next starts, dies with the trace
// (PR_SET_PDEATHSIG), and is killed and reaped when the trace fails.
#pragma once

#include "model.h"

// Once before the runs, and once after them: why the machine does not
// allow the ending, or nothing.
unavailable_reason prepare_children(ending e);
void forget_children();
// The run's child, met and waiting on `release_word`, in a page shared with
// it.
watched_task start_child(int*& release_word);
// Reaps the run's child as its ending says; 0, or waitid's error.
int reap_child();
// Kills the run's child through its pidfd, which reaches no other process
// once the child is reaped.
void kill_child();
// After the reap: the run's child failure, if it had one, is reported.
void finish_child();

// Whether this process is the program the exec ending's child runs, which
// is to end at once.
bool exec_ending_child();

// In the child.

// The calls a child can fail in.
enum child_call : int {
    no_call,
    prctl_call,
    affinity_call,
    create_call,
    execve_call,
    mmap_call,
    setrlimit_call,
    chdir_call,
    fork_call,
    join_call,
};

// Tells the trace the watched task's id: the handshake. 0 for the child's
// main thread, whose id the trace knows from the fork (where the child's
// own is of another PID namespace).
void publish_and_meet(int tid);
// Returns once the trace lets the task go.
void wait_for_release();
// Starts the child's second thread, or fails.
void start_second(void* (*routine)(void*));
// A second thread that is the watched one: met, then waits until its process
// ends it.
void* waiting_second(void* arg);
// A second thread that is not watched: it waits until its process ends it.
void* idle_second(void* arg);
// Sleeps for `ns`, whatever signals come.
void pause_for(long ns);
// Keeps a failure for the trace to report; before the handshake it also
// ends the handshake, which the trace then learns failed.
void note_failure(child_call call, int error);
[[noreturn]] void child_failed(child_call call, int error);
