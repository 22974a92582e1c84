// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch-trace under load and over many runs: STRESS_RUNS traced runs
// while every core is kept busy keep the rules of a trace; TRACE_RUNS runs
// (100000 by default) in one process, limited to 8 descriptors and 160 MiB
// of address space, all end vanished, in at most 2 MiB of peak memory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "harness.h"
#include "trace_check.h"

namespace {

// Returns `otherwise` when `name` is unset; a set value goes through atoi, so text that is not a
// number reads as 0, which the load test's ASSERT_GT then rejects.
unsigned from_environment(const char* name, unsigned otherwise)
{
    const char* text = std::getenv(name);
    return text != nullptr ? static_cast<unsigned>(std::atoi(text)) : otherwise;
}

// Fields are printed through dump, so each is shown as its JSON text; one line follows for each
// course with its count.
void print_courses(const nlohmann::json& summary)
{
    std::printf("%s runs: X seen %s, Z seen %s, end median %s us, p99 %s us, one reading %s ns\n",
                summary["runs"].dump().c_str(), summary["x_seen"].dump().c_str(), summary["z_seen"].dump().c_str(),
                summary["end_us"]["median"].dump().c_str(), summary["end_us"]["p99"].dump().c_str(),
                summary["read_ns"]["median"].dump().c_str());
    for (const auto& [course, count] : summary["courses"].items())
        std::printf("  %s: %s\n", course.c_str(), count.dump().c_str());
}

// One spinning thread per hardware thread, and at least one because hardware_concurrency may
// report 0, keeps the cores busy while the trace runs; a relaxed flag suffices, since the threads
// only need to see it eventually.
TEST(TraceStress, UnderLoadEveryRunKeepsTheRules)
{
    const unsigned runs = from_environment("STRESS_RUNS", 500);
    ASSERT_GT(runs, 0U);
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(1U, std::thread::hardware_concurrency()); ++i)
        load.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    const Outcome run = launch({.program = EXITWATCH_TRACE_PATH, .args = {"-n", std::to_string(runs), "--json"}});
    // Set only after launch has returned, so the load lasts for the whole trace; the threads are
    // joined before any check.
    stop = true;
    for (auto& t : load)
        t.join();

    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
    const auto lines = json_lines(run.out);
    check_trace(lines, runs);
    if (!lines.empty())
        print_courses(lines.back()["summary"]);
}

// The command is prlimit --nofile=8 [--as=167772160] -- /usr/bin/time -f %M -o PEAK
// exitwatch-trace -n RUNS --json, with %M writing the peak resident set in KiB to the scratch
// file.
TEST(TraceStress, ManyRunsLeaveNothingBehind)
{
    const unsigned runs = from_environment("TRACE_RUNS", 100000);
    const std::string peak = scratch_path("peak");
    Launch how{.program = "/usr/bin/prlimit", .args = {"--nofile=8"}};
#ifndef EXITWATCH_SANITIZED  // a sanitizer's shadow memory needs terabytes
    how.args.emplace_back("--as=" + std::to_string(160 << 20));
#endif
    for (const std::string arg : {"--", "/usr/bin/time", "-f", "%M", "-o"})
        how.args.push_back(arg);
    how.args.push_back(peak);
    for (const std::string arg : {EXITWATCH_TRACE_PATH, "-n"})
        how.args.push_back(arg);
    how.args.push_back(std::to_string(runs));
    how.args.emplace_back("--json");
    const Outcome run = launch(how);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
    const auto lines = json_lines(run.out);
    check_trace(lines, runs);
    // atol reads an empty or missing file as 0, which the check that the peak is above 0 then
    // catches.
    const long peak_kib = std::atol(slurp(peak).c_str());
    std::remove(peak.c_str());
    std::printf("%u runs in %.1f s, peak resident set %ld KiB\n", runs, run.seconds, peak_kib);
#ifndef EXITWATCH_SANITIZED
    EXPECT_GT(peak_kib, 0);
    // 2048 KiB is the 2 MiB ceiling; sanitized builds skip both checks because their shadow memory
    // inflates the resident set.
    EXPECT_LE(peak_kib, 2048);
#endif
    // back() on an empty vector is undefined, hence the check.
    if (!lines.empty())
        print_courses(lines.back()["summary"]);
}

}  // namespace
