// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch-trace on the real kernel: whatever its timing, every line is
// JSON, the summary agrees with the runs, and every run starts before the
// release and ends vanished.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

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
    const std::regex whole("(run [1-5]: (" + state +
                           ")+vanished at -?\\d+\\.\\d us\\n){5}"
                           "summary: 5 runs on Linux .+\\ncourses:\\n(  +\\d+ +\\d+\\.\\d%  [A-Za-z ]+vanished\\n)+"
                           "X seen in \\d+ runs? \\(\\d+\\.\\d%\\), Z seen in \\d+ runs? \\(\\d+\\.\\d%\\)\\n"
                           "end, from the release: median -?\\d+\\.\\d us, 99th percentile -?\\d+\\.\\d us\\n"
                           "one reading: median \\d+ ns\\n"
                           "Z lasts: (not seen|\\d+\\.\\d us|~\\d+ ns \\(\\d+-\\d+\\)), "
                           "X lasts: (not seen|\\d+\\.\\d us|~\\d+ ns \\(\\d+-\\d+\\))\\n");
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
    const Outcome run = launch(
        {.program = "/usr/bin/taskset", .args = {"--cpu-list", "0", EXITWATCH_TRACE_PATH, "-n", "20", "--json"}});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
    const auto lines = json_lines(run.out);
    check_trace(lines, 20);
    for (unsigned i = 0; i < 20 && i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["end"], "vanished");
    }
}

// "Cpus_allowed_list" of a thread's status file, or "" once it is gone.
std::string allowed_list(pid_t pid, const std::string& tid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + tid + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Cpus_allowed_list:\t", 0) == 0)
            return line.substr(line.find('\t') + 1);
    return "";
}

// A processor set as the kernel lists it: "1", "1-3,5".
std::string list_of(const cpu_set_t& set)
{
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(static_cast<unsigned>(cpu), &set))
            continue;
        int end = cpu;
        while (end + 1 < CPU_SETSIZE && CPU_ISSET(static_cast<unsigned>(end + 1), &set))
            ++end;
        if (!list.empty())
            list.append(",");
        list.append(std::to_string(cpu));
        if (end > cpu)
            list.append("-").append(std::to_string(end));
        cpu = end;
    }
    return list;
}

// The reader keeps to the first processor the trace may use, whichever it
// starts on, and its other threads to the rest: started on the last
// processor, with all of them allowed, its first thread keeps to the first.
TEST(TraceRealRun, ReaderKeepsToTheFirstProcessor)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2)
        GTEST_SKIP() << "one processor: the trace places nothing";
    int first = -1;
    int last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(static_cast<unsigned>(cpu), &all)) {
            first = first < 0 ? cpu : first;
            last = cpu;
        }
    // The first processor kept busy meanwhile, so that the kernel's balancing
    // at the exec leaves the trace on the last one.
    std::atomic<bool> spinning{true};
    std::thread spinner([&spinning, first] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<unsigned>(first), &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0)
            while (spinning.load(std::memory_order_relaxed)) {
            }
    });
    const pid_t child = fork();
    if (child < 0) {
        spinning = false;
        spinner.join();
    }
    ASSERT_GE(child, 0);
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<unsigned>(last), &one);
        // Moved to the last processor, then allowed all again: it starts there.
        if (sched_setaffinity(0, sizeof one, &one) != 0 || sched_setaffinity(0, sizeof all, &all) != 0)
            _exit(126);
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0)
            _exit(126);
        execl(EXITWATCH_TRACE_PATH, EXITWATCH_TRACE_PATH, "-n", "100000", nullptr);
        _exit(127);
    }
    const std::string main_tid = std::to_string(child);
    cpu_set_t rest = all;
    CPU_CLR(static_cast<unsigned>(first), &rest);
    const std::string others = list_of(rest);
    std::string reader;
    // A thread's list is read twice, 1 ms apart, before it counts: a thread
    // being created shows its creator's until the C library sets its own.
    // The releaser lives through every run, so it is seen on the others
    // within 10 s; a sanitizer's own threads, started by the first thread,
    // may keep to its processor, so they are not looked at.
    std::map<std::string, std::string> seen;
    std::string settled;
    for (int tries = 0; tries < 10000 && settled != others; ++tries) {
        reader = allowed_list(child, main_tid);
        std::map<std::string, std::string> now;
        if (DIR* tasks = opendir(("/proc/" + main_tid + "/task").c_str())) {
            while (const dirent* entry = readdir(tasks)) {
                const std::string tid = entry->d_name;
                if (tid == "." || tid == ".." || tid == main_tid)
                    continue;
                now[tid] = allowed_list(child, tid);
                if (!now[tid].empty() && seen.count(tid) != 0 && seen[tid] == now[tid] && settled != others)
                    settled = now[tid];
            }
            closedir(tasks);
        }
        seen = now;
        usleep(1000);
    }
    spinning = false;
    spinner.join();
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the trace ended by itself, status " << status;
    EXPECT_EQ(reader, std::to_string(first));
    EXPECT_EQ(settled, others) << "no thread beside the reader kept to the other processors";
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
