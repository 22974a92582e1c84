// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch-trace's command line: every bad form is bad usage (status 2,
// nothing on standard output), and the good forms agree with each other.
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "model.h"
#include "trace_check.h"

namespace {

const std::string usage = "usage: exitwatch-trace [-n RUNS] [--ending NAME] [--witness LIST] [--json]\n"
                          "       exitwatch-trace --table [-n RUNS] [--json]\n"
                          "       exitwatch-trace -h | --help\n"
                          "       exitwatch-trace -V | --version\n";

struct BadForm {
    const char* name;
    std::vector<std::string> args;
    std::string said;  // what the first line of standard error must hold
};

// A row a case, laid out by hand as a table is read.
// clang-format off
const BadForm bad_forms[] = {
    {"runs_zero", {"-n", "0"}, "runs must be a whole number from 1 to 100000, not '0'"},
    {"runs_negative", {"-n", "-5"}, "not '-5'"},
    {"runs_plus_sign", {"-n", "+5"}, "not '+5'"},
    {"runs_leading_space", {"-n", " 5"}, "not ' 5'"},
    {"runs_a_word", {"-n", "five"}, "not 'five'"},
    {"runs_trailing_letter", {"-n", "5x"}, "not '5x'"},
    {"runs_hexadecimal", {"-n", "0x10"}, "not '0x10'"},
    {"runs_over_the_limit", {"-n", "100001"}, "not '100001'"},
    {"runs_over_64_bits", {"-n", "18446744073709551621"}, "not '18446744073709551621'"},
    {"runs_empty", {"-n", ""}, "not ''"},
    {"runs_long_option_empty", {"--runs="}, "not ''"},
    {"runs_missing", {"-n"}, "option requires an argument -- 'n'"},
    {"runs_long_option_missing", {"--runs"}, "option '--runs' requires an argument"},
    {"option_unknown", {"--bogus"}, "unrecognized option '--bogus'"},
    {"short_option_unknown", {"-x"}, "invalid option -- 'x'"},
    {"json_with_a_value", {"--json=yes"}, "option '--json' doesn't allow an argument"},
    {"ending_unknown", {"--ending", "bogus"}, "the ending is thread, leader, group, exec, process, autoreap, kill, coredump, ptrace or pidns, not 'bogus'"},
    {"ending_empty", {"--ending", ""}, "not ''"},
    {"ending_capitalised", {"--ending=Thread"}, "not 'Thread'"},
    {"ending_two_named", {"--ending=thread,leader"}, "not 'thread,leader'"},
    {"ending_missing", {"--ending"}, "option '--ending' requires an argument"},
    {"witness_unknown", {"--witness", "bogus"}, "the witnesses are pidfd, kill, path, pidfd-wait, proc-pid, kill-pid, join, wait, cgroup, connector and pidfd-info, each named once and separated by commas, not 'bogus'"},
    {"witness_empty", {"--witness", ""}, "not ''"},
    {"witness_twice", {"--witness", "kill,kill"}, "not 'kill,kill'"},
    {"witness_twice_apart", {"--witness", "pidfd,path,pidfd"}, "not 'pidfd,path,pidfd'"},
    {"witness_trailing_comma", {"--witness", "pidfd,"}, "not 'pidfd,'"},
    {"witness_leading_comma", {"--witness", ",kill"}, "not ',kill'"},
    {"witness_empty_between", {"--witness", "kill,,path"}, "not 'kill,,path'"},
    {"witness_capitalised", {"--witness=PIDFD"}, "not 'PIDFD'"},
    {"witness_with_a_space", {"--witness", "pidfd wait"}, "not 'pidfd wait'"},
    {"ending_unknown_after_a_witness", {"--witness", "kill", "--ending", "nope"}, "not 'nope'"},
    {"witness_missing", {"--witness"}, "option '--witness' requires an argument"},
    {"an_operand", {"extra"}, "takes no operand, not 'extra'"},
    {"table_with_an_ending", {"--table", "--ending", "thread"}, "--table runs every ending with every witness itself, so not with '--ending'"},
    {"table_after_witnesses", {"--witness", "kill", "--table"}, "--table runs every ending with every witness itself, so not with '--witness'"},
    {"table_runs_zero", {"--table", "-n", "0"}, "runs must be a whole number from 1 to 100000, not '0'"},
    {"table_with_a_value", {"--table=yes"}, "option '--table' doesn't allow an argument"},
    {"an_operand_after_the_options", {"-n", "2", "--", "-n"}, "takes no operand, not '-n'"},
};
// clang-format on

void PrintTo(const BadForm& form, std::ostream* os)
{
    *os << form.name;
}

class TraceBadUsage : public testing::TestWithParam<BadForm> {};

TEST_P(TraceBadUsage, ExitsTwoSayingWhatAndHow)
{
    const BadForm& form = GetParam();
    const Outcome run = launch({.program = EXITWATCH_TRACE_PATH, .args = form.args});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    const auto line_end = run.err.find('\n');
    ASSERT_NE(line_end, std::string::npos);
    EXPECT_NE(run.err.substr(0, line_end).find(form.said), std::string::npos) << run.err;
    EXPECT_EQ(run.err.substr(line_end + 1), usage);
}

INSTANTIATE_TEST_SUITE_P(Trace, TraceBadUsage, testing::ValuesIn(bad_forms),
                         [](const testing::TestParamInfo<BadForm>& param) { return std::string(param.param.name); });

// Three scripted runs, each S R X then vanished; only the times differ.
const std::vector<std::string> three_runs = {"FAULT_READS=S|R|X|-3", "FAULT_CYCLE=1"};

TEST(TraceOptions, GoodFormsAgree)
{
    const std::vector<std::vector<std::string>> plain_forms = {{"-n", "3"},     {"-n3"},    {"--runs=3"},
                                                               {"--runs", "3"}, {"--ru=3"}, {"-n", "9", "-n", "003"}};
    const std::vector<std::vector<std::string>> json_forms = {
        {"--json", "-n", "3"}, {"-n", "3", "--json"}, {"--runs=3", "--json", "--json"}};
    for (const auto& forms : {plain_forms, json_forms}) {
        std::string first;
        for (const auto& args : forms) {
            const Outcome run =
                launch({.program = EXITWATCH_TRACE_PATH, .args = args, .env = three_runs, .preload = true});
            EXPECT_EQ(run.exit_status, 0) << args[0];
            EXPECT_EQ(run.err, "");
            const std::string out = without_times(run.out);
            EXPECT_NE(out.find("S R X vanished"), std::string::npos);
            if (first.empty())
                first = out;
            EXPECT_EQ(out, first) << args[0];
        }
    }
}

TEST(TraceOptions, DefaultIsOneRun)
{
    const Outcome run =
        launch({.program = EXITWATCH_TRACE_PATH, .args = {"--json"}, .env = three_runs, .preload = true});
    EXPECT_EQ(run.exit_status, 0);
    check_trace(json_lines(run.out), 1);
}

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

// The words of `text` between `from` and `to`, one blank apart: the help's
// wrapping undone.
std::string words_between(const std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t start = text.find(from);
    const std::size_t end = text.find(to, start);
    if (start == std::string::npos || end == std::string::npos)
        return "";
    std::istringstream in(text.substr(start, end - start));
    std::string words;
    for (std::string word; in >> word;)
        words += word + " ";
    return words;
}

// Whether `name` is in `text` as a word of a list: "a, b or c".
bool names(const std::string& text, const std::string& name)
{
    for (const char* after : {",", " ", ")", " ("}) {
        for (const char* before : {" ", "'"}) {
            if (text.find(before + name + after) != std::string::npos)
                return true;
        }
    }
    return false;
}

// The help and the usage errors name every ending and every witness of the
// model's tables, and the help's lines stay within a terminal's width.
TEST(TraceOptions, HelpAndUsageNameEveryRow)
{
    const Outcome help = launch({.program = EXITWATCH_TRACE_PATH, .args = {"--help"}});
    ASSERT_EQ(help.exit_status, 0);
    const std::string ending_help = words_between(help.out, "--ending NAME  ", "--witness LIST  ");
    const std::string witness_help = words_between(help.out, "--witness LIST  ", "--json  ");
    const Outcome bad_ending = launch({.program = EXITWATCH_TRACE_PATH, .args = {"--ending", "bogus"}});
    const Outcome bad_witness = launch({.program = EXITWATCH_TRACE_PATH, .args = {"--witness", "bogus"}});
    for (const ending_row& row : ending_table) {
        EXPECT_TRUE(names(ending_help, row.name)) << row.name << " in: " << ending_help;
        EXPECT_TRUE(names(bad_ending.err, row.name)) << row.name << " in: " << bad_ending.err;
        if (row.note != nullptr) {
            EXPECT_NE(ending_help.find(std::string(row.name) + " (" + row.note + ")"), std::string::npos) << row.name;
        }
    }
    for (const witness_row& row : witness_table) {
        EXPECT_TRUE(names(witness_help, row.name)) << row.name << " in: " << witness_help;
        EXPECT_TRUE(names(bad_witness.err, row.name)) << row.name << " in: " << bad_witness.err;
    }
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 79U) << line;
}

