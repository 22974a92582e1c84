// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch-trace over scripted readings: which states it keeps, how each
// kind of end is reported, and its exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "trace_check.h"

namespace {

struct Case {
    const char* name;
    std::string reads;   // FAULT_READS
    std::string states;  // "R2 Z1": each kept state and its count of readings
    std::string end;
    std::string error;  // of an error run; also its line on standard error
    int exit_status;
    std::vector<std::string> env{};
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// `spans` readings that alternate R and S, each a span of one reading, then
// ESRCH; and what the trace keeps of them.
std::string alternating(unsigned spans)
{
    std::string reads;
    for (unsigned i = 0; i < spans; ++i)
        reads += i % 2 == 0 ? "R|" : "S|";
    return reads + "-3";
}
std::string alternating_states(unsigned spans)
{
    std::string states;
    for (unsigned i = 0; i < spans; ++i)
        states += std::string(i > 0 ? " " : "") + (i % 2 == 0 ? "R1" : "S1");
    return states;
}

const Case cases[] = {
    {"running_zombie_dead_vanished", "R|R|Z|X|-3", "R2 Z1 X1", "vanished", "", 0},
    {"vanished_at_the_first_read", "-3", "", "vanished", "", 0},
    {"read_error", "S|R|-5", "S1 R1", "error", "pread: Input/output error", 1},
    {"zero_bytes_ignore_stale_errno", "R|0", "R1", "error", "pread: No data available", 1},
    {"no_paren", "R|=4242 exitwatch X 1", "R1", "error", "pread: Bad message", 1},
    {"one_byte_after_paren_at_the_first_read", "=4242 (exitwatch) ", "", "error", "pread: Bad message", 1},
    {"last_paren_decides", "=4242 (a) X b) R 1|-3", "R1", "vanished", "", 0},
    // The limit is 64 changes: 65 spans are a whole run, and the reading that
    // makes the 65th change is kept before the run ends as an error.
    {"sixty_four_changes", alternating(65), alternating_states(65), "vanished", "", 0},
    {"sixty_five_changes", alternating(66), alternating_states(66), "error", "more than 64 state changes", 1},
    {"changes_without_end", "R|S", alternating_states(66), "error", "more than 64 state changes", 1, {"FAULT_CYCLE=1"}},
    {"never_ends", "S", "", "timeout", "", 1},
};

class TraceScripted : public testing::TestWithParam<Case> {};

TEST_P(TraceScripted, StatesEndAndStatus)
{
    const Case& c = GetParam();
    Launch how{.program = EXITWATCH_TRACE_PATH, .args = {"--json"}, .env = c.env, .preload = true};
    how.env.push_back("FAULT_READS=" + c.reads);
    const Outcome run = launch(how);
    SCOPED_TRACE(run.out);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_EQ(run.err, c.error.empty() ? "" : c.error + "\n");

    const auto lines = json_lines(run.out);
    check_trace(lines, 1);
    ASSERT_EQ(lines.size(), 2U);
    const auto& traced = lines[0];
    EXPECT_EQ(traced["end"], c.end);
    if (!c.error.empty()) {
        EXPECT_EQ(traced["error"], c.error);
    }

    std::string states;
    for (const auto& s : traced["states"]) {
        if (!states.empty())
            states += ' ';
        states += s["state"].get<std::string>();
        states += std::to_string(s["reads"].get<int>());
    }
    if (c.end == "timeout") {
        // Back to back for 5 s from the release: one state, very many readings.
        ASSERT_EQ(traced["states"].size(), 1U);
        EXPECT_GT(traced["states"][0]["reads"], 1000);
        EXPECT_GE(traced["end_us"], 5e6);
        EXPECT_LT(traced["end_us"], 5.5e6);
    } else {
        EXPECT_EQ(states, c.states);
    }
}

INSTANTIATE_TEST_SUITE_P(Trace, TraceScripted, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Whatever byte the kernel puts where the state letter goes, each line stays
// JSON, and the byte comes back out of it.
TEST(TraceScripted, StateLettersAreEscaped)
{
    const Outcome run = launch({.program = EXITWATCH_TRACE_PATH,
                                .args = {"--json"},
                                .env = {"FAULT_READS=\"|\\|\x01|\x7f|\xff|-3"},
                                .preload = true});
    EXPECT_EQ(run.exit_status, 0);
    const auto lines = json_lines(run.out);
    check_trace(lines, 1);
    ASSERT_EQ(lines.size(), 2U);
    std::vector<std::string> letters;
    for (const auto& s : lines[0]["states"])
        letters.push_back(s["state"]);
    EXPECT_EQ(letters, (std::vector<std::string>{"\"", "\\", "\x01", "\x7f", "\u00ff"}));
    EXPECT_NE(run.out.find(R"("state": "\"")"), std::string::npos);
    EXPECT_NE(run.out.find(R"("state": "\\")"), std::string::npos);
    EXPECT_NE(run.out.find(R"("state": "\u0001")"), std::string::npos);
    EXPECT_NE(lines[1]["summary"]["courses"].find("\" \\ \x01 \x7f \u00ff vanished"),
              lines[1]["summary"]["courses"].end());
}

// Runs are counted into courses; the plain output says the same in words.
TEST(TraceScripted, ManyRunsPlainAndJson)
{
    const std::vector<std::string> env = {"FAULT_READS=S|S|R|X|-3|R|Z|-3", "FAULT_CYCLE=1"};
    const Outcome json_run =
        launch({.program = EXITWATCH_TRACE_PATH, .args = {"-n", "4", "--json"}, .env = env, .preload = true});
    EXPECT_EQ(json_run.exit_status, 0);
    const auto lines = json_lines(json_run.out);
    check_trace(lines, 4);
    ASSERT_EQ(lines.size(), 5U);
    const auto& summary = lines[4]["summary"];
    EXPECT_EQ(summary["courses"], (nlohmann::json{{"S R X vanished", 2}, {"R Z vanished", 2}}));
    EXPECT_EQ(summary["x_seen"], 2);
    EXPECT_EQ(summary["z_seen"], 2);

    const Outcome plain = launch({.program = EXITWATCH_TRACE_PATH, .args = {"-n", "4"}, .env = env, .preload = true});
    EXPECT_EQ(plain.exit_status, 0);
    EXPECT_EQ(plain.err, "");
    const std::string sr = "S 2 reads T..T us, R 1 read at T us, X 1 read at T us, vanished at T us\n";
    const std::string rz = "R 1 read at T us, Z 1 read at T us, vanished at T us\n";
    const std::string head = "run 1: " + sr + "run 2: " + rz + "run 3: " + sr + "run 4: " + rz + "summary: 4 runs on ";
    const std::string out = without_times(plain.out);
    EXPECT_EQ(out.substr(0, head.size()), head) << plain.out;
    EXPECT_NE(out.find("\n         2   T%  S R X vanished\n         2   T%  R Z vanished\n"), std::string::npos);
    EXPECT_NE(out.find("\nX seen in 2 runs (T%), Z seen in 2 runs (T%)\n"), std::string::npos);
}

// A letter on several readings in most runs that show it has its length
// measured; one caught on a single reading has it estimated: its share
// (with its interval) times the reading at the end.
TEST(TraceScripted, LengthsMeasuredOrEstimated)
{
    const std::vector<std::string> env = {"FAULT_READS=R|Z|Z|Z|X|-3|R|Z|Z|-3", "FAULT_CYCLE=1"};
    const Outcome run =
        launch({.program = EXITWATCH_TRACE_PATH, .args = {"-n", "4", "--json"}, .env = env, .preload = true});
    EXPECT_EQ(run.exit_status, 0);
    const auto lines = json_lines(run.out);
    check_trace(lines, 4);
    ASSERT_EQ(lines.size(), 5U);
    const auto& summary = lines[4]["summary"];
    SCOPED_TRACE(summary.dump());
    ASSERT_EQ(summary["x_seen"], 2);
    ASSERT_TRUE(summary["z_lasts"].contains("measured_us"));
    EXPECT_FALSE(summary["z_lasts"].contains("estimated_ns"));
    EXPECT_GE(summary["z_lasts"]["measured_us"].get<double>(), 0.0);
    const std::int64_t reading = summary["end_read_ns"]["median"];
    ASSERT_GT(reading, 0);
    // 2 of 4: 0.500, Wilson 0.150 to 0.850.
    const auto of = [reading](std::int64_t thousandths) { return (reading * thousandths + 500) / 1000; };
    EXPECT_EQ(summary["x_lasts"],
              (nlohmann::json{{"estimated_ns", of(500)}, {"low_ns", of(150)}, {"high_ns", of(850)}}));

    // The text summary says the same: Z measured, X estimated with bounds
    // 0.3 and 1.7 times its estimate (its own reading's times differ).
    const Outcome text = launch({.program = EXITWATCH_TRACE_PATH, .args = {"-n", "4"}, .env = env, .preload = true});
    EXPECT_EQ(text.exit_status, 0);
    double z_us = -1;
    long x_ns = 0;
    long low_ns = 0;
    long high_ns = 0;
    const std::size_t at = text.out.find("\nZ lasts: ");
    ASSERT_NE(at, std::string::npos) << text.out;
    ASSERT_EQ(std::sscanf(text.out.c_str() + at, "\nZ lasts: %lf us, X lasts: ~%ld ns (%ld-%ld)\n", &z_us, &x_ns,
                          &low_ns, &high_ns),
              4)
        << text.out;
    EXPECT_GE(z_us, 0.0);
    EXPECT_NEAR(static_cast<double>(low_ns), 0.3 * static_cast<double>(x_ns), 1.0);
    EXPECT_NEAR(static_cast<double>(high_ns), 1.7 * static_cast<double>(x_ns), 1.0);
}

}  // namespace
