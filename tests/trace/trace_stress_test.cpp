// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch-trace under load and over many runs: STRESS_RUNS traced runs
// while every core is kept busy keep the rules of a trace; TRACE_RUNS runs
// (100000 by default) in one process, limited to 8 descriptors and 160 MiB
// of address space, all end vanished (but for the rare run the kernel takes
// past the change limit), in at most 2 MiB of peak memory; so
// do ENDING_RUNS (10000) runs of every other ending, and WITNESS_RUNS
// (2000) of every ending asking every witness; and a trace killed in the
// middle of its runs leaves no child alive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"
#include "trace_check.h"

namespace {

unsigned from_environment(const char* name, unsigned otherwise)
{
    const char* text = std::getenv(name);
    return text != nullptr ? static_cast<unsigned>(std::atoi(text)) : otherwise;
}

void print_courses(const nlohmann::json& summary)
{
    std::printf("%s runs: X seen %s, Z seen %s, end median %s us, p99 %s us, one reading %s ns\n",
                summary["runs"].dump().c_str(), summary["x_seen"].dump().c_str(), summary["z_seen"].dump().c_str(),
                summary["end_us"]["median"].dump().c_str(), summary["end_us"]["p99"].dump().c_str(),
                summary["read_ns"]["median"].dump().c_str());
    for (const auto& [course, count] : summary["courses"].items())
        std::printf("  %s: %s\n", course.c_str(), count.dump().c_str());
}

TEST(TraceStress, UnderLoadEveryRunKeepsTheRules)
{
    const unsigned runs = from_environment("STRESS_RUNS", 500);
    ASSERT_GT(runs, 0U);
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(1U, std::thread::hardware_concurrency()); ++i)
        load.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    const Outcome run = launch({.program = EXITWATCH_TRACE_PATH, .args = {"-n", std::to_string(runs), "--json"}});
    stop = true;
    for (auto& t : load)
        t.join();

    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
    const auto lines = json_lines(run.out);
    check_trace(lines, runs);
    if (!lines.empty())
        print_courses(lines.back()["summary"]);
}

// `runs` runs of `ending` in one process under the 8-descriptor and 160 MiB
// limits: all vanished, in at most 2 MiB of peak memory. /usr/bin/time
// reports on its standard error: a file of its own (-o) would be inherited
// by the trace, and take one of its 8 descriptors; -q keeps it from
// saying when the trace exits 1.
// The peak is /usr/bin/time's, the kernel's ru_maxrss: the greatest of the
// trace's and of the children it waited for (forks of the trace, which
// start with its pages), read from per-processor counters that the kernel
// folds 32 pages at a time (with ASLR off, one run's peak came out as 1828,
// 1956 or 2084 KiB and nothing between).
[[maybe_unused]] constexpr long peak_limit_kib = 2048;
// The thread ending has no children, so its peak is the trace's own, and
// the counters' batches of its one address space on two processors can
// carry it past 2 MiB (a CI run of 2026-12-10 saw 2092 KiB for 100000
// runs; a run that kept anything would grow by megabytes).
[[maybe_unused]] constexpr long thread_peak_limit_kib = peak_limit_kib + 2 * 32 * 4;
// With every witness the trace holds a waiting thread and two pidfds more,
// and its own resident set (smaps_rollup's exact Rss) was 1.9 MiB, so the
// counters' batches, one for each of two processors, can carry the peak
// past 2 MiB. The peak is also that of each child the trace waited for: a
// fork, which starts with the trace's resident pages and keeps counters
// of its own. So it is held to 2 MiB and the batches of two address spaces
// on two processors. (With the batches of one address space only, 2304
// KiB, this failed in about one run in three, at 2332 and 2340 KiB, with
// the trace of 2026-12-10 and with that of commit 63fd61b alike; a run
// that kept anything would grow by megabytes over its 2000 runs.)
[[maybe_unused]] constexpr long witness_peak_limit_kib = peak_limit_kib + 2 * 2 * 32 * 4;
// A child ending's peak is also its children's, with counters of their own:
// held to the same. (At 2 MiB alone, a CI run of 2026-12-10 saw 2052, 2116
// and 2176 KiB for 10000 runs of group, process and autoreap, whose trace
// had grown by a few pages of code; the same build's 2000 runs of autoreap
// peaked at 1832 to 1932 KiB, six times in a row.)
[[maybe_unused]] constexpr long child_peak_limit_kib = witness_peak_limit_kib;

