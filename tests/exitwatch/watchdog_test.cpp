// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// A thread that never shows X: SIGALRM ends the run after 5 s, and the lines
// printed until then still reach a pipe.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "fake_stat.h"
#include "harness.h"

TEST(Watchdog, EndsRunBySigalrmKeepingLinesSoFar)
{
    const Outcome run = launch({.env = {"FAULT_READS=R"}, .preload = true});
    EXPECT_EQ(run.signal, SIGALRM);
    EXPECT_GT(run.seconds, 4.8);
    EXPECT_LT(run.seconds, 6.0);
    EXPECT_EQ(run.err, "");

    const std::string head = expand("{P}.{T} thread creation: TTID={T}\n{P}.{P} opened /proc/{P}/task/{T}/stat fd 3\n",
                                    run.pid, observed_tid_of(run.out));
    ASSERT_EQ(run.out.substr(0, head.size()), head);
    const std::string sample =
        expand("{P}.{P} pread returns " + std::to_string(fake_stat_line('R').size()) + ", state=R\n", run.pid, "");
    std::string rest = run.out.substr(head.size());
    int samples = 0;
    for (; rest.starts_with(sample); ++samples)
        rest.erase(0, sample.size());
    EXPECT_EQ(rest, "") << "only whole sample lines follow";
    // 100 ms apart within 5 s: about 50, fewer when the machine is slow.
    EXPECT_GE(samples, 30);
    EXPECT_LE(samples, 51);
}
