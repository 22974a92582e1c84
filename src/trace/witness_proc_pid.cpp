// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// proc-pid: /proc/PID/stat of the watched task's process, opened, read and
// closed each time, as ps, top and psutil do. Its letter is the process's
// main thread's. "z" at its first Z; "gone" when the open or the read fails,
// with the error: ENOENT once the process is reaped, ESRCH while it is being
// released.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fail.h"
#include "status_file.h"
#include "witness.h"

namespace {

constexpr std::size_t path_size = 32;
char stat_path[path_size];
// The thread ending's process is the trace's own, which never goes: it is
// asked until the watched thread's stat file has ended.
bool ours;

unavailable_reason arm(const watched_task& task)
{
    ours = task.pid == getpid();
    if (snprintf(stat_path, sizeof stat_path, "/proc/%d/stat", task.pid) < 0)
        fail("snprintf", errno);
    return {};
}

bool gone_with(int error)
{
    return error == ENOENT || error == ESRCH;
}

bool ask(witness_answers& answers, bool stat_ended)
{
    const int fd = open(stat_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (!gone_with(errno))
            fail("open", errno);
        answer(answers, witness_event::proc_pid_gone, errno);
        return true;
    }
    char buffer[read_size];
    const reading r = read_status(fd, buffer);
    if (close(fd) != 0)
        fail("close", errno);
    if (r.state < 0) {
        if (!gone_with(r.error))
            fail("pread", r.error);
        answer(answers, witness_event::proc_pid_gone, r.error);
        return true;
    }
    if (r.state == 'Z')
        answer(answers, witness_event::proc_pid_z);
    return ours && stat_ended;
}

}  // namespace

const witness_steps proc_pid_steps = {.start = nullptr, .end = nullptr, .arm = arm, .ask = ask, .disarm = nullptr};