// An exiting task can show D and R by turns: mostly once (in about one run
// of a hundred of autoreap here, a single reading of D between readings of
// R), and once in a CI run of 10000 autoreap runs more than 64 times.
constexpr const char* change_limit_report = "more than 64 state changes";

// Every witness at once: all the four's, a third pidfd, /proc/PID/stat
// while it is read, the connector's socket and its stop, the cgroup's two
// files and its cgroup.procs while the child is moved in.
constexpr char every_witness[] = "pidfd,kill,path,pidfd-wait,proc-pid,kill-pid,join,wait,cgroup,connector,pidfd-info";

// The answers each witness ends with, which come in every run where it can
// be asked.
constexpr std::pair<const char*, const char*> last_answers[] = {
    {"pidfd", "in"},          {"kill", "gone"},      {"path", "gone"},       {"pidfd-wait", "woke"},
    {"proc-pid", "gone"},     {"kill-pid", "gone"},  {"join", "joined"},     {"wait", "gone"},
    {"cgroup", "populated0"}, {"connector", "exit"}, {"pidfd-info", "exit"},
};

// The runs' peak resident set, in KiB, held to `limit_kib` (by default
// the limit of the witnesses asked).
long many_runs(unsigned runs, const char* ending, const char* witnesses = nullptr, [[maybe_unused]] long limit_kib = 0)
{
    const bool every = witnesses != nullptr && std::string(witnesses) == every_witness;
    // A namespace's init needs two descriptors more while it ends (our own
    // namespace to return to, and its pidfd), and a dump one (its scratch
    // folder, read to be emptied); the witnesses' are on top of those.
    const std::string name = ending != nullptr ? ending : "";
    const int more = witnesses == nullptr ? 0 : name == "pidns" ? 2 : name == "coredump" ? 1 : 0;
    Launch how{.program = "/usr/bin/prlimit", .args = {"--nofile=" + std::to_string((every ? 16 : 8) + more)}};
#ifndef EXITWATCH_SANITIZED  // a sanitizer's shadow memory needs terabytes
    how.args.emplace_back("--as=" + std::to_string(160 << 20));
#endif
    for (const std::string arg : {"--", "/usr/bin/time", "-q", "-f", "%M", EXITWATCH_TRACE_PATH, "-n"})
        how.args.push_back(arg);
    how.args.push_back(std::to_string(runs));
    if (ending != nullptr)
        for (const std::string arg : {"--ending", ending})
            how.args.push_back(arg);
    if (witnesses != nullptr)
        for (const std::string arg : {"--witness", witnesses})
            how.args.push_back(arg);
    how.args.emplace_back("--json");
    // A killed child's 64 MiB are its own: the trace's own peak is taken
    // from the trace itself (the fault library's, failing nothing).
    const bool own_peak = ending != nullptr && std::string(ending) == "kill";
    const std::string peak_file = scratch_path("peak");
    std::remove(peak_file.c_str());
    if (own_peak) {
        how.preload = true;
        how.env.push_back("FAULT_HWM=" + peak_file);
    }
    const Outcome run = launch(how);
    const auto lines = json_lines(run.out);
    check_trace(lines, runs);
    // Every run vanished, but for the rare one that the kernel took past the
    // change limit: such a run ends as an error, as the manual says, with
    // its report on standard error, and the trace exits 1.
    unsigned vanished = 0;
    unsigned limited = 0;
    std::string reports;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const auto& r = lines[i];
        if (r["end"] == "vanished") {
            ++vanished;
        } else if (r["end"] == "error" && r["error"] == change_limit_report && r["states"].size() == 66) {
            ++limited;
            reports += std::string(change_limit_report) + "\n";
        }
    }
    EXPECT_EQ(vanished + limited, runs) << "every other run vanished";
    EXPECT_LE(limited, runs / 1000) << "runs past the change limit";
    EXPECT_EQ(run.exit_status, limited == 0 ? 0 : 1);
    // Nothing else on standard error but the peak, in KiB.
    long peak_kib = 0;
    char after = '\0';
    const std::string peak_line = run.err.substr(std::min(reports.size(), run.err.size()));
    EXPECT_EQ(std::sscanf(peak_line.c_str(), "%ld%c", &peak_kib, &after), 2) << run.err;
    EXPECT_EQ(run.err, reports + std::to_string(peak_kib) + "\n");
    if (own_peak) {
        const std::string own = slurp(peak_file);
        EXPECT_EQ(std::sscanf(own.c_str(), "%ld", &peak_kib), 1) << own;
        std::remove(peak_file.c_str());
    }
    std::printf("%s%s%s: %u runs in %.1f s, peak resident set %ld KiB\n", ending != nullptr ? ending : "default",
                witnesses != nullptr ? " asking " : "", witnesses != nullptr ? witnesses : "", runs, run.seconds,
                peak_kib);
