// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// --table's two formats over runs made up here, whose every figure is
// known: each trace of each ending tallies ten runs (three showing Z on one
// reading, four X on one reading, three neither; the leader's Z on several
// readings), and the tables must say exactly what those runs add up to.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "summary.h"
#include "table.h"

namespace {

constexpr unsigned runs = 10;

// A run of `letters`, each on one reading 3 us apart (the leader's Z on
// three readings 1 ms apart), ending vanished 3 us after the last, each
// reading taking 2 us, and every witness event `answered_ns` from the end.
run_record made_up(const char* letters, bool long_zombie, unsigned asked, std::int64_t answered_ns)
{
    run_record r{};
    std::int64_t at = 0;
    for (const char* l = letters; *l != '\0'; ++l) {
        const bool several = long_zombie && *l == 'Z';
        const std::int64_t last = at + (several ? 2'000'000 : 0);
        r.states[r.spans++] = {*l, several ? 3U : 1U, at, last, last - 2000};
        at = last + 3000;
    }
    r.end = run_end::vanished;
    r.end_ns = at;
    for (const event_row& e : event_table)
        if ((asked & witness_bit(e.who)) != 0)
            r.answers[static_cast<unsigned>(e.id)] = {true, at + answered_ns - 500, at + answered_ns};
    return r;
}

std::string printed(void (*print)(FILE*, const table_data&, const utsname&), const table_data& t, const utsname& host)
{
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    print(out, t, host);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);  // NOLINT(cppcoreguidelines-no-malloc): open_memstream's
    return result;
}

class TableOfMadeUpRuns : public testing::Test {
protected:
    void SetUp() override
    {
        auto all = std::make_unique<summary>();
        for (const ending_row& e : ending_table) {
            for (unsigned s = 0; s < witness_sets; ++s) {
                const unsigned asked = witnesses_of(static_cast<witness_set>(s));
                std::memset(all.get(), 0, sizeof *all);
                const bool leader = e.id == ending::leader;
                for (unsigned i = 0; i < runs; ++i) {
                    const char* letters = i < 3 ? "SRZ" : i < 7 ? "SRX" : "SR";
                    tally(*all, made_up(letters, leader, asked, e.id == ending::process ? -1'000'000 : -1500));
                }
                data_->traces[static_cast<unsigned>(e.id)][s] = keep(*all, asked);
            }
        }
        data_->runs = runs;
        data_->processors = 2;
        std::strcpy(data_->date, "2026-12-10 10:40 UTC");
        data_->seconds = 1;
        std::strcpy(host_.sysname, "Linux");
        std::strcpy(host_.release, "6.18.0");
        std::strcpy(host_.machine, "x86_64");
    }
    std::unique_ptr<table_data> data_ = std::make_unique<table_data>();
    utsname host_{};
};

// Whole: the heading, each ending's row (the leader's Z measured on several
// readings, every other state's length its share times the 2 us reading,
// through the histogram's buckets: 2008 ns), and each answer's row.
TEST_F(TableOfMadeUpRuns, Markdown)
{
    const std::string row = " | 30.0% (10.8-60.3%) | ~602 ns (217-1211) | 40.0% (16.8-68.7%) | ~803 ns (337-1379) | "
                            "9.0 us | 2008 ns | 30.0% (10.8-60.3%) |\n";
    const std::string answers = " | 100.0%, -1.5 us | 100.0%, -1.5 us | 100.0%, -1.5 us | 100.0%, -1.5 us | "
                                "100.0%, -1003.5 us | 100.0%, -1.5 us | 100.0%, -1.5 us | 100.0%, -1.5 us | "
                                "100.0%, -1.5 us | 100.0%, -1.5 us |\n";
    const std::string expected =
        "exitwatch-trace --table on Linux 6.18.0 x86_64, 2 processors, " + std::string(build_name()) +
        ", 2026-12-10 10:40 UTC: 10 runs of each of 30 traces, in 1 s\n"
        "\n"
        "What the stat file showed, plain (shares with their Wilson 95% intervals; a state shorter than one reading "
        "given the length its share implies, ~):\n"
        "\n"
        "| ending | Z seen | Z lasts | X seen | X lasts | end | one reading at the end | Z seen, a waiter in poll |\n"
        "|---|---|---|---|---|---|---|---|\n"
        "| thread" +
        row +
        "| leader | 30.0% (10.8-60.3%) | 2007.0 us | 40.0% (16.8-68.7%) | ~803 ns (337-1379) | 9.0 us | 2008 ns | "
        "30.0% (10.8-60.3%) |\n"
        "| group" +
        row + "| exec" + row + "| process" + row + "| autoreap" + row + "| kill" + row + "| coredump" + row +
        "| ptrace" + row + "| pidns" + row +
        "\n"
        "What the witnesses answered (the share of runs that saw each answer, and its median time from the stat "
        "file's end, negative when before it):\n"
        "\n"
        "| answer | thread | leader | group | exec | process | autoreap | kill | coredump | ptrace | pidns |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|\n"
        "| pidfd in" +
        answers + "| pidfd hup" + answers + "| kill gone" + answers + "| path gone" + answers + "| pidfd-wait woke" +
        answers + "| proc-pid z" + answers + "| proc-pid gone" + answers + "| kill-pid gone" + answers +
        "| join joined" + answers + "| wait waitable" + answers + "| wait sigchld" + answers + "| wait gone" + answers +
        "| cgroup populated0" + answers + "| cgroup procs-empty" + answers + "| connector exit" + answers +
        "| pidfd-info exit" + answers;
    EXPECT_EQ(printed(print_table_markdown, *data_, host_), expected);
}

