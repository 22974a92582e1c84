// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// path: faccessat of /proc/PID/task/TID; "gone" once it is not there.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fail.h"
#include "witness.h"

namespace {

constexpr std::size_t path_size = 64;
char task_path[path_size];

unavailable_reason arm(const watched_task& task)
{
    if (snprintf(task_path, sizeof task_path, "/proc/%d/task/%d", task.pid, task.tid) < 0)
        fail("snprintf", errno);
    return {};
}

bool ask(witness_answers& answers, [[maybe_unused]] bool stat_ended)
{
    if (faccessat(AT_FDCWD, task_path, F_OK, 0) == 0)
        return false;
    // A task being released may answer ESRCH rather than ENOENT.
    if (errno != ENOENT && errno != ESRCH)
        fail("faccessat", errno);
    answer(answers, witness_event::path_gone);
    return true;
}

}  // namespace

const witness_steps path_steps = {.start = nullptr, .end = nullptr, .arm = arm, .ask = ask, .disarm = nullptr};