#ifndef EXITWATCH_SANITIZED
    EXPECT_GT(peak_kib, 0);
    if (limit_kib == 0 && witnesses != nullptr)
        limit_kib = witness_peak_limit_kib;
    else if (limit_kib == 0)
        limit_kib = ending == nullptr || std::string(ending) == "thread" ? thread_peak_limit_kib : child_peak_limit_kib;
    EXPECT_LE(peak_kib, limit_kib);
#endif
    if (lines.empty())
        return peak_kib;
    const auto& summary = lines.back()["summary"];
    print_courses(summary);
    if (witnesses == nullptr)
        return peak_kib;
    // The answer each witness ends with came in every run (but of the
    // trace's own process, which never goes, in the thread ending).
    for (const auto& [witness, event] : last_answers) {
        if (!summary["witnesses"].contains(witness) ||
            (summary.contains("unavailable") && summary["unavailable"].contains(witness)))
            continue;
        const bool own_process = std::string(ending) == "thread" &&
                                 (std::string(witness) == "proc-pid" || std::string(witness) == "kill-pid");
        EXPECT_EQ(summary["witnesses"][witness][event]["runs"], own_process ? 0 : runs) << witness << " " << event;
    }
    return peak_kib;
}

TEST(TraceStress, ManyRunsLeaveNothingBehind)
{
    many_runs(from_environment("TRACE_RUNS", 100000), nullptr);
}

TEST(TraceStress, ManyRunsOfEveryEndingLeaveNothingBehind)
{
    for (const char* ending :
         {"thread", "leader", "group", "exec", "process", "autoreap", "coredump", "ptrace", "pidns"}) {
        SCOPED_TRACE(ending);
        many_runs(from_environment("ENDING_RUNS", 10000), ending);
    }
    // Each run of kill writes 64 MiB, the child's own, which takes a tenth
    // of a second or more here: KILL_RUNS (1000) of them, the trace's own
    // peak (its VmHWM, exact) no more than ten runs' and 2 MiB.
    const long ten = many_runs(10, "kill", nullptr, LONG_MAX);
    many_runs(from_environment("KILL_RUNS", 1000), "kill", nullptr, ten + 2048);
}

// Every witness holds what it needs (two pidfds, a waiting thread) for one
// run only: within the same 8 descriptors, every witness answers in every
// run where the kernel has thread pidfds.
TEST(TraceStress, ManyRunsAskingEveryWitnessLeaveNothingBehind)
{
    const char* const four = "pidfd,kill,path,pidfd-wait";
    const unsigned runs = from_environment("WITNESS_RUNS", 2000);
    for (const char* ending : {"thread", "leader", "group", "exec", "process", "autoreap"}) {
        SCOPED_TRACE(ending);
        many_runs(runs, ending, four);
    }
    // The endings supervisors meet hold more while they end (a tracer's
    // child, a namespace, a dump's folder, 64 MiB): each held to its own
    // ten runs' peak and the counters' batches of two address spaces
    // (ptrace's came out at 2564 KiB against the 2560 of the others). kill's
    // 64 MiB take a tenth of a second a run: fewer runs.
    constexpr long batches_kib = 2 * 2 * 32 * 4;
    const struct {
        const char* ending;
        unsigned runs;
    } supervised[] = {
        {"coredump", runs}, {"ptrace", runs}, {"pidns", runs}, {"kill", from_environment("KILL_WITNESS_RUNS", 100)}};
    for (const auto& [ending, count] : supervised) {
        SCOPED_TRACE(ending);
        const long ten = many_runs(10, ending, four, LONG_MAX);
        many_runs(count, ending, four, ten + batches_kib);
    }
}

