// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// wait: how a parent learns that its child ended. waitid(P_PID, pid,
// WEXITED | WNOHANG | WNOWAIT) on the child, which leaves it to be reaped:
// "waitable" when it reports the child, "gone" at its first ECHILD (the
// child reaped, or, ignoring SIGCHLD, taken by the kernel: it is then
// never waitable); and a SIGCHLD handler stamping the signal's arrival:
// "sigchld". A process whose main thread exits first is waitable only once
// its last thread is gone. Only of a child (its row says).
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "clock.h"
#include "fail.h"
#include "witness.h"

namespace {

constexpr long sigchld_wait_ns = 100'000'000;
constexpr long sigchld_look_ns = 100'000;

struct sigaction before {};
std::atomic<pid_t> child;
std::atomic<std::int64_t> sigchld_at;

void on_sigchld([[maybe_unused]] int signal, siginfo_t* info, [[maybe_unused]] void* context)
{
    const int saved = errno;
    if (info->si_pid == child.load(std::memory_order_relaxed) && sigchld_at.load(std::memory_order_relaxed) == 0)
        sigchld_at.store(monotonic_ns(), std::memory_order_release);
    errno = saved;
}

void start()
{
    struct sigaction action {};
    if (sigaction(SIGCHLD, nullptr, &before) != 0)
        fail("sigaction", errno);
    action.sa_sigaction = on_sigchld;
    // An ending that ignores SIGCHLD keeps its SA_NOCLDWAIT: the kernel
    // still reaps the child, and still sends the signal to a handler.
    action.sa_flags = SA_SIGINFO | SA_RESTART | (before.sa_flags & SA_NOCLDWAIT);
    if (sigaction(SIGCHLD, &action, nullptr) != 0)
        fail("sigaction", errno);
}

void end()
{
    if (sigaction(SIGCHLD, &before, nullptr) != 0)
        fail("sigaction", errno);
}

unavailable_reason arm(const watched_task& task)
{
    sigchld_at.store(0, std::memory_order_relaxed);
    child.store(task.pid, std::memory_order_relaxed);
    return {};
}

void take_sigchld(witness_answers& answers)
{
    const std::int64_t at = sigchld_at.load(std::memory_order_acquire);
    witness_answer& a = answer_of(answers, witness_event::wait_sigchld);
    if (at != 0 && !a.seen)
        a = {true, at, at, 0};
}

bool ask(witness_answers& answers, [[maybe_unused]] bool stat_ended)
{
    siginfo_t info{};
    const pid_t pid = child.load(std::memory_order_relaxed);
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
        if (info.si_pid == pid)
            answer(answers, witness_event::wait_waitable);
    } else if (errno == ECHILD) {
        answer(answers, witness_event::wait_gone);
    } else if (errno != EINTR) {
        fail("waitid", errno);
    }
    take_sigchld(answers);
    return answer_of(answers, witness_event::wait_gone).seen;
}

// The child is reaped by now, so its SIGCHLD has been sent: it is handled
// at once, or soon, by whichever thread of ours takes it.
void disarm(witness_answers& answers)
{
    const std::int64_t until = monotonic_ns() + sigchld_wait_ns;
    while (sigchld_at.load(std::memory_order_acquire) == 0 && monotonic_ns() < until) {
        timespec pause{0, sigchld_look_ns};
        nanosleep(&pause, nullptr);
    }
    take_sigchld(answers);
    child.store(0, std::memory_order_relaxed);
}

}  // namespace

const witness_steps wait_steps = {.start = start, .end = end, .arm = arm, .ask = ask, .disarm = disarm};