// --table on the real kernel, a few runs of each trace: its heading, a row
// for every ending and every witness event, each share within its
// interval; the same as JSON; nothing on standard error, which is not a
// terminal here (the progress line is for one).
TEST(TraceOptions, TableOfEveryEndingAndWitness)
{
    const Outcome text = launch({.program = EXITWATCH_TRACE_PATH, .args = {"--table", "-n", "3"}});
    ASSERT_EQ(text.exit_status, 0) << text.err;
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.out.rfind("exitwatch-trace --table on Linux ", 0), 0U) << text.out;
    EXPECT_NE(text.out.find(": 3 runs of each of 30 traces, in "), std::string::npos) << text.out;
    for (const ending_row& e : ending_table) {
        const std::string row = std::string("\n| ") + e.name + " | ";
        EXPECT_NE(text.out.find(row), std::string::npos) << e.name;
    }
    for (const event_row& e : event_table) {
        const std::string row = std::string("\n| ") + witness_name(e.who) + " " + e.name + " | ";
        EXPECT_NE(text.out.find(row), std::string::npos) << e.name;
    }

    const Outcome data = launch({.program = EXITWATCH_TRACE_PATH, .args = {"--table", "-n", "3", "--json"}});
    ASSERT_EQ(data.exit_status, 0) << data.err;
    const nlohmann::json table = nlohmann::json::parse(data.out)["table"];
    EXPECT_EQ(table["runs"], 3);
    ASSERT_EQ(table["endings"].size(), std::size(ending_table));
    for (const auto& e : table["endings"]) {
        SCOPED_TRACE(e.dump());
        for (const char* set : {"plain", "reader", "thread"}) {
            for (const char* seen : {"z_seen", "x_seen"}) {
                const auto& s = e["traces"][set][seen];
                EXPECT_LE(s["runs"].get<unsigned>(), 3U);
                EXPECT_LE(s["low"].get<double>(), s["share"].get<double>());
                EXPECT_LE(s["share"].get<double>(), s["high"].get<double>());
            }
        }
        // Every witness answers in every run where it can be asked, but for
        // what depends on the ending's course: a process's Z, a child caught
        // waitable before the trace reaps it, and, of the thread ending,
        // the process, which is the trace's own and never goes.
        const bool thread = e["ending"] == "thread";
        for (const auto& [event, answer] : e["traces"]["reader"]["answers"].items()) {
            if (event == "proc-pid z" || (event == "wait waitable" && e["ending"] != "process"))
                EXPECT_LE(answer["runs"], 3) << event;
            else if (thread && (event == "proc-pid gone" || event == "kill-pid gone"))
                EXPECT_EQ(answer["runs"], 0) << event;
            else
                EXPECT_EQ(answer["runs"], 3) << event;
        }
    }
}

}  // namespace
