// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exec: a child's main thread execs, which ends its second thread, the
// watched one. What it execs is this very program, told by its environment
// to end at once.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "child.h"

namespace {

char exec_name[] = "exitwatch-trace";
char exec_marker[] = "EXITWATCH_TRACE_EXEC_ENDING=1";
char* exec_argv[] = {exec_name, nullptr};
char* exec_envp[] = {exec_marker, nullptr};

}  // namespace

bool exec_ending_child()
{
    // Asked first thing in main, before any other thread.
    return getenv("EXITWATCH_TRACE_EXEC_ENDING") != nullptr;  // NOLINT(concurrency-mt-unsafe)
}

void exec_child()
{
    start_second(waiting_second);
    wait_for_release();
    execve("/proc/self/exe", exec_argv, exec_envp);
    // After the handshake: the trace reports it once the child is reaped.
    note_failure(execve_call, errno);
    _exit(1);
}
