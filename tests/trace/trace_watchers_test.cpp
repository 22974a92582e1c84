// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The witnesses real watchers use, on the real kernel: each answers on each
// ending where it can be asked, in every run, in the order the kernel
// gives; where it cannot, it says why, and that is no usage error; a
// failing call of theirs ends the trace with its report and leaves nothing
// behind; a cgroup left by a trace killed mid-run is cleaned by the next.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "trace_check.h"

namespace {

using nlohmann::json;

constexpr char all_watchers[] = "proc-pid,kill-pid,join,wait,cgroup,connector,pidfd-info";

bool kernel_at_least(int major, int minor)
{
    utsname host{};
    int kernel_major = 0;
    int kernel_minor = 0;
    if (uname(&host) != 0 || sscanf(host.release, "%d.%d", &kernel_major, &kernel_minor) != 2)
        return false;
    return kernel_major > major || (kernel_major == major && kernel_minor >= minor);
}

std::map<std::string, const json*> answers_of(const json& run)
{
    std::map<std::string, const json*> at;
    for (const auto& w : run["witnesses"])
        at[w["witness"].get<std::string>() + " " + w["event"].get<std::string>()] = &w;
    return at;
}

double at_us(const std::map<std::string, const json*>& at, const char* event)
{
    return (*at.at(event))["at_us"].get<double>();
}

const json* span_of(const json& run, const char* letter)
{
    for (const auto& s : run["states"])
        if (s["state"] == letter)
            return &s;
    return nullptr;
}

// What each ending must show: the answers every run gives, those no run
// gives, and the witnesses that cannot be asked, with why.
struct Expected {
    const char* ending;
    std::vector<const char*> always;
    std::vector<const char*> never;
    std::map<std::string, std::string> unavailable;
};

void PrintTo(const Expected& e, std::ostream* os)
{
    *os << e.ending;
}

// Of every child: the process goes, its parent is signalled and finds it
// gone, its cgroup empties, the connector and a pidfd tell its exit.
const std::vector<const char*> of_a_child = {"proc-pid gone",     "kill-pid gone",      "wait sigchld",  "wait gone",
                                             "cgroup populated0", "cgroup procs-empty", "connector exit"};

std::vector<const char*> with(std::vector<const char*> list, std::initializer_list<const char*> more)
{
    list.insert(list.end(), more);
    return list;
}

const Expected expectations[] = {
    {"thread",
     {"join joined", "connector exit"},
     {"proc-pid z", "proc-pid gone", "kill-pid gone"},
     {{"wait", "only of an ending in a child"}, {"cgroup", "only of an ending in a child"}}},
    {"leader", of_a_child, {}, {{"join", "only of the thread ending"}}},
    {"group", of_a_child, {}, {{"join", "only of the thread ending"}}},
    {"exec", of_a_child, {}, {{"join", "only of the thread ending"}}},
    {"process", with(of_a_child, {"wait waitable"}), {}, {{"join", "only of the thread ending"}}},
    // Ignoring SIGCHLD (SA_NOCLDWAIT), the child is never waitable; its
    // signal still comes to a handler.
    {"autoreap", of_a_child, {"wait waitable"}, {{"join", "only of the thread ending"}}},
};

class TraceWatchers : public testing::TestWithParam<Expected> {};

TEST_P(TraceWatchers, EveryRunAnswersInTheKernelsOrder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the cgroup and connector witnesses need root here";
    const Expected& e = GetParam();
    constexpr unsigned runs = 10;
    adopt_orphans();
    const Outcome run =
        launch({.program = EXITWATCH_TRACE_PATH,
                .args = {"-n", std::to_string(runs), "--ending", e.ending, "--witness", all_watchers, "--json"}});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto lines = json_lines(run.out);
    check_trace(lines, runs);
    ASSERT_EQ(lines.size(), runs + 1);
    const bool exit_info = kernel_at_least(6, 15);
    std::map<std::string, std::string> unavailable = e.unavailable;
    if (!exit_info)
        unavailable["pidfd-info"] = "PIDFD_INFO_EXIT: before Linux 6.15";
    EXPECT_EQ(lines[runs]["summary"]["unavailable"], json(unavailable));

    for (unsigned i = 0; i < runs; ++i) {
        const json& r = lines[i];
        SCOPED_TRACE(r.dump());
        const auto at = answers_of(r);
        for (const char* event : e.always)
            EXPECT_EQ(at.count(event), 1U) << event;
        if (exit_info) {
            EXPECT_EQ(at.count("pidfd-info exit"), 1U);
        }
        for (const char* event : e.never)
            EXPECT_EQ(at.count(event), 0U) << event;
        const double end = r["end_us"];
        const double last = r["states"].back()["last_us"];
        // Nothing says a task has ended before it was let go.
        for (const auto& [event, answer] : at)
            EXPECT_GT((*answer)["at_us"].get<double>(), 0) << event;
        const std::string ending = e.ending;
        // Where the watched task is its process's leader, the process's
        // own stat file reads its letter: a Z it showed on several readings
        // is seen there too, and not after it ended.
        const json* z = span_of(r, "Z");
        if (r["pid"] == r["tid"] && z != nullptr && (*z)["reads"].get<int>() >= 2) {
            ASSERT_EQ(at.count("proc-pid z"), 1U);
            EXPECT_LE(at_us(at, "proc-pid z"), (*z)["last_us"].get<double>());
        }
        if (ending != "thread") {
            EXPECT_GT(at_us(at, "proc-pid gone"), last);
            EXPECT_EQ((*at.at("proc-pid gone"))["error"] == "ENOENT" || (*at.at("proc-pid gone"))["error"] == "ESRCH",
                      true);
            // kill(pid, 0) finds the process, a zombie included, until its
            // reap, after which no reading of its task succeeds.
            EXPECT_GT(at_us(at, "kill-pid gone"), last);
        }
        // A process reaped 1 ms late is waitable while its stat file still
        // reads.
        if (ending == "process") {
            EXPECT_LT(at_us(at, "wait waitable"), end);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Trace, TraceWatchers, testing::ValuesIn(expectations),
                         [](const testing::TestParamInfo<Expected>& param) { return std::string(param.param.ending); });

// A join returns once the kernel has cleared the thread's id word, in
// exit_mm, before the task is released and its stat file fails. Asked
// alone, after every reading, it mostly says so before the file does
// (within one turn of the loop the two cannot be told apart).
TEST(TraceWatchersJoin, JoinedBeforeTheStatFileEnds)
{
    constexpr unsigned runs = 20;
    const Outcome run =
        launch({.program = EXITWATCH_TRACE_PATH, .args = {"-n", std::to_string(runs), "--witness", "join", "--json"}});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto lines = json_lines(run.out);
    ASSERT_EQ(lines.size(), runs + 1);
    unsigned before = 0;
    for (unsigned i = 0; i < runs; ++i) {
        const auto at = answers_of(lines[i]);
        ASSERT_EQ(at.count("join joined"), 1U) << lines[i].dump();
        before += at_us(at, "join joined") < lines[i]["end_us"].get<double>() ? 1U : 0U;
    }
    EXPECT_GE(before, runs / 2) << before << " of " << runs;
}

// A witness an ending cannot have is unavailable, with why, in the run
// lines and the summary: not bad usage.
TEST(TraceWatchersUnavailable, SaidNotRefused)
{
    const Outcome run = launch(
        {.program = EXITWATCH_TRACE_PATH, .args = {"-n", "2", "--ending", "process", "--witness", "join,kill-pid"}});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find(", join unavailable: only of the thread ending\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\njoin: unavailable: only of the thread ending\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nkill-pid gone: 2 runs (100.0%)"), std::string::npos) << run.out;
}

struct Failing {
    const char* name;
    const char* ending;
    const char* witness;
    const char* call;
    const char* nth;
    int error;
    const char* report;
};

void PrintTo(const Failing& f, std::ostream* os)
{
    *os << f.name;
}

// clang-format off
const Failing failing_calls[] = {
    {"connector_socket", "process", "connector", "socket", "1", 24, "socket: Too many open files\n"},
    {"pidfd_info_ioctl", "process", "pidfd-info", "ioctl", "2", 14, "ioctl: Bad address\n"},
    {"wait_waitid", "process", "wait", "waitid_nohang", "3", 22, "waitid: Invalid argument\n"},
    {"cgroup_mkdir", "group", "cgroup", "mkdir", "1", 28, "mkdir: No space left on device\n"},
    {"cgroup_open", "group", "cgroup", "open_cgroup", "2", 24, "open: Too many open files\n"},
    {"cgroup_open_to_move", "leader", "cgroup", "open_cgroup", "3", 24, "open: Too many open files\n"},
    {"proc_pid_open", "leader", "proc-pid", "open", "3", 24, "open: Too many open files\n"},
};
// clang-format on

// A cgroup of a trace: "exitwatch-trace.PID" in the hierarchy's root.
std::vector<std::string> our_cgroups()
{
    std::vector<std::string> found;
    FILE* info = fopen("/proc/self/mountinfo", "re");
    char line[4096];
    std::string root;
    while (info != nullptr && root.empty() && fgets(line, sizeof line, info) != nullptr) {
        if (strstr(line, " - cgroup2 ") == nullptr)
            continue;
        char point[1024];
        if (sscanf(line, "%*s %*s %*s %*s %1023s", point) == 1)
            root = point;
    }
    if (info != nullptr)
        fclose(info);
    DIR* dir = root.empty() ? nullptr : opendir(root.c_str());
    while (dir != nullptr) {
        const dirent* entry = readdir(dir);
        if (entry == nullptr)
            break;
        if (std::strncmp(entry->d_name, "exitwatch-trace.", 16) == 0)
            found.push_back(root + "/" + entry->d_name);
    }
    if (dir != nullptr)
        closedir(dir);
    return found;
}

class TraceWatchersFault : public testing::TestWithParam<Failing> {};

TEST_P(TraceWatchersFault, ReportsAndLeavesNothing)
{
    const Failing& f = GetParam();
    if (geteuid() != 0 && std::strcmp(f.witness, "cgroup") == 0)
        GTEST_SKIP() << "no cgroup of our own without root here";
    adopt_orphans();
    const auto before = our_cgroups();
    const Outcome run = launch({.program = EXITWATCH_TRACE_PATH,
                                .args = {"-n", "3", "--ending", f.ending, "--witness", f.witness},
                                .env = {std::string("FAULT_CALL=") + f.call, std::string("FAULT_NTH=") + f.nth,
                                        "FAULT_ERRNO=" + std::to_string(f.error)},
                                .preload = true});
    EXPECT_EQ(run.err, f.report);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    const children left = reap_children();
    EXPECT_EQ(left.alive, 0U);
    EXPECT_EQ(left.zombies, 0U);
    EXPECT_EQ(our_cgroups(), before);
}

INSTANTIATE_TEST_SUITE_P(Trace, TraceWatchersFault, testing::ValuesIn(failing_calls),
                         [](const testing::TestParamInfo<Failing>& param) { return std::string(param.param.name); });

// A trace killed with SIGKILL leaves its cgroup (its child dies with it);
// the next trace that makes one removes it.
TEST(TraceWatchersKilled, LeftCgroupCleanedAtNextStart)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "no cgroup of our own without root here";
    const pid_t trace = fork();
    ASSERT_GE(trace, 0);
    if (trace == 0) {
        execl(EXITWATCH_TRACE_PATH, "exitwatch-trace", "-n", "100000", "--ending", "process", "--witness", "cgroup",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string left = "exitwatch-trace." + std::to_string(trace);
    bool made = false;
    for (int i = 0; i < 200 && !made; ++i) {
        usleep(10'000);
        for (const std::string& c : our_cgroups())
            made = made || c.ends_with("/" + left);
    }
    kill(trace, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(trace, &status, 0), trace);
    ASSERT_TRUE(made) << "the trace made no cgroup " << left;
    usleep(100'000);  // its child dies with it, and leaves the cgroup
    bool still_there = false;
    for (const std::string& c : our_cgroups())
        still_there = still_there || c.ends_with("/" + left);
    EXPECT_TRUE(still_there) << "nothing left to clean: the test proves nothing";

    const Outcome next =
        launch({.program = EXITWATCH_TRACE_PATH, .args = {"-n", "1", "--ending", "process", "--witness", "cgroup"}});
    EXPECT_EQ(next.exit_status, 0) << next.err;
    EXPECT_EQ(our_cgroups(), std::vector<std::string>{});
}

}  // namespace
