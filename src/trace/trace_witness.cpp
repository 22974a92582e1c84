// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The witnesses: the other ways a watcher asks whether a task has ended.
// pidfd, kill and path are asked by the reader after each reading; pidfd-wait
// is a thread of ours blocked in poll, as real programs wait, which is there
// because the waiter itself changes what /proc shows.
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "report.h"
#include "sys.h"
#include "status_file.h"
#include "trace.h"

namespace {

// The kernel's PIDFD_THREAD (6.9), which older headers lack: a pidfd of one
// thread rather than of its process.
constexpr unsigned pidfd_thread = O_EXCL;

constexpr std::size_t path_size = 64;

unsigned asked;
// Of the run: the witnesses still to answer, and what they ask through.
unsigned pending;
watched_task task;
int pidfd = -1;
char task_path[path_size];

// The pidfd-wait thread's words: it sleeps until asked to wait, or to end.
alignas(4) int wait_ask;
constexpr int idle = 0;
constexpr int wait_asked = 1;
constexpr int end_asked = 2;
// Its pidfd for the run, whether it is about to poll, and its answer.
int wait_pidfd = -1;
std::atomic<bool> polling;
alignas(4) int woke_word;
std::atomic<std::int64_t> woke_at;
std::atomic<int> waiter_tid;
pthread_t waiter;
// Its own status file, to see it asleep in poll before the release.
int waiter_status = -1;

void wake(int* word)
{
    if (sys_futex_wake(word, FUTEX_WAKE_PRIVATE, INT_MAX) < 0)
        fail("futex", errno);
}

void* waiting_thread([[maybe_unused]] void* arg)
{
    waiter_tid.store(kernel_tid(), std::memory_order_release);
    std::atomic_ref<int> ask(wait_ask);
    for (;;) {
        sleep_while(&wait_ask, FUTEX_WAIT_PRIVATE, idle);
        if (ask.exchange(idle, std::memory_order_acq_rel) == end_asked)
            return nullptr;
        polling.store(true, std::memory_order_release);
        pollfd ended{wait_pidfd, POLLIN, 0};
        while (poll(&ended, 1, -1) < 0)
            if (errno != EINTR)
                fail("poll", errno);
        woke_at.store(monotonic_ns(), std::memory_order_relaxed);
        polling.store(false, std::memory_order_relaxed);
        std::atomic_ref<int>(woke_word).store(1, std::memory_order_release);
        wake(&woke_word);
    }
}

// A pidfd of the watched task: of the thread when it is not its process's
// leader. -1 with `error` set where the kernel cannot give one (no thread
// pidfds before 6.9, no pidfds before 5.3).
int open_pidfd(int& error)
{
    const unsigned flags = task.tid == task.pid ? 0 : pidfd_thread;
    const int fd = sys_pidfd_open(task.tid, flags);
    if (fd >= 0)
        return fd;
    if (errno != EINVAL && errno != ENOSYS)
        fail("pidfd_open", errno);
    error = errno;
    return -1;
}

// Until the pidfd-wait thread sleeps in its poll: it is about to, and its
// state letter says it sleeps, which nothing else it does between makes it.
void await_waiter_asleep()
{
    char buffer[read_size];
    for (;;) {
        if (polling.load(std::memory_order_acquire)) {
            const reading r = read_status(waiter_status, buffer);
            if (r.state < 0)
                fail("pread", r.error);
            if (r.state == 'S')
                return;
        }
        if (!threads_placed())
            sched_yield();  // it shares our processor
    }
}

void answer(witness_answer& a)
{
    if (!a.seen)
        a = {true, monotonic_ns()};
}

witness_answer& answer_of(std::array<witness_answer, event_kinds>& answers, witness_event e)
{
    return answers[static_cast<unsigned>(e)];
}

// Each asks its witness once; true when it has given its last answer.

bool ask_pidfd(std::array<witness_answer, event_kinds>& answers, bool stat_ended)
{
    pollfd ended{pidfd, POLLIN, 0};
    const int ready = poll(&ended, 1, 0);
    if (ready < 0 && errno != EINTR)
        fail("poll", errno);
    if (ready > 0 && (ended.revents & POLLIN) != 0)
        answer(answer_of(answers, witness_event::pidfd_in));
    if (ready > 0 && (ended.revents & POLLHUP) != 0)
        answer(answer_of(answers, witness_event::pidfd_hup));
    // Once the stat file has failed the task is reaped, and a kernel that
    // hangs a reaped task's pidfd up (6.9 on) has done so: an answer without
    // the hang-up then is the last one there will be.
    return answer_of(answers, witness_event::pidfd_hup).seen ||
           (stat_ended && answer_of(answers, witness_event::pidfd_in).seen);
}

bool ask_kill(std::array<witness_answer, event_kinds>& answers)
{
    if (sys_tgkill(task.pid, task.tid, 0) == 0)
        return false;
    if (errno != ESRCH)
        fail("tgkill", errno);
    answer(answer_of(answers, witness_event::kill_gone));
    return true;
}

bool ask_path(std::array<witness_answer, event_kinds>& answers)
{
    if (faccessat(AT_FDCWD, task_path, F_OK, 0) == 0)
        return false;
    // A task being released may answer ESRCH rather than ENOENT.
    if (errno != ENOENT && errno != ESRCH)
        fail("faccessat", errno);
    answer(answer_of(answers, witness_event::path_gone));
    return true;
}

}  // namespace

