// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The endings that watch a task of a child process: the child's side of the
// handshake, in a page shared with it, and its reaping. No child outlives
// its run: each is reaped before the next starts, dies with the trace
// (PR_SET_PDEATHSIG), and is killed and reaped when the trace fails.
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "report.h"
#include "sys.h"
#include "trace.h"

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
enum child_call : int { no_call, prctl_call, affinity_call, create_call, execve_call };
constexpr const char* child_call_names[] = {"", "prctl", "sched_setaffinity", "pthread_create", "execve"};

constexpr int waiting = 0;
constexpr int asleep = 2;
// While it waits for the handshake, the trace looks this often whether the
// child has ended without it.
constexpr long handshake_check_ns = 10'000'000;
constexpr long leader_outlived_ns = 2'000'000;  // the second thread, after the leader
constexpr long reap_delay_ns = 1'000'000;       // of the process ending

ending how;
shared_page* page;
pid_t trace_pid;
// The run's child, and a pidfd of it, so that a signal can reach no other
// process once it is reaped; 0 and -1 between runs.
pid_t child;
int child_pidfd = -1;

// What the exec ending's child runs: this very program, told by its
// environment to end at once.
char exec_name[] = "exitwatch-trace";
char exec_marker[] = "EXITWATCH_TRACE_EXEC_ENDING=1";
char* exec_argv[] = {exec_name, nullptr};
char* exec_envp[] = {exec_marker, nullptr};

// Until the child is reaped (or, ignoring SIGCHLD, gone); 0 or the error.
int wait_gone(pid_t pid, int options)
{
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | options) != 0) {
        if (errno == EINTR)
            continue;
        return how == ending::autoreap && errno == ECHILD ? 0 : errno;
    }
    return 0;
}

void pause_for(long ns)
{
    timespec left{0, ns};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// On the way out after a failure: the child goes first.
void kill_and_reap_child()
{
    if (child > 0) {
        kill_child();
        (void)wait_gone(child, 0);
    }
}

// In the child.

void wait_for_release()
{
    std::atomic_ref<int> word(page->release);
    int expected = waiting;
    word.compare_exchange_strong(expected, asleep, std::memory_order_acq_rel);
    sleep_while(&page->release, FUTEX_WAIT, asleep);
}

void say_ready()
{
    std::atomic_ref<int>(page->ready).store(1, std::memory_order_release);
    sys_futex_wake(&page->ready, FUTEX_WAKE, 1);
}

// The child's end when a step failed: the trace learns it at the handshake.
[[noreturn]] void child_failed(child_call call, int error)
{
    page->error = error;
    page->call = call;
    say_ready();
    _exit(1);
}

void publish_and_meet(int tid)
{
    page->tid = tid;
    say_ready();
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

// leader: lives 2 ms past the release, then ends the process as its last
// thread (_exit, so that nothing of the trace's stdio is written twice).
std::atomic<bool> second_running;

void* outliving_thread([[maybe_unused]] void* arg)
{
    second_running.store(true, std::memory_order_release);
    wait_for_release();
    pause_for(leader_outlived_ns);
    _exit(0);
}

// group and exec: the watched thread, which waits until its process ends it.
void* waiting_thread([[maybe_unused]] void* arg)
{
    publish_and_meet(kernel_tid());
    for (;;)
        pause();
}

void start_second(void* (*routine)(void*))
{
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, routine, nullptr);
    if (rc != 0)
        child_failed(create_call, rc);
}

[[noreturn]] void child_main()
{
    child = 0;
    child_pidfd = -1;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        child_failed(prctl_call, errno);
    if (getppid() != trace_pid)  // the trace ended before the line above
        _exit(1);
    const int error = place_child();
    if (error != 0)
        child_failed(affinity_call, error);
    switch (how) {
    case ending::leader:
        start_second(outliving_thread);
        // The second thread's start is over before the leader can end: no
        // thread starts while the watched one ends (and a sanitizer's
        // allocator, whose locks the two would share, can deadlock then).
        while (!second_running.load(std::memory_order_acquire))
            sched_yield();
        publish_and_meet(kernel_tid());
        wait_for_release();
        pthread_exit(nullptr);
    case ending::group:
    case ending::exec:
        start_second(waiting_thread);
        wait_for_release();
        if (how == ending::group)
            _exit(0);
        execve("/proc/self/exe", exec_argv, exec_envp);
        page->error = errno;
        page->call = execve_call;
        _exit(1);
    case ending::thread:
    case ending::process:
    case ending::autoreap:
        break;
    }
    publish_and_meet(kernel_tid());
    wait_for_release();
    _exit(0);
}

}  // namespace

bool exec_ending_child()
{
    // Asked first thing in main, before any other thread.
    return getenv("EXITWATCH_TRACE_EXEC_ENDING") != nullptr;  // NOLINT(concurrency-mt-unsafe)
}

void prepare_children(ending e)
{
    how = e;
    trace_pid = getpid();
    void* shared = mmap(nullptr, sizeof(shared_page), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        fail("mmap", errno);
    page = static_cast<shared_page*>(shared);
    if (how == ending::autoreap) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        action.sa_flags = SA_NOCLDWAIT;
        if (sigaction(SIGCHLD, &action, nullptr) != 0)
            fail("sigaction", errno);
    }
    if (atexit(kill_and_reap_child) != 0)
        fail("atexit", ENOMEM);
}

void forget_children()
{
    if (munmap(page, sizeof(shared_page)) != 0)
        fail("munmap", errno);
    page = nullptr;
}

watched_task start_child(int*& release_word)
{
    page->ready = 0;
    page->release = waiting;
    page->tid = 0;
    page->error = 0;
    page->call = no_call;

    const pid_t pid = fork();
    if (pid < 0)
        fail("fork", errno);
    if (pid == 0)
        child_main();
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
    return {pid, page->tid};
}

int reap_child()
{
    if (how == ending::process) {
        // Exited, but left unreaped for a while: the zombie shows.
        const int error = wait_gone(child, WNOWAIT);
        if (error != 0)
            return error;
        pause_for(reap_delay_ns);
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
    child = 0;
    const int fd = child_pidfd;
    child_pidfd = -1;
    if (close(fd) != 0)
        fail("close", errno);
    if (page->error != 0)
        fail(child_call_names[page->call], page->error);
}
