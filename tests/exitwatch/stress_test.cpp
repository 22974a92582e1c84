// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// STRESS_RUNS real runs while every core is kept busy: each transcript keeps
// the rules and reaches a verdict within the watchdog. Prints how often each
// course of state letters and verdict occurred.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "harness.h"
#include "transcript.h"

TEST(Stress, EveryRunUnderLoadKeepsTheRules)
{
    const char* runs_text = std::getenv("STRESS_RUNS");
    const int runs = runs_text != nullptr ? std::atoi(runs_text) : 500;
    ASSERT_GT(runs, 0);

    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(1U, std::thread::hardware_concurrency()); ++i)
        load.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });

    std::map<std::string, int> courses;
    double slowest = 0;
    for (int i = 0; i < runs && !HasFailure(); ++i) {
        const Outcome run = launch({});
        SCOPED_TRACE(run.out);
        ++courses[check_transcript(run, 3)];
        slowest = std::max(slowest, run.seconds);
        EXPECT_LT(run.seconds, 5.0);
    }
    stop = true;
    for (auto& t : load)
        t.join();

    std::printf("%d runs under load on %zu busy threads, slowest %.3f s\n", runs, load.size(), slowest);
    for (const auto& [course, count] : courses)
        std::printf("  %s: %.1f%% (%d)\n", course.c_str(), 100.0 * count / runs, count);
}
