// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch-trace: reads a thread's status file back to back while the
// thread ends and keeps each change of its state letter, timed from the
// moment the thread was let go.
#pragma once

#include <pthread.h>
#include <sys/utsname.h>

#include <array>
#include <iterator>
#include <cstdint>
#include <cstdio>

inline constexpr unsigned max_runs = 100000;
// Changes of the state letter a run may show; one more ends it as an error.
inline constexpr unsigned max_changes = 64;
// A run's spans: one more than its changes, and the span of the reading that
// crossed the limit, which is kept as well.
inline constexpr unsigned max_spans = max_changes + 2;
inline constexpr std::int64_t ns_per_us = 1000;
inline constexpr std::int64_t ns_per_second = 1'000'000'000;
inline constexpr std::int64_t timeout_ns = 5 * ns_per_second;

// How the watched task ends.
enum class ending : unsigned char {
    thread,    // a thread of ours returns; the kernel reaps it at once
    leader,    // a child's main thread exits while a second lives 2 ms more
    group,     // a child's main thread calls _exit: its second thread ends
    exec,      // a child's main thread execs: its second thread ends
    process,   // a child of one thread exits; reaped 1 ms later
    autoreap,  // a child of one thread exits; we ignore SIGCHLD
};
inline constexpr ending endings[] = {ending::thread, ending::leader, ending::group,
                                     ending::exec, ending::process, ending::autoreap};
const char* ending_name(ending e);

// The task a run watches.
struct watched_task {
    int pid;
    int tid;
};

// The other ways of asking whether the task has ended, each asked once
// after every reading (pidfd-wait by a thread of its own).
enum class witness : unsigned char {
    pidfd,       // poll, no timeout, on a pidfd of the task
    kill,        // tgkill(pid, tid, 0)
    path,        // faccessat of /proc/PID/task/TID
    pidfd_wait,  // a thread blocked in poll on a second pidfd
};
inline constexpr witness witnesses[] = {witness::pidfd, witness::kill, witness::path, witness::pidfd_wait};
inline constexpr unsigned witness_kinds = std::size(witnesses);
const char* witness_name(witness w);
// Witnesses as a set: a bit each.
constexpr unsigned witness_bit(witness w)
{
    return 1U << static_cast<unsigned>(w);
}

// What the witnesses answer, in the order they are reported.
enum class witness_event : unsigned char { pidfd_in, pidfd_hup, kill_gone, path_gone, pidfd_wait_woke };
inline constexpr unsigned event_kinds = 5;
struct event_kind {
    witness who;
    const char* name;
};
inline constexpr event_kind event_kinds_of[event_kinds] = {
    {witness::pidfd, "in"}, {witness::pidfd, "hup"}, {witness::kill, "gone"},
    {witness::path, "gone"}, {witness::pidfd_wait, "woke"},
};

// A witness's first answer of one kind, and when it came (as a reading's).
struct witness_answer {
    bool seen;
    std::int64_t at_ns;
};

// Consecutive readings that showed one state letter. Times are nanoseconds
// from the release, negative before it; a reading's time is when its read
// returned. Its last reading started after last_started_ns: when the reading
// before it returned (for the run's first, when it was asked for), so that
// both ends of every reading are known.
struct state_span {
    int letter;
    std::uint64_t reads;
    std::int64_t first_ns;
    std::int64_t last_ns;
    std::int64_t last_started_ns;
};

enum class run_end { vanished, error, timeout };

// The error of a run whose state letter changed more than max_changes times.
inline constexpr int too_many_changes = -1;

struct run_record {
    watched_task task;
    std::int64_t release_monotonic_ns;
    std::array<witness_answer, event_kinds> answers;
    std::array<state_span, max_spans> states;
    unsigned spans;
    run_end end;
    std::int64_t end_ns;  // the reading that ended the run
    int error;            // of an error run: the error number of the failure
                          // report "pread", or too_many_changes
};

// Counts of nanosecond values of either sign, log-linear: 128 exact values,
// then 64 buckets for each power of two from 2^7 up to 2^63 (the magnitude
// of INT64_MIN), so a quantile is within 0.8 %.
inline constexpr unsigned exact_values = 128;
inline constexpr unsigned histogram_buckets = exact_values + 57 * (exact_values / 2);
struct histogram {
    std::array<std::uint64_t, histogram_buckets> below_zero;  // by magnitude
    std::array<std::uint64_t, histogram_buckets> from_zero;
    std::uint64_t total;
};

void add(histogram& h, std::int64_t ns);
// The value of nearest rank for a quantile given in thousandths (500: the
// median), the middle of its bucket. Only for a histogram with a count.
std::int64_t quantile(const histogram& h, unsigned thousandths);

