// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch-trace --witness: on the real kernel every witness of every ending
// answers in an order the kernel can give and the summary agrees with the
// runs; a kernel without thread pidfds leaves their witnesses unavailable;
// the witnesses are asked on after the stat file's end, each turn starting
// with the next in turn; a failing pidfd_open ends the trace with its report.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "trace_check.h"

namespace {

using nlohmann::json;

struct Ending {
    const char* name;
    bool leader;  // the watched task is its process's leader
};

void PrintTo(const Ending& e, std::ostream* os)
{
    *os << e.name;
}

const Ending endings[] = {
    {"thread", false}, {"leader", true}, {"group", false}, {"exec", false}, {"process", true}, {"autoreap", true},
};

const char* const all_events[] = {"pidfd in", "pidfd hup", "kill gone", "path gone", "pidfd-wait woke"};

// Thread pidfds came with 6.9; so did the hang-up of a reaped task's pidfd.
bool kernel_at_least(int major, int minor)
{
    utsname host{};
    if (uname(&host) != 0)
        return false;
    int kernel_major = 0;
    int kernel_minor = 0;
    if (sscanf(host.release, "%d.%d", &kernel_major, &kernel_minor) != 2)
        return false;
    return kernel_major > major || (kernel_major == major && kernel_minor >= minor);
}

// A run's witness answers, "pidfd in" and so on, with their times.
std::map<std::string, double> answers_of(const json& run)
{
    std::map<std::string, double> at;
    for (const auto& w : run["witnesses"])
        at[w["witness"].get<std::string>() + " " + w["event"].get<std::string>()] = w["at_us"];
    return at;
}

double last_reading_us(const json& run)
{
    return run["states"].back()["last_us"];
}

// The span of letter `letter`, or null.
const json* span_of(const json& run, const char* letter)
{
    for (const auto& s : run["states"])
        if (s["state"] == letter)
            return &s;
    return nullptr;
}

// The value of nearest rank for the median, as the summary takes it.
double median_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[(values.size() + 1) / 2 - 1];
}

// The summary's median within its histogram's bucket (0.8 %) and its
// rounding to a tenth.
void expect_near_median(const json& printed, const std::vector<double>& values, const std::string& what)
{
    const double m = median_of(values);
    EXPECT_NEAR(printed.get<double>(), m, std::abs(m) * 0.008 + 0.06) << what;
}

class TraceWitness : public testing::TestWithParam<Ending> {};

