// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include "transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

// Checks the fixed two-line head, then consumes pread lines from rest. An X needs a termination
// line and status 0; otherwise the final line must be the "No such process" read with status 1.
std::string check_transcript(const Outcome& run, int fd)
{
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.signal, 0) << "no verdict within the watchdog";
    const std::string p = std::to_string(run.pid);
    const std::string t = observed_tid_of(run.out);
    EXPECT_NE(t, "");
    EXPECT_NE(t, p) << "the observed thread is not the first thread";
    const std::string head = p + "." + t + " thread creation: TTID=" + t + "\n" + p + "." + p + " opened /proc/" + p +
                             "/task/" + t + "/stat fd " + std::to_string(fd) + "\n";
    EXPECT_EQ(run.out.substr(0, head.size()), head);

    // proc(5)'s state letters; any other was taken from the wrong byte.
    const std::regex sample("^" + p + "\\." + p + " pread returns ([0-9]+), state=([RSDZTtWXxKPI])\n");
    // min keeps substr in range when out is shorter than head, which the check above has already
    // failed.
    std::string rest = run.out.substr(std::min(head.size(), run.out.size()));
    std::string course;
    std::smatch m;
    while (std::regex_search(rest, m, sample)) {
        const int bytes = std::stoi(m[1]);
        EXPECT_GT(bytes, 0);
        EXPECT_LE(bytes, 1024);
        const std::string letter = m[2];
        // rest moves past each matched line, so the first line that does not match stops the loop
        // and is checked as the final one.
        rest = m.suffix();
        if (letter == "X") {
            EXPECT_EQ(rest, p + "." + p + " thread termination: tid=" + t + " state=X");
            EXPECT_EQ(run.exit_status, 0);
            return course + "X";
        }
        // For example, readings R and then S before vanishing give "R then S then vanished".
        course += letter + " then ";
    }
    EXPECT_EQ(rest, p + "." + p + " pread returns 3 (No such process)\n") << course;
    EXPECT_EQ(run.exit_status, 1);
    return course.empty() ? "vanished at the first read" : course + "vanished";
}