// A witness that could not be asked is said to be so where its figures
// would be, and why, after the tables; the waiter's column then has no
// share to give.
TEST_F(TableOfMadeUpRuns, MarkdownSaysWhatWasUnavailable)
{
    kept_trace& waited =
        data_->traces[static_cast<unsigned>(ending::group)][static_cast<unsigned>(witness_set::own_thread)];
    waited.unavailable[static_cast<unsigned>(witness::pidfd_wait)] = {"pidfd_open", EINVAL};
    const std::string text = printed(print_table_markdown, *data_, host_);
    EXPECT_NE(text.find("| group | 30.0% (10.8-60.3%) | ~602 ns (217-1211) | 40.0% (16.8-68.7%) | ~803 ns (337-1379) "
                        "| 9.0 us | 2008 ns | unavailable |\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("| pidfd-wait woke | 100.0%, -1.5 us | 100.0%, -1.5 us | unavailable | 100.0%, -1.5 us |"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nWhat could not be asked, and why:\n- pidfd-wait, group: pidfd_open: Invalid argument\n"),
              std::string::npos)
        << text;
}

// A witness that could not be asked of several endings for one reason says
// so once, naming them all; another reason has a line of its own.
TEST_F(TableOfMadeUpRuns, OneLineForEachReason)
{
    static char only_thread[] = "only of the thread ending";  // equal text, not the same pointer
    const auto of = [this](ending e, witness_set set) -> kept_trace& {
        return data_->traces[static_cast<unsigned>(e)][static_cast<unsigned>(set)];
    };
    constexpr auto join = static_cast<unsigned>(witness::join);
    constexpr auto wait = static_cast<unsigned>(witness::pidfd_wait);
    of(ending::leader, witness_set::reader).unavailable[join] = {"only of the thread ending", 0};
    of(ending::exec, witness_set::reader).unavailable[join] = {only_thread, 0};
    of(ending::group, witness_set::own_thread).unavailable[wait] = {"pidfd_open", EINVAL};
    of(ending::process, witness_set::own_thread).unavailable[wait] = {"pidfd_open", EPERM};
    const std::string text = printed(print_table_markdown, *data_, host_);
    EXPECT_NE(text.find("\nWhat could not be asked, and why:\n"
                        "- pidfd-wait, group: pidfd_open: Invalid argument\n"
                        "- pidfd-wait, process: pidfd_open: Operation not permitted\n"
                        "- join, leader, exec: only of the thread ending\n"),
              std::string::npos)
        << text;
}

// An ending the machine does not allow ran no run: its row says so in
// each format, its answers are unavailable, and why is said once.
TEST_F(TableOfMadeUpRuns, UnavailableEndingSaysWhy)
{
    for (kept_trace& k : data_->traces[static_cast<unsigned>(ending::pidns)])
        k = {.ending_unavailable = {"unshare CLONE_NEWPID", EPERM}};
    const std::string text = printed(print_table_markdown, *data_, host_);
    EXPECT_NE(text.find("\n| pidns | unavailable | | | | | | |\n"), std::string::npos) << text;
    EXPECT_NE(text.find("| pidfd in | 100.0%, -1.5 us |"), std::string::npos) << text;
    EXPECT_NE(text.find(" | 100.0%, -1.5 us | unavailable |\n| pidfd hup"), std::string::npos) << text;
    EXPECT_NE(
        text.find("\nWhat could not be asked, and why:\n- pidns: unshare CLONE_NEWPID: Operation not permitted\n"),
        std::string::npos)
        << text;
    const nlohmann::json table = nlohmann::json::parse(printed(print_table_json, *data_, host_))["table"];
    EXPECT_EQ(table["endings"].back(),
              nlohmann::json({{"ending", "pidns"}, {"unavailable", "unshare CLONE_NEWPID: Operation not permitted"}}));
}

// The same figures as data: the shares as counts and fractions, the
// lengths measured or estimated, the answers of each trace by its own.
TEST_F(TableOfMadeUpRuns, Json)
{
    const std::string text = printed(print_table_json, *data_, host_);
    ASSERT_EQ(text.find('\n'), text.size() - 1) << "one object, one line";
    const nlohmann::json table = nlohmann::json::parse(text)["table"];
    EXPECT_EQ(table["runs"], runs);
    EXPECT_EQ(table["kernel"], "6.18.0");
    ASSERT_EQ(table["endings"].size(), ending_kinds);
    for (const auto& e : table["endings"]) {
        SCOPED_TRACE(e["ending"].get<std::string>());
        EXPECT_EQ(e["z_seen"], nlohmann::json::parse(R"({"runs": 3, "share": 0.3, "low": 0.108, "high": 0.603})"));
        EXPECT_EQ(e["x_seen"]["runs"], 4);
        EXPECT_EQ(e["end_reading_ns"], 2008);
        if (e["ending"] == "leader")
            EXPECT_EQ(e["z_lasts"], nlohmann::json::parse(R"({"measured_us": 2007.0})"));
        else
            EXPECT_EQ(e["z_lasts"], nlohmann::json::parse(R"({"estimated_ns": 602, "low_ns": 217, "high_ns": 1211})"));
        EXPECT_EQ(e["traces"]["plain"]["answers"].size(), 0U);
        EXPECT_EQ(e["traces"]["reader"]["answers"].size(), event_kinds - 1);
        EXPECT_EQ(e["traces"]["thread"]["answers"].size(), 1U);
        const double from_end = e["ending"] == "process" ? -1003.5 : -1.5;
        EXPECT_EQ(e["traces"]["reader"]["answers"]["kill gone"]["median_from_end_us"], from_end);
        EXPECT_EQ(e["traces"]["thread"]["answers"]["pidfd-wait woke"]["runs"], runs);
    }
}

}  // namespace