TEST_P(TraceWitness, AnswersInTheKernelsOrderAndSummaryAgrees)
{
    const Ending& e = GetParam();
    constexpr unsigned runs = 20;
    const Outcome run = launch({.program = EXITWATCH_TRACE_PATH,
                                .args = {"-n", std::to_string(runs), "--ending", e.name, "--witness",
                                         "pidfd,kill,path,pidfd-wait", "--json"}});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
    const auto lines = json_lines(run.out);
    check_trace(lines, runs);
    ASSERT_EQ(lines.size(), runs + 1);
    const json& summary = lines[runs]["summary"];
    const bool pidfds = e.leader || kernel_at_least(6, 9);
    if (!pidfds) {
        EXPECT_EQ(summary["unavailable"],
                  json({{"pidfd", "pidfd_open: Invalid argument"}, {"pidfd-wait", "pidfd_open: Invalid argument"}}));
    } else {
        EXPECT_FALSE(summary.contains("unavailable")) << summary.dump();
    }

    std::map<std::string, std::vector<double>> from_release;
    std::map<std::string, std::vector<double>> from_end;
    unsigned pidfd_in_while_zombie = 0;
    unsigned pidfd_in_after_last_thread = 0;
    for (unsigned i = 0; i < runs; ++i) {
        const json& r = lines[i];
        SCOPED_TRACE(r.dump());
        ASSERT_TRUE(r["witnesses"].is_array());
        double previous = -1e18;
        for (const auto& w : r["witnesses"]) {
            EXPECT_GE(w["at_us"].get<double>(), previous) << "answers out of time order";
            previous = w["at_us"];
            // Each answer's call was made before it returned; the waiter's
            // before the release, when it was armed.
            EXPECT_LE(w["asked_us"].get<double>(), w["at_us"].get<double>()) << w.dump();
            if (w["witness"] == "pidfd-wait") {
                EXPECT_LT(w["asked_us"].get<double>(), 0) << w.dump();
            }
        }
        const auto at = answers_of(r);
        for (const char* event : all_events) {
            const bool of_pidfd = std::string(event).rfind("pidfd", 0) == 0;
            EXPECT_EQ(at.count(event), of_pidfd && !pidfds ? 0U : 1U) << event;
            if (at.count(event) != 0) {
                from_release[event].push_back(at.at(event));
                from_end[event].push_back(at.at(event) - r["end_us"].get<double>());
            }
        }
        // A task that is gone (unhashed) cannot be read again: every reading
        // came before kill, path and a hang-up said so. And every answer
        // came after the release, when the task was first let go.
        for (const char* gone : {"kill gone", "path gone", "pidfd hup"}) {
            if (at.count(gone) != 0) {
                EXPECT_GT(at.at(gone), last_reading_us(r)) << gone;
            }
        }
        for (const auto& [event, us] : at)
            EXPECT_GT(us, 0) << event;
        if (at.count("pidfd in") != 0 && at.count("pidfd hup") != 0) {
            EXPECT_LE(at.at("pidfd in"), at.at("pidfd hup"));
        }
        const json* z = span_of(r, "Z");
        if (at.count("pidfd in") != 0 && z != nullptr && (*z)["reads"].get<int>() >= 2) {
            pidfd_in_while_zombie += at.at("pidfd in") < (*z)["last_us"].get<double>() ? 1U : 0U;
            // The second thread lives 2 ms past the release, however late
            // the leader's own exit (under ThreadSanitizer, up to a
            // millisecond) starts its zombie span.
            pidfd_in_after_last_thread += at.at("pidfd in") > 1500 ? 1U : 0U;
        }
    }
    // A process's pidfd is readable once the process is a zombie, while it
    // waits to be reaped; a leader's only once its last thread has ended.
    if (std::string(e.name) == "process") {
        EXPECT_GE(pidfd_in_while_zombie, runs * 8 / 10);
    }
    if (std::string(e.name) == "leader") {
        EXPECT_GE(pidfd_in_after_last_thread, runs * 8 / 10);
    }

    const json& tallies = summary["witnesses"];
    for (const char* event : all_events) {
        const std::string name(event);
        const std::string who = name.substr(0, name.find(' '));
        const std::string what = name.substr(name.find(' ') + 1);
        const json& t = tallies[who][what];
        SCOPED_TRACE(name + ": " + t.dump());
        EXPECT_EQ(t["runs"], from_release[name].size());
        if (from_release[name].empty()) {
            EXPECT_TRUE(t["median_us"].is_null());
            EXPECT_TRUE(t["median_from_end_us"].is_null());
        } else {
            expect_near_median(t["median_us"], from_release[name], "median_us");
            expect_near_median(t["median_from_end_us"], from_end[name], "median_from_end_us");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Trace, TraceWitness, testing::ValuesIn(endings),
                         [](const testing::TestParamInfo<Ending>& param) { return std::string(param.param.name); });

// Plain text: each run's line ends with its answers, and the summary names
// the ending and each answer's runs and medians.
TEST(TraceWitnessText, RunLinesAndSummary)
{
    const Outcome run = launch({.program = EXITWATCH_TRACE_PATH, .args = {"-n", "2", "--witness", "kill,path"}});
    EXPECT_EQ(run.exit_status, 0);
    const std::string text = without_times(run.out);
    for (const char* line : {"\nending: thread\ncourses:\n",
                             "\nkill gone: 2 runs (T%), median T us from the release, T us from the stat file's end\n"
                             "path gone: 2 runs (T%), median T us from the release, T us from the stat file's end\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << run.out;
    for (const char* number : {"run 1: ", "run 2: "}) {
        const auto start = text.find(number);
        ASSERT_NE(start, std::string::npos);
        const std::string line = text.substr(start, text.find('\n', start) - start);
        EXPECT_NE(line.find(" us; "), std::string::npos) << line;
        EXPECT_NE(line.find("kill gone at T us"), std::string::npos) << line;
        EXPECT_NE(line.find("path gone at T us"), std::string::npos) << line;
    }
    // Without --witness, nothing of them.
    const Outcome plain = launch({.program = EXITWATCH_TRACE_PATH, .args = {"-n", "2", "--json"}});
    EXPECT_EQ(plain.out.find("witness"), std::string::npos);
    EXPECT_EQ(plain.out.find("unavailable"), std::string::npos);
}

// A kernel that refuses thread pidfds (before 6.9): the endings that watch a
// thread lose the pidfd witnesses, saying why, and it is no failure; a
// leader's pidfd is still there.
TEST(TraceWitnessUnavailable, ThreadPidfdsRefused)
{
    struct Case {
        const char* ending;
        bool unavailable;
    };
    for (const Case c : {Case{"thread", true}, Case{"group", true}, Case{"process", false}}) {
        SCOPED_TRACE(c.ending);
        const Outcome run =
            launch({.program = EXITWATCH_TRACE_PATH,
                    .args = {"-n", "3", "--ending", c.ending, "--witness", "pidfd,kill,pidfd-wait", "--json"},
                    .env = {"FAULT_CALL=pidfd_open_thread", "FAULT_ERRNO=22"},
                    .preload = true});
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_status, 0);
        const auto lines = json_lines(run.out);
        check_trace(lines, 3);
        ASSERT_EQ(lines.size(), 4U);
        const json refused = {{"pidfd", "pidfd_open: Invalid argument"},
                              {"pidfd-wait", "pidfd_open: Invalid argument"}};
        for (const json& line : lines) {
            const json& object = line.contains("summary") ? line["summary"] : line;
            if (c.unavailable)
                EXPECT_EQ(object["unavailable"], refused) << line.dump();
            else
                EXPECT_FALSE(object.contains("unavailable")) << line.dump();
        }
        for (unsigned i = 0; i < 3; ++i) {
            const auto at = answers_of(lines[i]);
            EXPECT_EQ(at.count("kill gone"), 1U);
            EXPECT_EQ(at.count("pidfd in"), c.unavailable ? 0U : 1U);
            EXPECT_EQ(at.count("pidfd-wait woke"), c.unavailable ? 0U : 1U);
        }
        const json& summary = lines[3]["summary"];
        EXPECT_EQ(summary["witnesses"]["pidfd"]["in"]["runs"], c.unavailable ? 0 : 3);
        const Outcome text = launch({.program = EXITWATCH_TRACE_PATH,
                                     .args = {"-n", "1", "--ending", c.ending, "--witness", "pidfd"},
                                     .env = {"FAULT_CALL=pidfd_open_thread", "FAULT_ERRNO=22"},
                                     .preload = true});
        EXPECT_EQ(text.out.find("pidfd: unavailable: pidfd_open: Invalid argument\n") != std::string::npos,
                  c.unavailable)
            << text.out;
    }
}

// The stat file's read fails (scripted) at the second reading while the
// child lives on until it is reaped 1 ms after its exit: the witnesses are
// asked on, and answer after the stat file's end.
TEST(TraceWitnessAfterEnd, AskedUntilEachHasAnswered)
{
    const Outcome run = launch({.program = EXITWATCH_TRACE_PATH,
                                .args = {"-n", "3", "--ending", "process", "--witness", "kill,path", "--json"},
                                .env = {"FAULT_READS=S|-3", "FAULT_CYCLE=1"},
                                .preload = true});
    EXPECT_EQ(run.exit_status, 0);
    const auto lines = json_lines(run.out);
    ASSERT_EQ(lines.size(), 4U);
    for (unsigned i = 0; i < 3; ++i) {
        SCOPED_TRACE(lines[i].dump());
        const double end = lines[i]["end_us"];
        const auto at = answers_of(lines[i]);
        ASSERT_EQ(at.count("kill gone"), 1U);
        ASSERT_EQ(at.count("path gone"), 1U);
        EXPECT_GT(at.at("kill gone"), end + 500) << "the reap, 1 ms after the exit, came before the end";
        EXPECT_GT(at.at("path gone"), end + 500);
    }
    EXPECT_GT(lines[3]["summary"]["witnesses"]["kill"]["gone"]["median_from_end_us"].get<double>(), 500);
}

struct Failing {
    const char* ending;
    const char* witnesses;
    const char* nth;  // the pidfd_open that fails
};

const Failing failing_calls[] = {
    {"thread", "pidfd", "1"},       // the witness's
    {"thread", "pidfd-wait", "1"},  // the waiter's
    {"process", "pidfd", "1"},      // the child's own, before the witness's
    {"process", "pidfd", "2"},      // the witness's, with a child to kill
    {"group", "pidfd-wait", "2"},
};

void PrintTo(const Failing& f, std::ostream* os)
{
    *os << f.ending << " " << f.witnesses << " " << f.nth;
}

// Each turn of the reading loop starts with the next witness in turn: over
// the turns that asked all three of pidfd, kill and path (the calls the
// fault library writes down between two reads), each came first about as
// often as the others, where in a fixed order one would always come first.
TEST(TraceWitness, EachTurnStartsWithTheNextWitness)
{
    const std::string calls = scratch_path("turns");
    std::remove(calls.c_str());
    const Outcome run = launch({.program = EXITWATCH_TRACE_PATH,
                                .args = {"-n", "200", "--witness", "pidfd,kill,path"},
                                .env = {"FAULT_TRACE=" + calls},
                                .preload = true});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::map<std::string, unsigned> first;
    unsigned whole_turns = 0;
    std::vector<std::string> turn;
    const auto turn_ends = [&] {
        if (turn.size() == 3 && turn[0] != turn[1] && turn[1] != turn[2] && turn[0] != turn[2]) {
            ++first[turn[0]];
            ++whole_turns;
        }
        turn.clear();
    };
    std::istringstream lines(slurp(calls));
    for (std::string call; lines >> call;) {
        if (call == "pread")
            turn_ends();
        else if (call == "poll" || call == "tgkill" || call == "faccessat")
            turn.push_back(call);
        std::string rest;
        std::getline(lines, rest);
    }
    turn_ends();
    ASSERT_GE(whole_turns, 60U);
    for (const char* call : {"poll", "tgkill", "faccessat"})
        EXPECT_GE(first[call], whole_turns / 6) << call << " came first in " << first[call] << " of " << whole_turns;
    std::remove(calls.c_str());
}

class TraceWitnessFault : public testing::TestWithParam<Failing> {};

// The failure report and status 1, nothing on standard output, and no child
// alive afterwards.
TEST_P(TraceWitnessFault, ReportsAndLeavesNoChild)
{
    const Failing& f = GetParam();
    adopt_orphans();
    const Outcome run = launch({.program = EXITWATCH_TRACE_PATH,
                                .args = {"-n", "3", "--ending", f.ending, "--witness", f.witnesses},
                                .env = {"FAULT_CALL=pidfd_open", std::string("FAULT_NTH=") + f.nth, "FAULT_ERRNO=24"},
                                .preload = true});
    EXPECT_EQ(run.err, "pidfd_open: Too many open files\n");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    const children left = reap_children();
    EXPECT_EQ(left.alive, 0U);
    EXPECT_EQ(left.zombies, 0U) << "a child the trace did not reap";
}

INSTANTIATE_TEST_SUITE_P(Trace, TraceWitnessFault, testing::ValuesIn(failing_calls),
                         [](const testing::TestParamInfo<Failing>& param) {
                             std::string name =
                                 std::string(param.param.ending) + "_" + param.param.witnesses + "_" + param.param.nth;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
