// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// A cross build of both programs on the real kernel, under qemu-user with
// its architecture's libc, checked by the same rules as a native run. The
// build and the emulator come from the environment:
//   CROSS_BUILD=build/arm64  CROSS_EMULATOR="qemu-aarch64-static -L /usr/aarch64-linux-gnu"
// An empty CROSS_EMULATOR runs the programs as they are (an installed package).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "harness.h"
#include "trace_check.h"
#include "transcript.h"

namespace {

// The emulator's command line, then `binary` and `args`.
Launch under_emulator(const char* binary, std::vector<std::string> args)
{
    const char* build = std::getenv("CROSS_BUILD");
    const char* emulator = std::getenv("CROSS_EMULATOR");
    if (build == nullptr || emulator == nullptr)
        return {};
    std::istringstream words(emulator);
    Launch how;
    for (std::string word; words >> word;)
        how.args.push_back(word);
    how.args.push_back(std::string(build) + "/" + binary);
    how.program = how.args.front();
    how.args.erase(how.args.begin());
    how.args.insert(how.args.end(), args.begin(), args.end());
    return how;
}

TEST(CrossRun, ExitwatchKeepsTheRules)
{
    const Launch how = under_emulator("exitwatch", {});
    ASSERT_FALSE(how.program.empty()) << "CROSS_BUILD and CROSS_EMULATOR name the build";
    for (int i = 0; i < 10; ++i) {
        const Outcome run = launch(how);
        SCOPED_TRACE(run.out);
        check_transcript(run, 3);
    }
}

TEST(CrossRun, TraceJsonKeepsTheRules)
{
    const Launch how = under_emulator("exitwatch-trace", {"-n", "50", "--json"});
    ASSERT_FALSE(how.program.empty()) << "CROSS_BUILD and CROSS_EMULATOR name the build";
    const Outcome run = launch(how);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
    const auto lines = json_lines(run.out);
    check_trace(lines, 50);
    if (!lines.empty())
        std::printf("%s\n", lines.back().dump().c_str());
}

}  // namespace