// A course: the state letters of a run in order, then how it ended.
struct course {
    std::array<unsigned char, max_spans> letters;
    unsigned spans;
    run_end end;
    std::uint64_t count;
};

// Distinct courses kept; runs of any further course count as "other".
inline constexpr unsigned max_courses = 128;

// A witness event over all runs: the runs that saw it, and its times from
// the release and from the end the stat file showed.
struct event_tally {
    std::uint64_t runs;
    histogram from_release;
    histogram from_end;
};

struct summary {
    ending how;
    bool ending_named;  // --ending or --witness was given: runs and summary
                        // say which ending
    unsigned asked;     // the witnesses named
    std::array<event_tally, event_kinds> events;
    // Of a witness the kernel cannot give: the error of pidfd_open, else 0.
    std::array<int, witness_kinds> unavailable;
    std::uint64_t runs;
    std::uint64_t x_seen;
    std::uint64_t z_seen;
    std::array<course, max_courses> courses;
    unsigned course_kinds;
    std::uint64_t other_courses;
    histogram end_times;
    histogram read_times;  // the time of one reading, back to back
};

// Now on CLOCK_MONOTONIC, in nanoseconds.
std::int64_t monotonic_ns();

// Keeps the calling thread, the reader, to the processor it runs on, and
// starts the thread that lets each watched task go (and reaps the children),
// on the other processors, where the watched tasks will run too: neither
// the reader nor the ending task then waits for the other's processor. (On a
// single processor all share it.) Once, before the first run; end_threads
// ends it.
void start_threads(ending e);
void end_threads();

// The watched task of one run, started and met: it waits to be let go.
watched_task start_watched();
// Has it let go once the first reading is taken (first_reading_taken),
// without waiting for anything: the releaser wakes while the reader takes
// that reading, so the reader makes no system call but its reads from then
// on.
void release_watched();
void first_reading_taken();
// When it was let go, on CLOCK_MONOTONIC; 0 while it has not been.
std::int64_t released_at();
// Waits until it is joined or reaped, after killing a child that has not
// `ended` by itself; then nothing of the run is left.
void finish_watched(bool ended);

// Placement: the reader keeps to the first processor it may use; the other
// threads, and the children, run on the others. Called once, before any
// thread is started.
void place_threads();
bool threads_placed();
// Returns once the thread runs its routine.
void start_placed_thread(pthread_t& thread, void* (*routine)(void*));
// In a child: moves it to the other processors; 0, or the error.
int place_child();

// Whether this process is the program the exec ending's child runs, which
// is to end at once.
bool exec_ending_child();
// The endings of a child: once before the runs and once after them, then for
// each run the child, met and waiting on `release_word`, in a page shared
// with it.
void prepare_children(ending e);
void forget_children();
watched_task start_child(int*& release_word);
// Reaps the run's child as its ending says; 0, or waitid's error.
int reap_child();
// Kills the run's child through its pidfd, which reaches no other process
// once the child is reaped.
void kill_child();
// After the reap: the run's child failure, if it had one, is reported.
void finish_child();

// The witnesses of the runs: once before the runs, starting the pidfd-wait
// thread when it is asked for, and once after them.
void start_witnesses(unsigned named);
void end_witnesses();
// For each run, while its task lives and before the release: opens what
// the witnesses ask through. A witness the kernel cannot give is left out,
// its error in `unavailable`.
void arm_witnesses(const watched_task& watched, std::array<int, witness_kinds>& unavailable);
// Asks each witness that has not ended once, keeping its first answers in
// `answers`; `stat_ended` once the stat file's read has failed. False when
// every witness has ended.
bool ask_witnesses(std::array<witness_answer, event_kinds>& answers, bool stat_ended);
// Once the task is joined or reaped: waits for the pidfd-wait thread's
// answer and closes what arm_witnesses opened.
void disarm_witnesses(std::array<witness_answer, event_kinds>& answers);

// One whole run: the handshake, the readings until one fails or the timeout,
// then its task joined or reaped and its descriptor closed.
// The time between successive readings goes into `read_times`. A failing
// step ends the process with its failure report.
void trace_run(run_record& run, summary& all);

void tally(summary& all, const run_record& run);

// The text of an error run's failure report, as exitwatch would print it,
// escaped for a JSON string when `json`.
void print_error(FILE* out, bool json, int error);
void print_run(FILE* out, bool json, unsigned number, const run_record& run, const summary& all);
void print_summary(FILE* out, bool json, const summary& all, const utsname& host);
