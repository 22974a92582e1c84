// Runs on the real kernel, no faults: what every transcript must satisfy,
// whichever verdict the kernel's timing gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "harness.h"

namespace {

// The transcript obeys every rule of the report lines; returns its letters and
// verdict ("R vanished", "R X") for the failure message.
std::string check_transcript(const Outcome& run, int fd)
{
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.signal, 0);
    const std::string p = std::to_string(run.pid);
    const std::string t = observed_tid_of(run.out);
    EXPECT_NE(t, "");
    EXPECT_NE(t, p) << "the observed thread is not the first thread";
    const std::string head = p + "." + t + " thread creation: TTID=" + t + "\n" +
                             p + "." + p + " opened /proc/" + p + "/task/" + t + "/stat fd " + std::to_string(fd) + "\n";
    EXPECT_EQ(run.out.substr(0, head.size()), head);

    // proc(5)'s state letters; a letter from outside them was taken from the wrong byte.
    const std::regex sample("^" + p + "\\." + p + " pread returns ([0-9]+), state=([RSDZTtWXxKPI])\n");
    std::string rest = run.out.substr(std::min(head.size(), run.out.size()));
    std::string sequence;
    std::smatch m;
    while (std::regex_search(rest, m, sample)) {
        const int bytes = std::stoi(m[1]);
        EXPECT_GT(bytes, 0);
        EXPECT_LE(bytes, 1024);
        const std::string letter = m[2];
        sequence += letter + " ";
        rest = m.suffix();
        if (letter == "X")
            break;
    }
    if (sequence.ends_with("X ")) {
        EXPECT_EQ(rest, p + "." + p + " thread termination: tid=" + t + " state=X");
        EXPECT_EQ(run.exit_status, 0);
        return sequence + "X";
    }
    EXPECT_EQ(rest, p + "." + p + " pread returns 3 (No such process)\n") << sequence;
    EXPECT_EQ(run.exit_status, 1);
    return sequence + "vanished";
}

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
