// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch-trace --ending: each way a task ends, on the real kernel, gives a
// course the kernel can give, with the ids and the release of every run;
// and a failing step in a child's setup ends the trace with its report and
// leaves no child behind.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "trace_check.h"

namespace {

struct Ending {
    const char* name;
    bool own_process;  // the watched task is a thread of the trace itself
    bool leader;       // the watched task is its process's leader
    double zombie_us;  // most runs show Z for at least this long (0: none
                       // must; below 0: as long as the kernel takes)
    bool until;        // ... or until at least this long after the release
    // Half the runs or more show one of these letters after the release and
    // before any Z: the watched task neither running nor a zombie while
    // others end. (Not every run: one reading can last through the whole
    // wait, and shows the letter it began with.)
    const char* waiting_letters;
    bool needs_root;  // the machine allows it only to root
};

void PrintTo(const Ending& e, std::ostream* os)
{
    *os << e.name;
}

// The zombie of a leader lasts while the second thread lives (until 2 ms
// after the release, however late the leader's own exit comes: under a
// sanitizer it came 2.5 to 3.5 ms after the release, in the median), that
// of a process until it is reaped (1 ms after its exit); the others are
// reaped at once, so no reading of Z may be further apart than this.
constexpr double brief_us = 200;

// A row a case, laid out by hand as a table is read.
// clang-format off
const Ending endings[] = {
    {"thread", true, false, 0, false, "", false},
    {"leader", false, true, 1500, true, "", false},
    {"group", false, false, 0, false, "", false},
    {"exec", false, false, 0, false, "", false},
    {"process", false, true, 800, false, "", false},
    {"autoreap", false, true, 0, false, "", false},
    // A killed process's main thread is a zombie while its memory is freed.
    {"kill", false, true, -1, false, "", false},
    // The main thread waits in D (I since about 6.12) while the other dumps.
    {"coredump", false, true, -1, false, "DI", false},
    // A traced thread stays a zombie until its tracer waits, 1 ms later.
    {"ptrace", false, false, 800, false, "", false},
    // The init waits, asleep, while the kernel kills its namespace.
    {"pidns", false, true, -1, false, "SD", true},
};
// clang-format on

// How long a run showed Z, from its first such reading (or from the
// release) to its last.
double zombie_us(const nlohmann::json& run, bool from_release)
{
    for (const auto& s : run["states"])
        if (s["state"] == "Z")
            return s["last_us"].get<double>() - (from_release ? 0 : s["first_us"].get<double>());
    return -1;
}

// Whether the run shows one of `letters` after it has run past the
// release and before any Z.
bool waited_in(const nlohmann::json& run, std::string_view letters)
{
    bool ran = false;
    for (const auto& s : run["states"]) {
        const std::string letter = s["state"];
        if (letter == "Z" || letter == "X")
            return false;
        if (ran && letters.find(letter) != std::string_view::npos)
            return true;
        ran = ran || (letter == "R" && s["last_us"].get<double>() > 0);
    }
    return false;
}

class TraceEnding : public testing::TestWithParam<Ending> {};

TEST_P(TraceEnding, CourseIdsAndSummary)
{
    const Ending& e = GetParam();
    if (e.needs_root && geteuid() != 0)
        GTEST_SKIP() << e.name << " needs root here";
    // A child the trace left unreaped would come to us, and stay a zombie.
    adopt_orphans();
    constexpr unsigned runs = 30;
    const Outcome run =
        launch({.program = EXITWATCH_TRACE_PATH, .args = {"-n", std::to_string(runs), "--ending", e.name, "--json"}});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
    const auto lines = json_lines(run.out);
    check_trace(lines, runs);
    ASSERT_EQ(lines.size(), runs + 1);
    EXPECT_EQ(lines[runs]["summary"]["ending"], e.name);
    unsigned long_zombies = 0;
    unsigned waited = 0;
    for (unsigned i = 0; i < runs; ++i) {
        const auto& r = lines[i];
        SCOPED_TRACE(r.dump());
        EXPECT_EQ(r["ending"], e.name);
        EXPECT_EQ(r["end"], "vanished");
        const int pid = r["pid"];
        const int tid = r["tid"];
        EXPECT_EQ(pid == run.pid, e.own_process);
        EXPECT_EQ(tid == pid, e.leader);
        EXPECT_GT(r["release_monotonic_ns"].get<long long>(), 0);
        const double z = zombie_us(r, e.until);
        if (e.zombie_us > 0) {
            long_zombies += z >= e.zombie_us ? 1U : 0U;
        } else if (e.zombie_us == 0) {
            EXPECT_LT(z, brief_us) << "a zombie that nobody keeps lasted " << z << " us";
        }
        waited += waited_in(r, e.waiting_letters) ? 1U : 0U;
    }
    // Every child was reaped before the trace went on: its process is gone,
    // not a zombie handed to us.
    for (unsigned i = 0; i < runs && !e.own_process; ++i) {
        const int pid = lines[i]["pid"];
        EXPECT_EQ(kill(pid, 0), -1) << "process " << pid << " of run " << i + 1 << " is still there";
    }
    // The summary says how long Z lasted wherever a run showed it.
    const auto& summary = lines[runs]["summary"];
    EXPECT_EQ(summary["z_lasts"].is_null(), summary["z_seen"] == 0) << summary.dump();
    if (*e.waiting_letters != '\0') {
        EXPECT_GE(waited, runs / 2) << "runs showing one of " << e.waiting_letters << " before Z";
    }
    if (e.zombie_us > 0) {
        EXPECT_GE(long_zombies, runs * 8 / 10)
            << "runs showing Z for " << e.zombie_us << " us or more" << (e.until ? " from the release" : "");
    }
    reap_children();
}

INSTANTIATE_TEST_SUITE_P(Trace, TraceEnding, testing::ValuesIn(endings),
                         [](const testing::TestParamInfo<Ending>& param) { return std::string(param.param.name); });

// Without --ending, runs and summary are as they always were.
TEST(TraceEnding, DefaultRunsNameNoEnding)
{
    const Outcome run = launch({.program = EXITWATCH_TRACE_PATH, .args = {"-n", "3", "--json"}});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out.find("\"ending\""), std::string::npos);
    EXPECT_EQ(run.out.find("\"pid\""), std::string::npos);
    const Outcome plain = launch({.program = EXITWATCH_TRACE_PATH, .args = {"-n", "3"}});
    EXPECT_EQ(plain.out.find("ending"), std::string::npos);
    const Outcome named = launch({.program = EXITWATCH_TRACE_PATH, .args = {"-n", "3", "--ending", "group"}});
    EXPECT_NE(named.out.find("\nending: group\ncourses:\n"), std::string::npos) << named.out;
}

