// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// What exitwatch-trace knows: the ways a watched task ends, the witnesses
// that ask whether it has, and what each witness answers, each a row of a
// table. The help, the usage errors, the parsing of --ending and --witness
// and every printed name come from these rows; a row's functions are its
// own source's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "model_types.h"

// How the trace reaps a child ending's process.
enum class reaping : unsigned char {
    at_once,      // as soon as it has exited
    late,         // 1 ms after it has exited, so that its zombie shows
    by_kernel,    // not at all: SIGCHLD is ignored, and the kernel reaps it
    traced_late,  // the watched thread, which the trace traces, waited for
                  // with __WALL 1 ms after it has exited; then its process
};

// How the trace lets a child ending's task go.
enum class releasing : unsigned char {
    by_word,     // the release word the child waits on
    by_sigkill,  // SIGKILL to the child's process
};

// What a child ending does in the trace besides the fork, the release and
// the reap, each step in the ending's own source; every step may be absent.
struct ending_steps {
    // Once before the runs: why the machine does not allow it, or nothing
    // (it then runs no child); and once after them, also on the way out of
    // a failing trace.
    unavailable_reason (*start)();
    void (*end)();
    // Just before and just after each run's fork, in the trace.
    void (*before_fork)();
    void (*after_fork)();
    // Once the child has met the trace, before the release.
    void (*met)(const watched_task& task);
    // Once the child is reaped.
    void (*reaped)();
};

// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a few rows, read as written
struct ending_row {
    ending id;
    const char* name;
    // Said in the help after the name, or nothing.
    const char* note;
    // In the child, once placed: makes the watched task, meets the trace
    // (child.h), waits for the release and ends as the ending says. None for
    // an ending of a thread of the trace's own.
    void (*child)();
    reaping reaped;
    releasing released;
    const ending_steps* steps;
};

// The child endings' routines, each in a source of its own (ending_*.cpp).
[[noreturn]] void leader_child();
[[noreturn]] void group_child();
[[noreturn]] void exec_child();
[[noreturn]] void exit_child();
[[noreturn]] void killed_child();
[[noreturn]] void coredump_child();
[[noreturn]] void ptrace_child();
[[noreturn]] void pidns_child();

extern const ending_steps no_steps;
extern const ending_steps coredump_steps;
extern const ending_steps ptrace_steps;
extern const ending_steps pidns_steps;

inline constexpr ending_row ending_table[] = {
    // a thread of ours returns; the kernel reaps it at once
    {ending::thread, "thread", "a thread of ours returns", nullptr, reaping::at_once, releasing::by_word, &no_steps},
    // a child's main thread exits while a second lives 2 ms more
    {ending::leader, "leader", nullptr, leader_child, reaping::at_once, releasing::by_word, &no_steps},
    // a child's main thread calls _exit: its second thread ends
    {ending::group, "group", nullptr, group_child, reaping::at_once, releasing::by_word, &no_steps},
    // a child's main thread execs: its second thread ends
    {ending::exec, "exec", nullptr, exec_child, reaping::at_once, releasing::by_word, &no_steps},
    // a child of one thread exits; reaped 1 ms later
    {ending::process, "process", nullptr, exit_child, reaping::late, releasing::by_word, &no_steps},
    // a child of one thread exits; we ignore SIGCHLD
    {ending::autoreap, "autoreap", nullptr, exit_child, reaping::by_kernel, releasing::by_word, &no_steps},
    // a child of two threads holding 64 MiB it has written is sent SIGKILL;
    // its main thread is watched
    {ending::kill, "kill", nullptr, killed_child, reaping::at_once, releasing::by_sigkill, &no_steps},
    // a child's second thread calls abort and dumps core; its main thread
    // is watched
    {ending::coredump, "coredump", nullptr, coredump_child, reaping::at_once, releasing::by_word, &coredump_steps},
    // a child's second thread, which we trace, returns; we wait for it 1 ms
    // later
    {ending::ptrace, "ptrace", nullptr, ptrace_child, reaping::traced_late, releasing::by_word, &ptrace_steps},
    // the init of a new PID namespace exits while a process of its own
    // blocks
    {ending::pidns, "pidns", nullptr, pidns_child, reaping::at_once, releasing::by_word, &pidns_steps},
};

// What the witnesses answer, in the order they are reported.
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a few rows, read as written
struct event_row {
    witness_event id;
    witness who;
    const char* name;
    // The answer is a call's failure, whose error is kept and printed.
    bool with_error;
};
inline constexpr event_row event_table[] = {
    {witness_event::pidfd_in, witness::pidfd, "in", false},
    {witness_event::pidfd_hup, witness::pidfd, "hup", false},
    {witness_event::kill_gone, witness::kill, "gone", false},
    {witness_event::path_gone, witness::path, "gone", false},
    {witness_event::pidfd_wait_woke, witness::pidfd_wait, "woke", false},
    {witness_event::proc_pid_z, witness::proc_pid, "z", false},
    {witness_event::proc_pid_gone, witness::proc_pid, "gone", true},
    {witness_event::kill_pid_gone, witness::kill_pid, "gone", false},
    {witness_event::join_joined, witness::join, "joined", false},
    {witness_event::wait_waitable, witness::wait, "waitable", false},
    {witness_event::wait_sigchld, witness::wait, "sigchld", false},
    {witness_event::wait_gone, witness::wait, "gone", false},
    {witness_event::cgroup_populated0, witness::cgroup, "populated0", false},
    {witness_event::cgroup_procs_empty, witness::cgroup, "procs-empty", false},
    {witness_event::connector_exit, witness::connector, "exit", false},
    {witness_event::pidfd_info_exit, witness::pidfd_info, "exit", false},
};

