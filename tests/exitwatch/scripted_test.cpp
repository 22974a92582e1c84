// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// Each named call failing, and each shape of status-file reading, through the
// fault library: the whole stdout, stderr, exit status and read/pause trace.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_stat.h"
#include "harness.h"

namespace {

const std::string creation = "{P}.{T} thread creation: TTID={T}\n";
const std::string opened = "{P}.{P} opened /proc/{P}/task/{T}/stat fd 3\n";
const std::string termination = "{P}.{P} thread termination: tid={T} state=X";
const std::string vanished = "{P}.{P} pread returns 3 (No such process)\n";

std::string sample(std::size_t bytes, char state)
{
    return "{P}.{P} pread returns " + std::to_string(bytes) + ", state=" + state + "\n";
}

std::string sample(char state)
{
    return sample(fake_stat_line(state).size(), state);
}

std::string env(const char* name, int value)
{
    return std::string(name) + "=" + std::to_string(value);
}

struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string out;  // {P}: process id, {T}: observed thread id
    std::string err;
    int exit_status;
    int reads;  // preads the trace must show, one pause between each
    std::vector<std::string> args{};
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

const std::string bad_message = "pread: Bad message\n";
const std::string mangled = "4242 (a) X b) R 1 4241\n";

// A row a case, laid out by hand as a table is read.
// clang-format off
const Case cases[] = {
    {"first_barrier_init", {"FAULT_CALL=pthread_barrier_init", env("FAULT_ERRNO", EAGAIN)},
     "", "pthread_barrier_init: Resource temporarily unavailable\n", 1, 0},
    {"second_barrier_init", {"FAULT_CALL=pthread_barrier_init", "FAULT_NTH=2", env("FAULT_ERRNO", ENOMEM)},
     "", "pthread_barrier_init: Cannot allocate memory\n", 1, 0},
    {"create", {"FAULT_CALL=pthread_create", env("FAULT_ERRNO", EAGAIN)},
     "", "pthread_create: Resource temporarily unavailable\n", 1, 0},
    {"asprintf_null", {"FAULT_CALL=asprintf", env("FAULT_ERRNO", ENOMEM)},
     creation, "asprintf: Cannot allocate memory\n", 1, 0},
    {"asprintf_negative_count", {"FAULT_CALL=asprintf-count", env("FAULT_ERRNO", EOVERFLOW)},
     creation, "asprintf: Value too large for defined data type\n", 1, 0},
    {"open", {"FAULT_CALL=open", env("FAULT_ERRNO", EACCES)},
     creation, "open: Permission denied\n", 1, 0},
    {"join_after_x", {"FAULT_CALL=pthread_join", env("FAULT_ERRNO", EDEADLK), "FAULT_READS=X"},
     creation + opened + sample('X') + termination, "pthread_join: Resource deadlock avoided\n", 1, 1},
    {"x_at_once", {"FAULT_READS=X"}, creation + opened + sample('X') + termination, "", 0, 1},
    {"x_after_running", {"FAULT_READS=R|R|X"},
     creation + opened + sample('R') + sample('R') + sample('X') + termination, "", 0, 3},
    {"arguments_ignored", {"FAULT_READS=R|X"},
     creation + opened + sample('R') + sample('X') + termination, "", 0, 2, {"-h", "--version", "x"}},
    {"zombie_and_lower_x_go_on", {"FAULT_READS=Z|x|X"},
     creation + opened + sample('Z') + sample('x') + sample('X') + termination, "", 0, 3},
    {"vanished_at_first_read", {"FAULT_READS=-3"}, creation + opened + vanished, "", 1, 1},
    {"vanished_after_running", {"FAULT_READS=R|-3"}, creation + opened + sample('R') + vanished, "", 1, 2},
    {"other_read_error", {"FAULT_READS=R|-5"},
     creation + opened + sample('R'), "pread: Input/output error\n", 1, 2},
    {"zero_bytes_ignore_stale_errno", {"FAULT_READS=R|0"},
     creation + opened + sample('R'), "pread: No data available\n", 1, 2},
    {"last_paren_decides", {"FAULT_READS==" + mangled + "|X"},
     creation + opened + sample(mangled.size(), 'R') + sample('X') + termination, "", 0, 2},
    {"no_paren", {"FAULT_READS==4242 exitwatch X 1"}, creation + opened, bad_message, 1, 1},
    {"nothing_after_paren", {"FAULT_READS==4242 (exitwatch)"}, creation + opened, bad_message, 1, 1},
    {"one_byte_after_paren", {"FAULT_READS==4242 (exitwatch) "}, creation + opened, bad_message, 1, 1},
    // The buffer still holds " R" past the short second reading: it must not count.
    {"stale_buffer_not_read", {"FAULT_READS==4242 (exitwatch) R|=4242 (exitwatch)"},
     creation + opened + sample(18, 'R'), bad_message, 1, 2},
    {"minimal_reading", {"FAULT_READS==) X"}, creation + opened + sample(3, 'X') + termination, "", 0, 1},
};
// clang-format on

class Scripted : public testing::TestWithParam<Case> {};

TEST_P(Scripted, WholeOutputStatusAndTrace)
{
    const Case& c = GetParam();
    const std::string trace = scratch_path(c.name);
    std::remove(trace.c_str());
    Launch how;
    how.args = c.args;
    how.env = c.env;
    how.env.push_back("FAULT_TRACE=" + trace);
    how.preload = true;
    const Outcome run = launch(how);

    const std::string tid = observed_tid_of(run.out);
    if (c.out.find("{T}") != std::string::npos) {
        ASSERT_FALSE(tid.empty()) << run.out;
        EXPECT_NE(tid, std::to_string(run.pid));
    }
    EXPECT_EQ(run.out, expand(c.out, run.pid, tid));
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, c.exit_status);

    // One positioned read at offset 0 of the same descriptor per reading, one
    // pause between readings, none before the first or after the last.
    std::string expected;
    for (int i = 0; i < c.reads; ++i)
        expected += (i > 0 ? "usleep 100000\n" : "") + std::string("pread 3 0 1024\n");
    EXPECT_EQ(slurp(trace), expected);
    std::remove(trace.c_str());
}

INSTANTIATE_TEST_SUITE_P(Exitwatch, Scripted, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
