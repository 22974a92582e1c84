// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// ptrace: a child of two threads, whose second thread the trace attaches
// to (PTRACE_SEIZE, which stops nothing) while it lives, lets that thread
// return. The kernel would reap such a thread at once; traced, it stays a
// zombie until its tracer waits for it (__WALL), which the trace does 1 ms
// after it has exited (reaping::traced_late). The second thread is watched.
#include <pthread.h>
#include <sys/ptrace.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "child.h"
#include "fail.h"
#include "sys.h"

namespace {

void* returning_second([[maybe_unused]] void* arg)
{
    publish_and_meet(sys_gettid());
    wait_for_release();
    return nullptr;
}

// Yama's ptrace_scope: 3 refuses every attach, 2 all but an
// administrator's.
unavailable_reason start()
{
    FILE* scope = fopen("/proc/sys/kernel/yama/ptrace_scope", "re");
    if (scope == nullptr)
        return {};  // no Yama: a parent may attach to its child
    int value = 0;
    const bool read = fscanf(scope, "%d", &value) == 1;  // NOLINT(cert-err34-c): counted
    (void)fclose(scope);
    if (read && value >= 3)
        return {"kernel.yama.ptrace_scope is 3: no attach at all", 0};
    if (read && value == 2 && geteuid() != 0)
        return {"kernel.yama.ptrace_scope is 2: attaching needs CAP_SYS_PTRACE", 0};
    return {};
}

void met(const watched_task& task)
{
    if (ptrace(PTRACE_SEIZE, task.tid, nullptr, nullptr) != 0)
        fail("ptrace", errno);
}

}  // namespace

void ptrace_child()
{
    pthread_t second;
    int rc = pthread_create(&second, nullptr, returning_second, nullptr);
    if (rc != 0)
        child_failed(create_call, rc);
    rc = pthread_join(second, nullptr);
    if (rc != 0)
        child_failed(join_call, rc);
    _exit(0);
}

const ending_steps ptrace_steps = {
    .start = start, .end = nullptr, .before_fork = nullptr, .after_fork = nullptr, .met = met, .reaped = nullptr};
