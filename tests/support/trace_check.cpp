// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include "trace_check.h"

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

using nlohmann::json;

std::vector<json> json_lines(const std::string& out)
{
    std::vector<json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // Exceptions are off, so a bad line becomes a discarded value. It is still pushed, which
        // keeps indices matching lines.
        json parsed = json::parse(line, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << "not JSON: " << line;
        lines.push_back(std::move(parsed));
    }
    // Unless out is empty, its last line must end in a newline.
    EXPECT_TRUE(out.empty() || out.back() == '\n');
    return lines;
}

// Joins the state letters with single spaces and appends the end. States S and R with end vanished
// give "S R vanished", and no states give just the end.
std::string course_of(const json& run)
{
    std::string course;
    for (const auto& s : run["states"])
        course += s["state"].get<std::string>() + " ";
    return course + run["end"].get<std::string>();
}

namespace {

// Nearest rank, as the summary takes it.
double nearest_rank(std::vector<double> values, double q)
{
    // values is taken by copy, so sorting leaves the caller's vector alone. The rank is ceil(q·n),
    // at least 1: with n=30, q=0.5 gives the 15th smallest and q=0.99 gives ceil(29.7)=30, the
    // largest.
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

// The summary keeps times in buckets under 0.8 % wide, printed to 0.1 us.
void expect_near(double summary, double exact, const char* what)
{
    // For example, an exact 1000 us allows 8.051 us either side. The 0.051 covers the 0.05
    // rounding of a time printed to 0.1 us.
    EXPECT_NEAR(summary, exact, std::abs(exact) * 0.008 + 0.051) << what;
}

}  // namespace

void check_trace(const std::vector<json>& lines, unsigned runs)
{
    // ASSERT returns at once on a wrong count, because the loop and the summary below index runs +
    // 1 lines.
    ASSERT_EQ(lines.size(), runs + 1);
    std::map<std::string, int> courses;
    int x_seen = 0;
    int z_seen = 0;
    std::vector<double> ends;
    for (unsigned i = 0; i < runs; ++i) {
        const json& run = lines[i];
        SCOPED_TRACE(run.dump());
        ASSERT_EQ(run["run"], i + 1);
        const std::string end = run["end"];
        EXPECT_TRUE(end == "vanished" || end == "error" || end == "timeout");
        // An error field appears exactly when the end is "error".
        EXPECT_EQ(run.contains("error"), end == "error");
        // last starts below any time, so the first state passes the order check and is told apart
        // from later states below.
        double last = -1e18;
        bool x = false;
        bool z = false;
        for (const auto& s : run["states"]) {
            // One byte; JSON carries a byte above 0x7f as U+0080..U+00FF.
            const std::string letter = s["state"];
            EXPECT_TRUE(letter.size() == 1 || (letter.size() == 2 && (letter[0] == '\xc2' || letter[0] == '\xc3')));
            EXPECT_GE(s["reads"].get<long long>(), 1);
            const double first_us = s["first_us"];
            const double last_us = s["last_us"];
            EXPECT_LE(last, first_us) << "states in order of time";
            EXPECT_LE(first_us, last_us);
            // A span of one reading has a single time.
            if (s["reads"] == 1) {
                EXPECT_EQ(first_us, last_us);
            }
            // The last reading started after the one before it returned:
            // within the span, or the previous span's last.
            const double last_started_us = s["last_started_us"];
            EXPECT_LT(last_started_us, last_us);
            if (s["reads"] == 1 && last > -1e18) {
                EXPECT_EQ(last_started_us, last) << "a span of one reading started when the span before ended";
            } else if (s["reads"] != 1) {
                EXPECT_GE(last_started_us, first_us);
            }
            last = last_us;
            // x and z say whether any state of this run was X or Z, since the summary counts runs
            // rather than states.
            x = x || s["state"] == "X";
            z = z || s["state"] == "Z";
        }
        if (!run["states"].empty()) {
            EXPECT_LT(run["states"][0]["first_us"].get<double>(), 0) << "the first reading precedes the release";
        }
        EXPECT_LE(last, run["end_us"].get<double>());
        ends.push_back(run["end_us"]);
        ++courses[course_of(run)];
        x_seen += x ? 1 : 0;
        z_seen += z ? 1 : 0;
    }

    const json& summary = lines.back()["summary"];
    SCOPED_TRACE(summary.dump());
    EXPECT_EQ(summary["runs"], runs);
    std::map<std::string, int> summed;
    // The summary's courses are copied into a map, which makes the comparison independent of key
    // order. Both counts must agree course by course.
    for (const auto& [course, count] : summary["courses"].items())
        summed[course] = count;
    EXPECT_EQ(summed, courses);
    EXPECT_EQ(summary["x_seen"], x_seen);
    EXPECT_EQ(summary["z_seen"], z_seen);
    // Both percentiles use nearest rank over the runs' end_us, within the bucket tolerance.
    expect_near(summary["end_us"]["median"], nearest_rank(ends, 0.5), "median end");
    expect_near(summary["end_us"]["p99"], nearest_rank(ends, 0.99), "99th percentile end");
    EXPECT_TRUE(summary["read_ns"]["median"].is_null() || summary["read_ns"]["median"] > 0);
}

std::string without_times(const std::string& text)
{
    // Order matters: decimals become T first, then a whole number after median or _ns in JSON or
    // text, then an estimate. For example, "median": 310 becomes "median": T.
    static const std::regex time(R"(-?[0-9]+\.[0-9]+)");
    static const std::regex read_ns(R"re(((median|_ns)"?:? )[0-9]+)re");
    // An estimated length in text: "~310 ns (136-310)".
    static const std::regex estimate(R"(~[0-9]+ ns \([0-9]+-[0-9]+\))");
    return std::regex_replace(std::regex_replace(std::regex_replace(text, time, "T"), read_ns, "$1T"), estimate,
                              "~T ns (T-T)");
}

void adopt_orphans()
{
    // The flag stays on for this process, so later tests' orphaned descendants come here as well.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL), 0) << strerror(errno);
}

namespace {

// Calls `each` with the id and state letter of every child of `parent`, by
// the parent each process's /proc/PID/stat names.
template <typename Each>
void each_child(pid_t parent, Each each)
{
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        ADD_FAILURE() << "opendir /proc: " << strerror(errno);
        return;
    }
    while (const dirent* entry = readdir(proc)) {
        // atoi gives 0 for non-numeric names such as self, and those are skipped.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        // A process gone before it is read gives empty text, which has no ')' and is skipped.
        std::ifstream file(std::string("/proc/") + entry->d_name + "/stat");
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // "PID (COMM) STATE PPID ...": the name may hold anything, so from its last ')'.
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;  // gone meanwhile
        std::istringstream rest(text.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        // Only the state and the parent id are read, and both must parse for the entry to count.
        if (rest >> state >> ppid && ppid == parent)
            each(pid, state);
    }
    closedir(proc);
}

}  // namespace

children children_of(pid_t parent)
{
    children found;
    each_child(parent, [&found](pid_t, char state) { ++(state == 'Z' ? found.zombies : found.alive); });
    return found;
}

// Each child of this process is killed and waited for as it is found, counted by the state it had
// when read. After adopt_orphans this includes orphaned descendants.
children reap_children()
{
    children found;
    each_child(getpid(), [&found](pid_t pid, char state) {
        ++(state == 'Z' ? found.zombies : found.alive);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    });
    return found;
}
