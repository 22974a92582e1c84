// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch-trace --ending: each way a task ends, on the real kernel, gives a
// course the kernel can give, with the ids and the release of every run;
// and a failing step in a child's setup ends the trace with its report and
// leaves no child behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "trace_check.h"

namespace {

struct Ending {
    const char* name;
    bool own_process;       // the watched task is a thread of the trace itself
    bool leader;            // the watched task is its process's leader
    double zombie_us;       // most runs show Z for at least this long (0: none must)
};

void PrintTo(const Ending& e, std::ostream* os)
{
    *os << e.name;
}

// The zombie of a leader lasts while the second thread lives (2 ms), that of
// a process until it is reaped (1 ms); the others are reaped at once, so no
// reading of Z may be further apart than this.
constexpr double brief_us = 200;

const Ending endings[] = {
    {"thread", true, false, 0},
    {"leader", false, true, 1500},
    {"group", false, false, 0},
    {"exec", false, false, 0},
    {"process", false, true, 800},
    {"autoreap", false, true, 0},
};

// How long a run showed Z, from its first such reading to its last.
double zombie_us(const nlohmann::json& run)
{
    for (const auto& s : run["states"])
        if (s["state"] == "Z")
            return s["last_us"].get<double>() - s["first_us"].get<double>();
    return -1;
}

class TraceEnding : public testing::TestWithParam<Ending> {};

TEST_P(TraceEnding, CourseIdsAndSummary)
{
    const Ending& e = GetParam();
    constexpr unsigned runs = 30;
    const Outcome run = launch({.program = EXITWATCH_TRACE_PATH,
                                .args = {"-n", std::to_string(runs), "--ending", e.name, "--json"}});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
    const auto lines = json_lines(run.out);
    check_trace(lines, runs);
    ASSERT_EQ(lines.size(), runs + 1);
    EXPECT_EQ(lines[runs]["summary"]["ending"], e.name);
    unsigned long_zombies = 0;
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
        const double z = zombie_us(r);
        if (e.zombie_us > 0)
            long_zombies += z >= e.zombie_us ? 1 : 0;
        else
            EXPECT_LT(z, brief_us) << "a zombie that nobody keeps lasted " << z << " us";
    }
    if (e.zombie_us > 0) {
        EXPECT_GE(long_zombies, runs * 8 / 10) << "runs showing Z for " << e.zombie_us << " us or more";
    }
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

const Failing failing_calls[] = {
    {"fork", "process"},
    {"fork", "leader"},
    {"mmap", "group"},
    {"waitid", "process"},
    {"waitid", "leader"},
    {"waitid", "exec"},
};

class TraceEndingFault : public testing::TestWithParam<Failing> {};

// The failure report and status 1, nothing on standard output, and no child
// alive afterwards.
TEST_P(TraceEndingFault, ReportsAndLeavesNoChild)
{
    const Failing& f = GetParam();
    const std::string mark = "EXITWATCH_TEST_MARK=" + std::to_string(getpid()) + "-" + f.call + "-" + f.ending;
    const Outcome run = launch({.program = EXITWATCH_TRACE_PATH,
                                .args = {"-n", "5", "--ending", f.ending},
                                .env = {std::string("FAULT_CALL=") + f.call, "FAULT_NTH=1", mark},
                                .preload = true});
    EXPECT_EQ(run.err, std::string(f.call) + ": Input/output error\n");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(processes_marked(mark), 0U);
}

INSTANTIATE_TEST_SUITE_P(Trace, TraceEndingFault, testing::ValuesIn(failing_calls),
                         [](const testing::TestParamInfo<Failing>& param) {
                             return std::string(param.param.call) + "_" + param.param.ending;
                         });

}  // namespace
