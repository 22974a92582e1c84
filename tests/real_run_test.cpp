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

}  // namespace