// The witnesses' first answer of each kind in a run.
using witness_answers = std::array<witness_answer, std::size(event_table)>;

// What a witness does, each step in its own source (witness_*.cpp). Every
// step may be absent.
struct witness_steps {
    // Once before the runs, and once after them (also on the way out of a
    // failing trace, for what must not outlive it); only where the ending
    // allows the witness.
    void (*start)();
    void (*end)();
    // For each run, while the task lives and before the release: opens what
    // it asks through. Where it cannot be asked, why (it is then left out of
    // the run and said to be unavailable).
    unavailable_reason (*arm)(const watched_task& task);
    // Asked by the reader once after each reading: true once it has given
    // its last answer. `stat_ended` once the stat file's read has failed.
    // Absent for a witness that answers by itself, on a thread of its own.
    bool (*ask)(witness_answers& answers, bool stat_ended);
    // Once the task is joined or reaped: its last answers, and what arm
    // opened closed.
    void (*disarm)(witness_answers& answers);
};

// The endings a witness can be asked of.
enum class asked_of : unsigned char { any, thread_only, children_only };

// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a few rows, read as written
struct witness_row {
    witness id;
    const char* name;
    const witness_steps* steps;
    asked_of of;
    // A thread of ours waiting on the task itself, which can change how the
    // task ends (--table traces it apart from the others).
    bool waiter;
};

extern const witness_steps pidfd_steps;
extern const witness_steps kill_steps;
extern const witness_steps path_steps;
extern const witness_steps pidfd_wait_steps;
extern const witness_steps proc_pid_steps;
extern const witness_steps kill_pid_steps;
extern const witness_steps join_steps;
extern const witness_steps wait_steps;
extern const witness_steps cgroup_steps;
extern const witness_steps connector_steps;
extern const witness_steps pidfd_info_steps;

inline constexpr witness_row witness_table[] = {
    // poll, no timeout, on a pidfd of the task
    {witness::pidfd, "pidfd", &pidfd_steps, asked_of::any, false},
    // tgkill(pid, tid, 0)
    {witness::kill, "kill", &kill_steps, asked_of::any, false},
    // faccessat of /proc/PID/task/TID
    {witness::path, "path", &path_steps, asked_of::any, false},
    // a thread blocked in poll on a second pidfd
    {witness::pidfd_wait, "pidfd-wait", &pidfd_wait_steps, asked_of::any, true},
    // /proc/PID/stat opened, read and closed each time, as ps does
    {witness::proc_pid, "proc-pid", &proc_pid_steps, asked_of::any, false},
    // kill(pid, 0) on the process
    {witness::kill_pid, "kill-pid", &kill_pid_steps, asked_of::any, false},
    // pthread_tryjoin_np on a thread of ours
    {witness::join, "join", &join_steps, asked_of::thread_only, false},
    // waitid(WNOHANG | WNOWAIT) on a child, and a SIGCHLD handler
    {witness::wait, "wait", &wait_steps, asked_of::children_only, false},
    // cgroup.events and cgroup.procs of a cgroup of the child's own
    {witness::cgroup, "cgroup", &cgroup_steps, asked_of::children_only, false},
    // a thread on the proc connector, hearing of the task's exit (from the
    // kernel, not by waiting on the task)
    {witness::connector, "connector", &connector_steps, asked_of::any, false},
    // PIDFD_GET_INFO asking for the exit status
    {witness::pidfd_info, "pidfd-info", &pidfd_info_steps, asked_of::any, false},
};

inline constexpr unsigned ending_kinds = std::size(ending_table);
inline constexpr unsigned witness_kinds = std::size(witness_table);
inline constexpr unsigned event_kinds = std::size(event_table);

// Each table is indexed by its enum: a row out of place fails the build.
template <typename Row, std::size_t count>
constexpr bool in_enum_order(const Row (&table)[count])
{
    for (std::size_t i = 0; i < count; ++i)
        if (static_cast<std::size_t>(table[i].id) != i)
            return false;
    return true;
}
static_assert(in_enum_order(ending_table));
static_assert(in_enum_order(witness_table));
static_assert(in_enum_order(event_table));

constexpr const ending_row& row_of(ending e)
{
    return ending_table[static_cast<unsigned>(e)];
}
constexpr const witness_row& row_of(witness w)
{
    return witness_table[static_cast<unsigned>(w)];
}
constexpr const event_row& row_of(witness_event e)
{
    return event_table[static_cast<unsigned>(e)];
}
constexpr const char* ending_name(ending e)
{
    return row_of(e).name;
}
constexpr const char* witness_name(witness w)
{
    return row_of(w).name;
}
constexpr witness_answer& answer_of(witness_answers& answers, witness_event e)
{
    return answers[static_cast<unsigned>(e)];
}

// Witnesses as a set: a bit each.
constexpr unsigned witness_bit(witness w)
{
    return 1U << static_cast<unsigned>(w);
}
