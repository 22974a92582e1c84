// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch-trace's command line: every bad form is bad usage (status 2,
// nothing on standard output), and the good forms agree with each other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "trace_check.h"

namespace {

// The exact text that must follow the first line of standard error for every bad form, and with
// which the help output must begin.
const std::string usage =
    "usage: exitwatch-trace [-n RUNS] [--ending NAME] [--witness LIST] [--json]\n"
    "       exitwatch-trace -h | --help\n"
    "       exitwatch-trace -V | --version\n";

// Each bad command line with a piece of its message; since `said` need only appear somewhere in
// the first line, most entries give just the quoted value and rely on the first entry of each
// group to check the full wording.
struct BadForm {
    std::vector<std::string> args;
    std::string said;  // what the first line of standard error must hold
};

// For `-n`, only plain decimal digits from 1 to 100000 pass; 18446744073709551621 is 2^64 + 5, so
// a parser that wrapped on overflow would read it as 5 and wrongly accept it. The last two entries
// show that `--` ends the options, so a later `-n` is an operand, and that a good `--witness` does
// not hide a bad `--ending` after it.
const BadForm bad_forms[] = {
    {{"-n", "0"}, "runs must be a whole number from 1 to 100000, not '0'"},
    {{"-n", "-5"}, "not '-5'"},
    {{"-n", "+5"}, "not '+5'"},
    {{"-n", " 5"}, "not ' 5'"},
    {{"-n", "five"}, "not 'five'"},
    {{"-n", "5x"}, "not '5x'"},
    {{"-n", "0x10"}, "not '0x10'"},
    {{"-n", "100001"}, "not '100001'"},
    {{"-n", "18446744073709551621"}, "not '18446744073709551621'"},
    {{"-n", ""}, "not ''"},
    {{"--runs="}, "not ''"},
    {{"-n"}, "option requires an argument -- 'n'"},
    {{"--runs"}, "option '--runs' requires an argument"},
    {{"--bogus"}, "unrecognized option '--bogus'"},
    {{"-x"}, "invalid option -- 'x'"},
    {{"--json=yes"}, "option '--json' doesn't allow an argument"},
    {{"--ending", "bogus"}, "the ending is thread, leader, group, exec, process or autoreap, not 'bogus'"},
    {{"--ending", ""}, "not ''"},
    {{"--ending=Thread"}, "not 'Thread'"},
    {{"--ending=thread,leader"}, "not 'thread,leader'"},
    {{"--ending"}, "option '--ending' requires an argument"},
    {{"--witness", "bogus"}, "the witnesses are pidfd, kill, path and pidfd-wait, each named once and separated by commas, not 'bogus'"},
    {{"--witness", ""}, "not ''"},
    {{"--witness", "kill,kill"}, "not 'kill,kill'"},
    {{"--witness", "pidfd,path,pidfd"}, "not 'pidfd,path,pidfd'"},
    {{"--witness", "pidfd,"}, "not 'pidfd,'"},
    {{"--witness", ",kill"}, "not ',kill'"},
    {{"--witness", "kill,,path"}, "not 'kill,,path'"},
    {{"--witness=PIDFD"}, "not 'PIDFD'"},
    {{"--witness", "pidfd wait"}, "not 'pidfd wait'"},
    {{"--witness", "kill", "--ending", "nope"}, "not 'nope'"},
    {{"--witness"}, "option '--witness' requires an argument"},
    {{"extra"}, "takes no operand, not 'extra'"},
    {{"-n", "2", "--", "-n"}, "takes no operand, not '-n'"},
};

class TraceBadUsage : public testing::TestWithParam<BadForm> {};

// Bad usage gives status 2 and empty standard output, then one line naming the fault, then the
// usage text and nothing more.
TEST_P(TraceBadUsage, ExitsTwoSayingWhatAndHow)
{
    const BadForm& form = GetParam();
    const Outcome run = launch({.program = EXITWATCH_TRACE_PATH, .args = form.args});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    const auto line_end = run.err.find('\n');
    // Stops here when standard error has no newline, so neither substr below runs with npos.
    ASSERT_NE(line_end, std::string::npos);
    EXPECT_NE(run.err.substr(0, line_end).find(form.said), std::string::npos) << run.err;
    EXPECT_EQ(run.err.substr(line_end + 1), usage);
}

INSTANTIATE_TEST_SUITE_P(Trace, TraceBadUsage, testing::ValuesIn(bad_forms));

// Three scripted runs, each S R X then vanished; only the times differ.
const std::vector<std::string> three_runs = {"FAULT_READS=S|R|X|-3", "FAULT_CYCLE=1"};

// Within each group, every form must print the same output once its times are hidden; plain and
// JSON output are compared only within their own group. The forms cover an attached value (-n3),
// an abbreviated long option (--ru=3), a repeated -n where the last one counts and "003" reads as
// 3, and --json given twice.
TEST(TraceOptions, GoodFormsAgree)
{
    const std::vector<std::vector<std::string>> plain_forms = {
        {"-n", "3"}, {"-n3"}, {"--runs=3"}, {"--runs", "3"}, {"--ru=3"}, {"-n", "9", "-n", "003"}};
    const std::vector<std::vector<std::string>> json_forms = {
        {"--json", "-n", "3"}, {"-n", "3", "--json"}, {"--runs=3", "--json", "--json"}};
    for (const auto& forms : {plain_forms, json_forms}) {
        std::string first;
        for (const auto& args : forms) {
            // The preloaded script makes every launch read S, R, X and then vanish, so only the
            // times can differ between forms.
            const Outcome run = launch({.program = EXITWATCH_TRACE_PATH, .args = args, .env = three_runs, .preload = true});
            EXPECT_EQ(run.exit_status, 0) << args[0];
            EXPECT_EQ(run.err, "");
            const std::string out = without_times(run.out);
            EXPECT_NE(out.find("S R X vanished"), std::string::npos);
            // `first` is declared inside the group loop, so each group takes its own first output
            // as the baseline.
            if (first.empty())
                first = out;
            EXPECT_EQ(out, first) << args[0];
        }
    }
}

// Without -n, check_trace expects run numbers 1 to 1 and a summary that agrees with that single
// run.
TEST(TraceOptions, DefaultIsOneRun)
{
    const Outcome run = launch({.program = EXITWATCH_TRACE_PATH, .args = {"--json"}, .env = three_runs, .preload = true});
    EXPECT_EQ(run.exit_status, 0);
    check_trace(json_lines(run.out), 1);
}

// Help and version both exit 0; help must begin with the usage text and mention --json, and
// version prints only the name and the build's version.
TEST(TraceOptions, HelpAndVersion)
{
    for (const char* help : {"-h", "--help"}) {
        const Outcome run = launch({.program = EXITWATCH_TRACE_PATH, .args = {help}});
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.substr(0, usage.size()), usage);
        EXPECT_NE(run.out.find("--json"), std::string::npos);
    }
    for (const char* version : {"-V", "--version"}) {
        const Outcome run = launch({.program = EXITWATCH_TRACE_PATH, .args = {version}});
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out, std::string("exitwatch-trace ") + EXITWATCH_VERSION + "\n");
    }
}

}  // namespace