// 10,000 runs asking every witness at once, of a child (where every one but
// join can be asked) and of a thread, and a tenth (kill: a hundredth) as
// many of the endings supervisors meet: no descriptor kept (16 are all
// there is), no cgroup left, and the peak no higher than ten runs' but for
// the kernel's counter batches. (Ten runs take 2.5 to 3.3 MiB here, the
// children's peaks included: every witness's thread, buffers and tallies
// are there from the first run.)
TEST(TraceStress, ManyRunsAskingAllWitnessesAtOnceLeaveNothingBehind)
{
    constexpr long batches_kib = 2 * 2 * 32 * 4;
    const unsigned all_runs = from_environment("ALL_WITNESS_RUNS", 10000);
    // The endings supervisors meet, each a few milliseconds a run (kill a
    // tenth of a second), fewer times.
    const struct {
        const char* ending;
        unsigned runs;
    } traces[] = {{"process", all_runs},
                  {"thread", all_runs},
                  {"coredump", std::max(all_runs / 10, 1U)},
                  {"ptrace", std::max(all_runs / 10, 1U)},
                  {"pidns", std::max(all_runs / 10, 1U)},
                  {"kill", std::max(all_runs / 100, 1U)}};
    for (const auto& [ending, runs] : traces) {
        SCOPED_TRACE(ending);
        const long ten = many_runs(10, ending, every_witness, LONG_MAX);
        many_runs(runs, ending, every_witness, ten + batches_kib);
    }
    EXPECT_EQ(system("ls -d /sys/fs/cgroup/exitwatch-trace.* /sys/fs/cgroup/*/exitwatch-trace.* 2>/dev/null"), 512);
}

// Killed in the middle of its runs, the trace takes its child with it: the
// child, left to this process, dies at once, and so does the process a PID
// namespace's init started; a tracee is let go, not held stopped.
TEST(TraceStress, KilledTraceLeavesNoChild)
{
    adopt_orphans();
    for (const char* ending :
         {"leader", "group", "exec", "process", "autoreap", "kill", "coredump", "ptrace", "pidns"}) {
        SCOPED_TRACE(ending);
        std::string program = EXITWATCH_TRACE_PATH;
        std::string runs = "-n100000";
        std::string ending_arg = std::string("--ending=") + ending;
        char* argv[] = {program.data(), runs.data(), ending_arg.data(), nullptr};
        posix_spawn_file_actions_t actions;
        ASSERT_EQ(posix_spawn_file_actions_init(&actions), 0);
        ASSERT_EQ(posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0), 0);
        pid_t trace = 0;
        ASSERT_EQ(posix_spawn(&trace, program.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // A run's child lives for a millisecond or two at most: look until
        // one is seen.
        unsigned seen = 0;
        for (int i = 0; i < 3000 && seen == 0; ++i)
            seen = children_of(trace).alive;
        EXPECT_GT(seen, 0U) << "the trace's child was never seen running";
        ASSERT_EQ(kill(trace, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(trace, &status, 0), trace);
        EXPECT_TRUE(WIFSIGNALED(status));
        // The kernel kills the orphan at once; give it a moment to go.
        children left = children_of(getpid());
        for (int i = 0; i < 100 && left.alive > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            left = children_of(getpid());
        }
        EXPECT_EQ(left.alive, 0U);
        reap_children();
    }
    // A dump in progress may leave its scratch folder, and a core in it;
    // the next trace of the ending removes it.
    const Outcome next = launch({.program = EXITWATCH_TRACE_PATH, .args = {"-n", "1", "--ending", "coredump"}});
    EXPECT_EQ(next.exit_status, 0) << next.err;
    EXPECT_NE(system("ls -d /tmp/exitwatch-trace-core.* >/dev/null 2>&1"), 0) << "a scratch folder left";
}

}  // namespace
