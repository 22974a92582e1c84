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

// The task a run watches.
struct watched_task {
    int pid;
    int tid;
};

// A witness's first answer of one kind: when the call that gave it was
// made, and when it returned (as a reading's time is when its read
// returned). For a witness of a thread of its own, the call is its wait.
struct witness_answer {
    bool seen;
    std::int64_t asked_ns;
    std::int64_t at_ns;
};

enum class ending : unsigned char { thread, leader, group, exec, process, autoreap };
enum class witness : unsigned char { pidfd, kill, path, pidfd_wait };
enum class witness_event : unsigned char { pidfd_in, pidfd_hup, kill_gone, path_gone, pidfd_wait_woke };

// How the trace reaps a child ending's process.
enum class reaping : unsigned char {
    at_once,    // as soon as it has exited
    late,       // 1 ms after it has exited, so that its zombie shows
    by_kernel,  // not at all: SIGCHLD is ignored, and the kernel reaps it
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
};

// The child endings' routines, each in a source of its own (ending_*.cpp).
[[noreturn]] void leader_child();
[[noreturn]] void group_child();
[[noreturn]] void exec_child();
[[noreturn]] void exit_child();

inline constexpr ending_row ending_table[] = {
    // a thread of ours returns; the kernel reaps it at once
    {ending::thread, "thread", "a thread of ours returns", nullptr, reaping::at_once},
    // a child's main thread exits while a second lives 2 ms more
    {ending::leader, "leader", nullptr, leader_child, reaping::at_once},
    // a child's main thread calls _exit: its second thread ends
    {ending::group, "group", nullptr, group_child, reaping::at_once},
    // a child's main thread execs: its second thread ends
    {ending::exec, "exec", nullptr, exec_child, reaping::at_once},
    // a child of one thread exits; reaped 1 ms later
    {ending::process, "process", nullptr, exit_child, reaping::late},
    // a child of one thread exits; we ignore SIGCHLD
    {ending::autoreap, "autoreap", nullptr, exit_child, reaping::by_kernel},
};

// What the witnesses answer, in the order they are reported.
struct event_row {
    witness_event id;
    witness who;
    const char* name;
};
inline constexpr event_row event_table[] = {
    {witness_event::pidfd_in, witness::pidfd, "in"},
    {witness_event::pidfd_hup, witness::pidfd, "hup"},
    {witness_event::kill_gone, witness::kill, "gone"},
    {witness_event::path_gone, witness::path, "gone"},
    {witness_event::pidfd_wait_woke, witness::pidfd_wait, "woke"},
};

// The witnesses' first answer of each kind in a run.
using witness_answers = std::array<witness_answer, std::size(event_table)>;

// What a witness does, each step in its own source (witness_*.cpp). Every
// step may be absent.
struct witness_steps {
    // Once before the runs, and once after them.
    void (*start)();
    void (*end)();
    // For each run, while the task lives and before the release: opens what
    // it asks through. 0, or the error for which the kernel cannot give it
    // (it is then left out of the run and said to be unavailable).
    int (*arm)(const watched_task& task);
    // Asked by the reader once after each reading: true once it has given
    // its last answer. `stat_ended` once the stat file's read has failed.
    // Absent for a witness that answers by itself, on a thread of its own.
    bool (*ask)(witness_answers& answers, bool stat_ended);
    // Once the task is joined or reaped: its last answers, and what arm
    // opened closed.
    void (*disarm)(witness_answers& answers);
};

struct witness_row {
    witness id;
    const char* name;
    const witness_steps* steps;
};

extern const witness_steps pidfd_steps;
extern const witness_steps kill_steps;
extern const witness_steps path_steps;
extern const witness_steps pidfd_wait_steps;

inline constexpr witness_row witness_table[] = {
    // poll, no timeout, on a pidfd of the task
    {witness::pidfd, "pidfd", &pidfd_steps},
    // tgkill(pid, tid, 0)
    {witness::kill, "kill", &kill_steps},
    // faccessat of /proc/PID/task/TID
    {witness::path, "path", &path_steps},
    // a thread blocked in poll on a second pidfd
    {witness::pidfd_wait, "pidfd-wait", &pidfd_wait_steps},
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
