// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// kill-pid: kill(pid, 0) on the watched task's process, as psutil's
// pid_exists and many supervisors ask; "gone" at its first ESRCH. A zombie
// still answers: only the reap makes the process go.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "fail.h"
#include "witness.h"

namespace {

pid_t process;
// The thread ending's process is the trace's own, which never goes: it is
// asked until the watched thread's stat file has ended.
bool ours;

unavailable_reason arm(const watched_task& task)
{
    process = task.pid;
    ours = process == getpid();
    return {};
}

bool ask(witness_answers& answers, bool stat_ended)
{
    if (kill(process, 0) == 0)
        return ours && stat_ended;
    if (errno != ESRCH)
        fail("kill", errno);
    answer(answers, witness_event::kill_pid_gone);
    return true;
}

}  // namespace

const witness_steps kill_pid_steps = {.start = nullptr, .end = nullptr, .arm = arm, .ask = ask, .disarm = nullptr};
