// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// pidns: a child started as the init of a new PID namespace, as a
// container's first process is, starts one process of its own, which
// blocks, and then exits. The kernel then kills every task of the
// namespace, and the init, which is watched, waits for them all, neither
// running nor yet a zombie. The trace makes the namespace for each child
// alone: it unshares the PID namespace of its children just before the
// fork and returns to its own just after. Unavailable where no PID
// namespace can be made: that needs CAP_SYS_ADMIN, which the trace, a
// process of several threads, cannot take from a user namespace of its own.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

#include "child.h"
#include "fail.h"
#include "sys.h"

namespace {

// Our own PID namespace, to return to; and a pidfd of the trace, by which
// the init, to which the trace's id means nothing, learns whether the
// trace has ended before it could arrange to die with it.
int own_namespace = -1;
int trace_pidfd = -1;

unavailable_reason start()
{
    own_namespace = open("/proc/self/ns/pid_for_children", O_RDONLY | O_CLOEXEC);
    if (own_namespace < 0)
        fail("open", errno);
    if (unshare(CLONE_NEWPID) != 0) {
        const int error = errno;
        if (error != EPERM && error != EINVAL && error != ENOSPC && error != EUSERS)
            fail("unshare", error);
        (void)close(own_namespace);
        own_namespace = -1;
        return {"unshare CLONE_NEWPID", error};
    }
    if (setns(own_namespace, CLONE_NEWPID) != 0)
        fail("setns", errno);
    trace_pidfd = sys_pidfd_open(getpid(), 0);
    if (trace_pidfd < 0)
        fail("pidfd_open", errno);
    return {};
}

void end()
{
    if (close(own_namespace) != 0 || close(trace_pidfd) != 0)
        fail("close", errno);
    own_namespace = -1;
    trace_pidfd = -1;
}

void before_fork()
{
    if (unshare(CLONE_NEWPID) != 0)
        fail("unshare", errno);
}

void after_fork()
{
    if (setns(own_namespace, CLONE_NEWPID) != 0)
        fail("setns", errno);
}

}  // namespace

void pidns_child()
{
    // The init's parent is outside its namespace, where getppid says 0:
    // whether the trace still lives is asked of its pidfd.
    pollfd trace_ended{trace_pidfd, POLLIN, 0};
    if (poll(&trace_ended, 1, 0) != 0)
        _exit(1);
    const pid_t blocked = fork();
    if (blocked < 0)
        child_failed(fork_call, errno);
    if (blocked == 0) {
        // The namespace's end kills it; so does the trace's, through the
        // init's.
        (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;)
            pause();
    }
    publish_and_meet(0);
    wait_for_release();
    _exit(0);
}

const ending_steps pidns_steps = {.start = start,
                                  .end = end,
                                  .before_fork = before_fork,
                                  .after_fork = after_fork,
                                  .met = nullptr,
                                  .reaped = nullptr};