struct Failing {
    const char* call;
    const char* ending;
};

// A row a case, laid out by hand as a table is read.
// clang-format off
const Failing failing_calls[] = {
    {"ptrace", "ptrace"},
    {"unshare", "pidns"},
    {"setrlimit", "coredump"},
    {"chdir", "coredump"},
    {"fork", "process"},
    {"fork", "leader"},
    {"mmap", "group"},
    {"waitid", "process"},
    {"waitid", "leader"},
    {"waitid", "exec"},
};
// clang-format on

void PrintTo(const Failing& f, std::ostream* os)
{
    *os << f.call << "_" << f.ending;
}

class TraceEndingFault : public testing::TestWithParam<Failing> {};

// The failure report and status 1, nothing on standard output, and no child
// alive afterwards.
TEST_P(TraceEndingFault, ReportsAndLeavesNoChild)
{
    const Failing& f = GetParam();
    if (std::string(f.ending) == "pidns" && geteuid() != 0)
        GTEST_SKIP() << "pidns needs root here";
    adopt_orphans();
    const Outcome run = launch({.program = EXITWATCH_TRACE_PATH,
                                .args = {"-n", "5", "--ending", f.ending},
                                .env = {std::string("FAULT_CALL=") + f.call, "FAULT_NTH=1"},
                                .preload = true});
    EXPECT_EQ(run.err, std::string(f.call) + ": Input/output error\n");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    const children left = reap_children();
    EXPECT_EQ(left.alive, 0U);
    EXPECT_EQ(left.zombies, 0U) << "a child the trace did not reap";
}

struct LeftBehind {
    const char* what;
    const char* script;  // run by /bin/sh
    unsigned alive;
    unsigned zombies;
};

// The check above finds a child however it was left: alive, exec'd with
// another environment, or a zombie never reaped.
// A row a case, laid out by hand as a table is read.
// clang-format off
const LeftBehind left_behind[] = {
    {"nothing", "exit 1", 0, 0},
    {"a child reaped", "/bin/true; exit 1", 0, 0},
    {"a child alive", "sleep 30 >/dev/null 2>&1 & exit 1", 1, 0},
    {"an exec'd child with no environment", "env -i sleep 30 >/dev/null 2>&1 & exit 1", 1, 0},
    {"a zombie never reaped", "/bin/true & exec sleep 0.3", 0, 1},
};
// clang-format on

TEST(TraceLeavesNoChild, TheCheckFindsEveryChildLeft)
{
    adopt_orphans();
    for (const LeftBehind& l : left_behind) {
        SCOPED_TRACE(l.what);
        const Outcome run = launch({.program = "/bin/sh", .args = {"-c", l.script}});
        EXPECT_NE(run.exit_status, -1);
        // A zombie is the orphan of a parent that has ended: let it come.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const children left = reap_children();
        EXPECT_EQ(left.alive, l.alive);
        EXPECT_EQ(left.zombies, l.zombies);
    }
}

INSTANTIATE_TEST_SUITE_P(Trace, TraceEndingFault, testing::ValuesIn(failing_calls),
                         [](const testing::TestParamInfo<Failing>& param) {
                             return std::string(param.param.call) + "_" + param.param.ending;
                         });

}  // namespace
