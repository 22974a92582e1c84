// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch-trace on the real kernel: whatever its timing, every line is
// JSON, the summary agrees with the runs, and every run starts before the
// release and ends vanished.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "harness.h"
#include "trace_check.h"

namespace {

TEST(TraceRealRun, JsonRunsAndSummaryAgree)
{
    const Outcome run = launch({.program = EXITWATCH_TRACE_PATH, .args = {"-n", "40", "--json"}});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
    const auto lines = json_lines(run.out);
    check_trace(lines, 40);
    ASSERT_EQ(lines.size(), 41U);
    utsname host{};
    ASSERT_EQ(uname(&host), 0);
    EXPECT_EQ(lines[40]["summary"]["kernel"], host.release);
    EXPECT_EQ(lines[40]["summary"]["machine"], host.machine);
    for (unsigned i = 0; i < 40; ++i) {
        EXPECT_EQ(lines[i]["end"], "vanished");
        // A live thread shows its state between the handshake and its end.
        EXPECT_FALSE(lines[i]["states"].empty());
    }
    EXPECT_GT(lines[40]["summary"]["read_ns"]["median"], 0);
}

TEST(TraceRealRun, PlainLinesAndSummary)
{
    const Outcome run = launch({.program = EXITWATCH_TRACE_PATH, .args = {"-n", "5"}});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
    const std::string state = R"([A-Za-z] (1 read at -?\d+\.\d us|\d+ reads -?\d+\.\d\.\.-?\d+\.\d us), )";
    const std::regex whole("(run [1-5]: (" + state + ")+vanished at -?\\d+\\.\\d us\\n){5}"
                           "summary: 5 runs on Linux .+\\ncourses:\\n(  +\\d+ +\\d+\\.\\d%  [A-Za-z ]+vanished\\n)+"
                           "X seen in \\d+ runs? \\(\\d+\\.\\d%\\), Z seen in \\d+ runs? \\(\\d+\\.\\d%\\)\\n"
                           "end, from the release: median -?\\d+\\.\\d us, 99th percentile -?\\d+\\.\\d us\\n"
                           "one reading: median \\d+ ns\\n");
    EXPECT_TRUE(std::regex_match(run.out, whole)) << run.out;
}

// Each run's threads, barriers and descriptor are gone before the next: with
// room for a few descriptors and a few thread stacks only, many runs still
// pass. A run that kept its descriptor would fail to open within five runs,
// one that kept a thread would run out of memory for stacks within twenty.
TEST(TraceRealRun, RunsLeaveNothingBehind)
{
    Launch how{.program = "/usr/bin/prlimit", .args = {"--nofile=8"}};
#ifndef EXITWATCH_SANITIZED  // a sanitizer's shadow memory needs terabytes
    how.args.emplace_back("--as=" + std::to_string(160 << 20));
#endif
    for (const char* arg : {"--", EXITWATCH_TRACE_PATH, "-n", "300", "--json"})
        how.args.emplace_back(arg);
    const Outcome run = launch(how);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
    check_trace(json_lines(run.out), 300);
}

// Where the observed threads cannot have a processor of their own, they
// share the reader's, and every run still reaches its end.
TEST(TraceRealRun, OnOneProcessor)
{
    const Outcome run = launch({.program = "/usr/bin/taskset",
                                .args = {"--cpu-list", "0", EXITWATCH_TRACE_PATH, "-n", "20", "--json"}});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
    const auto lines = json_lines(run.out);
    check_trace(lines, 20);
    for (unsigned i = 0; i < 20 && i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["end"], "vanished");
    }
}

}  // namespace

namespace {

// As for exitwatch: without a /proc of its own PID namespace, where the path
// names a helper's thread, the trace fails at the open instead of tracing it.
TEST(TraceRealRun, PidNamespaceWithoutItsOwnProc)
{
#ifdef EXITWATCH_SANITIZED
    // LeakSanitizer stops the program's other threads through /proc/self,
    // which here is another process's, and says so on standard error.
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string saved = options != nullptr ? options : "";
    setenv("ASAN_OPTIONS", (saved + ":detect_leaks=0").c_str(), 1);
#endif
    pid_t helper = 0;
    std::string skip;
    const Outcome run = launch_beside_helper(EXITWATCH_TRACE_PATH, {"-n", "5"}, helper, skip);
#ifdef EXITWATCH_SANITIZED
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
#endif
    if (!skip.empty())
        GTEST_SKIP() << skip;
    EXPECT_EQ(run.err, "open: No such file or directory\n");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
}

}  // namespace
