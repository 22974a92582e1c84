// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// kill: tgkill(pid, tid, 0) on the watched task; "gone" at its first ESRCH.
#include <cerrno>

#include "fail.h"
#include "sys.h"
#include "witness.h"

namespace {

watched_task task;

unavailable_reason arm(const watched_task& watched)
{
    task = watched;
    return {};
}

bool ask(witness_answers& answers, [[maybe_unused]] bool stat_ended)
{
    if (sys_tgkill(task.pid, task.tid, 0) == 0)
        return false;
    if (errno != ESRCH)
        fail("tgkill", errno);
    answer(answers, witness_event::kill_gone);
    return true;
}

}  // namespace

const witness_steps kill_steps = {.start = nullptr, .end = nullptr, .arm = arm, .ask = ask, .disarm = nullptr};
