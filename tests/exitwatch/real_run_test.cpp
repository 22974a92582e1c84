// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// Runs on the real kernel, no faults: what every transcript must satisfy,
// whichever verdict the kernel's timing gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "harness.h"
#include "transcript.h"

namespace {

TEST(RealRun, EveryTranscriptKeepsTheRules)
{
    for (int i = 0; i < 20; ++i) {
        const Outcome run = launch({});
        SCOPED_TRACE(run.out);
        check_transcript(run, 3);
    }
}

TEST(RealRun, ClosedStandardInputGivesDescriptorZero)
{
    const Outcome run = launch({.close_stdin = true});
    SCOPED_TRACE(run.out);
    check_transcript(run, 0);
}

// A command name holding ") Q b" must not lend its letter to the state.
TEST(RealRun, ParenthesisInCommandName)
{
    const std::filesystem::path dir = scratch_path("comm");
    std::filesystem::create_directories(dir);
    const auto renamed = dir / "a) Q b";
    std::filesystem::copy_file(EXITWATCH_PATH, renamed, std::filesystem::copy_options::overwrite_existing);
    const Outcome run = launch({.program = renamed});
    SCOPED_TRACE(run.out);
    check_transcript(run, 3);
    EXPECT_EQ(run.out.find("state=Q"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// In a new PID namespace that still sees the old /proc, the path made of our
// ids names nothing of ours, and may name another process's thread. Here it
// is made to: exitwatch is given the process id of a helper whose thread has
// the next id. The run must end with the open failing, not with a verdict on
// the helper's thread.
TEST(RealRun, PidNamespaceWithoutItsOwnProc)
{
    pid_t helper = 0;
    std::string skip;
    const Outcome run = launch_beside_helper(EXITWATCH_PATH, {}, helper, skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    EXPECT_EQ(run.err, "open: No such file or directory\n");
    EXPECT_EQ(run.exit_status, 1);
    // Only the creation report; its thread is the helper's neighbour but for
    // a sanitizer's own thread, which would come first.
    EXPECT_EQ(run.out, expand("{P}.{T} thread creation: TTID={T}\n", helper, observed_tid_of(run.out)));
#ifndef EXITWATCH_SANITIZED
    EXPECT_EQ(observed_tid_of(run.out), std::to_string(helper + 1));
#endif
}

}  // namespace
