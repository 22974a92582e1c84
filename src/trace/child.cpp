// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include "child.h"

#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "fail.h"
#include "futex.h"
#include "place.h"
#include "sys.h"

namespace {

// What the trace and its child share: the handshake, the release word, the
// watched task's id, and a failure in the child. The handshake is a futex
// word rather than a process-shared barrier: a barrier cannot be destroyed
// until every waiter has left it, and the thread that met it may be killed
// (by its group's exit) before it has.
struct shared_page {
    alignas(4) int ready;
    alignas(4) int release;
    int tid;
    int error;
    int call;
};

// The calls a child can fail in, named as its failure report names them.
constexpr const char* child_call_names[] = {
    "", "prctl", "sched_setaffinity", "pthread_create", "execve", "mmap", "setrlimit", "chdir", "fork", "pthread_join"};

constexpr int waiting = 0;
constexpr int asleep = 2;
// While it waits for the handshake, the trace looks this often whether the
// child has ended without it.
constexpr long handshake_check_ns = 10'000'000;
constexpr long reap_delay_ns = 1'000'000;  // of a zombie left to show

ending how;
shared_page* page;
pid_t trace_pid;
// The run's child, and a pidfd of it, so that a signal can reach no other
// process once it is reaped; 0 and -1 between runs.
pid_t child;
int child_pidfd = -1;
// The run's watched task, as the trace knows it.
pid_t watched_tid;

// Until the child is reaped (or, ignoring SIGCHLD, gone); 0 or the error.
int wait_gone(pid_t pid, int options)
{
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | options) != 0) {
        if (errno == EINTR)
            continue;
        return row_of(how).reaped == reaping::by_kernel && errno == ECHILD ? 0 : errno;
    }
    return 0;
}

// On the way out after a failure: the child goes first.
void kill_and_reap_child()
{
    if (child > 0) {
        kill_child();
        (void)wait_gone(child, 0);
    }
}

void say_ready()
{
    std::atomic_ref<int>(page->ready).store(1, std::memory_order_release);
    sys_futex_wake(&page->ready, FUTEX_WAKE, 1);
}

[[noreturn]] void child_main()
{
    child = 0;
    child_pidfd = -1;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        child_failed(prctl_call, errno);
    // The trace ended before the line above. (The init of a PID namespace
    // of its own sees 0, its parent being outside: it asks otherwise.)
    const pid_t parent = getppid();
    if (parent != trace_pid && parent != 0)
        _exit(1);
    const int error = place_child();
    if (error != 0)
        child_failed(affinity_call, error);
    row_of(how).child();
    _exit(1);  // not reached: each ending's routine ends its process
}

// In the trace: until the child is ready, or has ended without saying so.
void await_child()
{
    std::atomic_ref<int> ready(page->ready);
    while (ready.load(std::memory_order_acquire) == 0) {
        timespec check{0, handshake_check_ns};
        sys_futex_wait(&page->ready, FUTEX_WAIT, 0, &check);
        pollfd ended{child_pidfd, POLLIN, 0};
        if (ready.load(std::memory_order_acquire) == 0 && poll(&ended, 1, 0) > 0)
            fail("fork", ECHILD);  // it is reaped on the way out
    }
}

}  // namespace

const ending_steps no_steps = {};

// In the child.

void wait_for_release()
{
    std::atomic_ref<int> word(page->release);
    int expected = waiting;
    word.compare_exchange_strong(expected, asleep, std::memory_order_acq_rel);
    sleep_while(&page->release, FUTEX_WAIT, asleep);
}

void note_failure(child_call call, int error)
{
    page->error = error;
    page->call = call;
}

// The trace learns it at the handshake.
void child_failed(child_call call, int error)
{
    note_failure(call, error);
    say_ready();
    _exit(1);
}

void publish_and_meet(int tid)
{
    page->tid = tid;
    say_ready();
}

// In the trace.

unavailable_reason prepare_children(ending e)
{
    how = e;
    const ending_steps& steps = *row_of(how).steps;
    if (steps.start != nullptr) {
        const unavailable_reason why = steps.start();
        if (is_unavailable(why))
            return why;
    }
    trace_pid = getpid();
    void* shared = mmap(nullptr, sizeof(shared_page), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        fail("mmap", errno);
    page = static_cast<shared_page*>(shared);
    if (row_of(how).reaped == reaping::by_kernel) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        action.sa_flags = SA_NOCLDWAIT;
        if (sigaction(SIGCHLD, &action, nullptr) != 0)
            fail("sigaction", errno);
    }
    static bool cleanup_registered;
    if (!cleanup_registered && atexit(kill_and_reap_child) != 0)
        fail("atexit", ENOMEM);
    cleanup_registered = true;
    return {};
}

void forget_children()
{
    if (row_of(how).steps->end != nullptr)
        row_of(how).steps->end();
    if (munmap(page, sizeof(shared_page)) != 0)
        fail("munmap", errno);
    page = nullptr;
    // The next trace of --table may reap its children itself.
    if (row_of(how).reaped == reaping::by_kernel) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        if (sigaction(SIGCHLD, &action, nullptr) != 0)
            fail("sigaction", errno);
    }
}

watched_task start_child(int*& release_word)
{
    page->ready = 0;
    page->release = waiting;
    page->tid = 0;
    page->error = 0;
    page->call = no_call;

    const ending_steps& steps = *row_of(how).steps;
    if (steps.before_fork != nullptr)
        steps.before_fork();
    const pid_t pid = fork();
    if (pid < 0)
        fail("fork", errno);
    if (pid == 0)
        child_main();
    if (steps.after_fork != nullptr)
        steps.after_fork();
    child = pid;
    child_pidfd = sys_pidfd_open(pid, 0);
    if (child_pidfd < 0) {
        const int error = errno;
        // Not reaped yet, so the id is still the child's.
        kill(pid, SIGKILL);
        fail("pidfd_open", error);
    }
    await_child();
    if (page->error != 0)
        fail(child_call_names[page->call], page->error);
    release_word = &page->release;
    const watched_task task = {pid, page->tid == 0 ? pid : page->tid};
    if (steps.met != nullptr)
        steps.met(task);
    watched_tid = task.tid;
    return task;
}

int reap_child()
{
    const reaping reaped = row_of(how).reaped;
    if (reaped == reaping::late || reaped == reaping::traced_late) {
        // Exited, but left unreaped for a while: the zombie shows. A thread
        // we trace is ours to wait for, as a tracer waits (__WALL).
        const pid_t first = reaped == reaping::late ? child : watched_tid;
        const int all = reaped == reaping::late ? 0 : __WALL;
        int error = wait_gone(first, WNOWAIT | all);
        if (error != 0)
            return error;
        pause_for(reap_delay_ns);
        if (reaped == reaping::traced_late && (error = wait_gone(first, all)) != 0)
            return error;
    }
    return wait_gone(child, 0);
}

void kill_child()
{
    if (child_pidfd >= 0)
        (void)sys_pidfd_send_signal(child_pidfd, SIGKILL);
}

void finish_child()
{
    if (row_of(how).steps->reaped != nullptr)
        row_of(how).steps->reaped();
    child = 0;
    const int fd = child_pidfd;
    child_pidfd = -1;
    if (close(fd) != 0)
        fail("close", errno);
    if (page->error != 0)
        fail(child_call_names[page->call], page->error);
}