void start_witnesses(unsigned named)
{
    asked = named;
    if ((asked & witness_bit(witness::pidfd_wait)) == 0)
        return;
    start_placed_thread(waiter, waiting_thread);
    int tid = 0;
    while ((tid = waiter_tid.load(std::memory_order_acquire)) == 0)
        sched_yield();
    char* path = nullptr;
    status_path(&path, getpid(), tid);
    waiter_status = open_status(path);
    free(path);  // NOLINT(cppcoreguidelines-no-malloc): asprintf's
}

void end_witnesses()
{
    if ((asked & witness_bit(witness::pidfd_wait)) == 0)
        return;
    std::atomic_ref<int>(wait_ask).store(end_asked, std::memory_order_release);
    wake(&wait_ask);
    const int rc = pthread_join(waiter, nullptr);
    if (rc != 0)
        fail("pthread_join", rc);
    if (close(waiter_status) != 0)
        fail("close", errno);
}

void arm_witnesses(const watched_task& watched, std::array<int, witness_kinds>& unavailable)
{
    task = watched;
    pending = asked;
    if ((asked & witness_bit(witness::pidfd)) != 0) {
        int error = 0;
        pidfd = open_pidfd(error);
        if (pidfd < 0) {
            unavailable[static_cast<unsigned>(witness::pidfd)] = error;
            pending &= ~witness_bit(witness::pidfd);
        }
    }
    if ((asked & witness_bit(witness::path)) != 0 &&
        snprintf(task_path, sizeof task_path, "/proc/%d/task/%d", task.pid, task.tid) < 0)
        fail("snprintf", errno);
    // Not asked by the reader: it answers by itself.
    pending &= ~witness_bit(witness::pidfd_wait);
    if ((asked & witness_bit(witness::pidfd_wait)) != 0) {
        int error = 0;
        wait_pidfd = open_pidfd(error);
        if (wait_pidfd < 0) {
            unavailable[static_cast<unsigned>(witness::pidfd_wait)] = error;
            return;
        }
        woke_word = 0;
        std::atomic_ref<int>(wait_ask).store(wait_asked, std::memory_order_release);
        wake(&wait_ask);
        await_waiter_asleep();
    }
}

bool ask_witnesses(std::array<witness_answer, event_kinds>& answers, bool stat_ended)
{
    if ((pending & witness_bit(witness::pidfd)) != 0 && ask_pidfd(answers, stat_ended))
        pending &= ~witness_bit(witness::pidfd);
    if ((pending & witness_bit(witness::kill)) != 0 && ask_kill(answers))
        pending &= ~witness_bit(witness::kill);
    if ((pending & witness_bit(witness::path)) != 0 && ask_path(answers))
        pending &= ~witness_bit(witness::path);
    return pending != 0;
}

void disarm_witnesses(std::array<witness_answer, event_kinds>& answers)
{
    if (pidfd >= 0) {
        if (close(pidfd) != 0)
            fail("close", errno);
        pidfd = -1;
    }
    if (wait_pidfd >= 0) {
        // The task is gone by now, so the wait has ended or is ending.
        sleep_while(&woke_word, FUTEX_WAIT_PRIVATE, 0);
        answer_of(answers, witness_event::pidfd_wait_woke) = {true, woke_at.load(std::memory_order_relaxed)};
        if (close(wait_pidfd) != 0)
            fail("close", errno);
        wait_pidfd = -1;
    }
}
