// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include "account.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "account_events.h"

namespace {

// Times below are kept in ns and printed in us. The same value is the slack allowed after a task's
// last switch for a live letter's read to have started.
constexpr std::int64_t ns_per_us = 1000;

// The text after `"key": ` up to the next comma or closing brace.
std::string_view json_value(std::string_view object, std::string_view key)
{
    std::string quoted(1, '"');
    quoted.append(key);
    quoted.append("\": ");
    // The key is matched with its opening quote and the `": ` after it, so "state" does not match
    // inside `"states": [`, nor "last_us" inside "first_us". The first match in the text wins.
    const size_t at = object.find(quoted);
    if (at == std::string_view::npos)
        return {};
    const std::string_view rest = object.substr(at + quoted.size());
    // With no ',' or '}' after the key, the rest of the text is returned. A missing key gives an
    // empty view.
    return rest.substr(0, rest.find_first_of(",}"));
}

// A JSON string's value, as the trace prints the ones read here (no escapes).
std::string_view json_string(std::string_view object, std::string_view key)
{
    std::string_view value = json_value(object, key);
    // An empty JSON string ("") also yields an empty view, the same as a missing or unquoted
    // value, so callers treat all three alike.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return {};
    return value.substr(1, value.size() - 2);
}

// A time in us to the nanosecond ("12.345"), as ns from `release`.
bool time_of(std::string_view object, std::string_view key, std::int64_t release, std::int64_t& ns)
{
    if (!fixed_point(json_value(object, key), 3, ns))
        return false;
    // The value is read with three decimals and shifted by the release. For example, "12.345" with
    // release 1000000 gives 1012345. This puts span and answer times on the same scale as the
    // event times they are compared with.
    ns += release;
    return true;
}

// "run N: " and what disagreed.
std::string said(int run, std::string_view what)
{
    std::string text("run ");
    text.append(std::to_string(run));
    text.append(": ");
    text.append(what);
    return text;
}

// `what` `us` microseconds on the wrong side of `event`.
std::string misread(int run, std::string_view what, std::int64_t ns, const char* side)
{
    char text[200];
    // The ns are shown in us with one decimal: 2500 gives "2.5 us". Text longer than the 200-byte
    // buffer is cut.
    std::snprintf(text, sizeof text, "%.*s %.1f us %s", static_cast<int>(what.size()), what.data(),
                  static_cast<double>(ns) / ns_per_us, side);
    return said(run, text);
}

// The objects of the JSON array after `"key": [` in `line`, one at a time.
bool next_object(std::string_view& list, std::string_view& object)
{
    const size_t open = list.find('{');
    // Searching from npos finds nothing, so a missing '{' fails here too. The first '}' closes the
    // object, so only flat objects, like the spans and answers, are split correctly.
    const size_t close = list.find('}', open);
    if (open == std::string_view::npos || close == std::string_view::npos)
        return false;
    object = list.substr(open, close - open + 1);
    // Drops the object and everything before it, so the next call starts after it.
    list.remove_prefix(close + 1);
    return true;
}

std::optional<std::string_view> json_array(std::string_view line, std::string_view key)
{
    std::string opening(1, '"');
    opening.append(key);
    opening.append("\": [");
    const size_t open = line.find(opening);
    // The array is taken to end at the first ']' after its key.
    const size_t close = line.find(']', open);
    if (open == std::string_view::npos || close == std::string_view::npos)
        return std::nullopt;
    // Only the text between the brackets is returned, to be walked with next_object.
    return line.substr(open + opening.size(), close - open - opening.size());
}

struct task_end {
    // -1 means no exit after the release was found. A null last_switch means no switch followed
    // that exit.
    std::int64_t exit_ns = -1;
    const task_event* last_switch = nullptr;
};

// The task's first exit after `release`, and its last switch after that
// exit and before any later exit of a task given the same id.
task_end end_of(const std::vector<task_event>& events, std::int64_t release)
{
    task_end end;
    for (const task_event& e : events) {
        // A second exit means the id now belongs to another task, whose events must not be
        // counted.
        if (e.exit && end.exit_ns >= 0)
            break;
        // Exits before the release are passed over. Switches count only once an exit is found,
        // each replacing the last. For example, with release 10: switch@5, exit@8, switch@12,
        // exit@20, switch@21, switch@23, exit@40 gives exit 20, last switch 23, and the loop stops
        // at 40.
        if (e.exit && e.ns >= release)
            end.exit_ns = e.ns;
        else if (!e.exit && end.exit_ns >= 0)
            end.last_switch = &e;
    }
    return end;
}

// The witnesses that ask about the watched task's process rather than the
// task: /proc/PID/stat, kill(pid, 0), waitid and SIGCHLD, its cgroup.
bool of_process(std::string_view witness)
{
    // Any other witness is held to the watched task's own exit.
    return witness == "proc-pid" || witness == "kill-pid" || witness == "wait" || witness == "cgroup";
}

std::string verdict_of(std::string_view line, const kernel_events& events, const std::string& unusable)
{
    const int run = whole_number(json_value(line, "run"));
    const int tid = whole_number(json_value(line, "tid"));
    std::int64_t release = 0;
    const std::optional<std::string_view> states = json_array(line, "states");
    if (run < 0 || tid < 0 || !fixed_point(json_value(line, "release_monotonic_ns"), 0, release) || !states)
        return said(run, "unreadable");
    // A readable line whose events cannot be used gets the reason in place of a verdict, still
    // under its run number.
    if (!unusable.empty())
        return said(run, unusable);
    const std::string task = std::to_string(tid);
    const auto found = events.tasks.find(tid);
    const task_end end = found == events.tasks.end() ? task_end{} : end_of(found->second, release);
    if (end.exit_ns < 0)
        return said(run, "no sched_process_exit of task " + task);
    if (end.last_switch == nullptr)
        return said(run, "no sched_switch of task " + task + " after its exit");
    const std::string& state = end.last_switch->state;
    // The final switch must show the task leaving dead (X) or as a zombie (Z). Any other
    // prev_state means it was switched out alive, so that switch does not mark its end.
    if (state != "X" && state != "Z")
        return said(run, "task " + task + " last left its processor in " + state);
    const std::int64_t switch_ns = end.last_switch->ns;

    std::string_view spans = *states;
    std::string_view span;
    while (next_object(spans, span)) {
        const std::string_view letter = json_string(span, "state");
        std::int64_t reads = 0;
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::int64_t last_started = 0;
        // A span with one read may have started before it returned, so last_started can precede
        // first. With two or more reads, the last one started after the first returned.
        if (letter.empty() || !fixed_point(json_value(span, "reads"), 0, reads) || reads < 1 ||
            !time_of(span, "first_us", release, first) || !time_of(span, "last_us", release, last) ||
            !time_of(span, "last_started_us", release, last_started) || last < first || last_started > last ||
            (reads >= 2 && last_started < first))
            return said(run, "unreadable");
        const std::string what = std::string(letter) + " read";
        // A dead letter must not be seen before the exit. A live letter's last read may start at
        // most 1 us after the final switch. For example, a switch at 50000 ns and last_started at
        // 51200 ns is 1200 ns late, reported as "1.2 us after".
        if (letter == "X" || letter == "Z") {
            if (first < end.exit_ns)
                return misread(run, what, end.exit_ns - first, "before the task's sched_process_exit");
        } else if (last_started > switch_ns + ns_per_us) {
            return misread(run, what, last_started - switch_ns, "after the task's last switch");
        }
    }

    const std::string_view how = json_string(line, "end");
    std::int64_t end_ns = 0;
    if (!time_of(line, "end_us", release, end_ns))
        return said(run, "unreadable");
    // The end's time is parsed first, so an unreadable end_us is reported as unreadable even when
    // the run did not vanish.
    if (how != "vanished")
        return said(run, "the stat file did not vanish: the run ended in " + std::string(how));
    // The stat file may only vanish at or after the exit.
    if (end_ns < end.exit_ns)
        return misread(run, "the stat file's end", end.exit_ns - end_ns, "before the task's sched_process_exit");

    // The array is optional. Runs without one are judged on their states and end alone.
    if (const std::optional<std::string_view> answers = json_array(line, "witnesses")) {
        // The witnesses of the process answer for its main thread, which
        // may end before the watched task: they are held to its exit.
        const int pid = whole_number(json_value(line, "pid"));
        const auto leader = events.tasks.find(pid);
        // If "pid" is unreadable or has no events, process_end keeps -1. Then only process
        // witnesses fail, each naming that pid.
        const task_end process_end = leader == events.tasks.end() ? task_end{} : end_of(leader->second, release);
        std::string_view list = *answers;
        std::string_view answer;
        while (next_object(list, answer)) {
            std::int64_t at = 0;
            const std::string_view who = json_string(answer, "witness");
            const std::string what = std::string(who) + " " + std::string(json_string(answer, "event"));
            // `what` joins the two names with a space, so a length under three means the names
            // hold fewer than two characters between them.
            if (what.size() < 3 || !time_of(answer, "at_us", release, at))
                return said(run, "unreadable");
            if (!of_process(who)) {
                if (at < end.exit_ns)
                    return misread(run, what, end.exit_ns - at, "before the task's sched_process_exit");
            } else if (process_end.exit_ns < 0) {
                return said(run, "no sched_process_exit of process " + std::to_string(pid) + " for " + what);
            } else if (at < process_end.exit_ns) {
                return misread(run, what, process_end.exit_ns - at, "before its main thread's sched_process_exit");
            }
        }
    }
    // Every span, the end and every answer passed.
    return "agreed";
}

// The runs of `text`, each with its verdict.
template <typename Each>
void each_run(std::string_view runs, const kernel_events& events, Each each)
{
    // Computed once for all runs, and handed to each verdict.
    const std::string unusable = events_unusable(events);
    std::string_view line;
    // Only lines starting as a run line are judged. Other lines, such as a summary, are skipped.
    while (next_line(runs, line))
        if (line.starts_with("{\"run\": "))
            each(line, verdict_of(line, events, unusable));
}

}  // namespace

std::vector<std::string> account_verdicts(std::string_view events, std::string_view runs)
{
    const kernel_events read = read_events(events);
    std::vector<std::string> verdicts;
    // One verdict for each run line, in the order of the lines.
    each_run(runs, read,
             [&verdicts](std::string_view, std::string verdict) { verdicts.push_back(std::move(verdict)); });
    return verdicts;
}

std::vector<std::string> account_ends(std::string_view events, std::string_view runs)
{
    const kernel_events read = read_events(events);
    // Unlike verdict_of, this checks no span and no prev_state. It only needs an exit after the
    // release and a switch after it.
    const bool usable = events_unusable(read).empty();
    std::vector<std::string> ends;
    std::string_view line;
    while (next_line(runs, line)) {
        if (!line.starts_with("{\"run\": "))
            continue;
        const int tid = whole_number(json_value(line, "tid"));
        std::int64_t release = 0;
        const auto found = read.tasks.find(tid);
        if (!usable || tid < 0 || !fixed_point(json_value(line, "release_monotonic_ns"), 0, release) ||
            found == read.tasks.end()) {
            ends.emplace_back("-");
            continue;
        }
        const task_end end = end_of(found->second, release);
        if (end.exit_ns < 0 || end.last_switch == nullptr) {
            ends.emplace_back("-");
            continue;
        }
        char text[64];
        // For example, an exit 12345 ns and a switch 13000 ns after the release print "12.345
        // 13.000".
        std::snprintf(text, sizeof text, "%.3f %.3f", static_cast<double>(end.exit_ns - release) / ns_per_us,
                      static_cast<double>(end.last_switch->ns - release) / ns_per_us);
        ends.emplace_back(text);
    }
    return ends;
}

std::vector<std::string> account_detail(std::string_view events, std::string_view runs)
{
    const kernel_events read = read_events(events);
    std::uint64_t watched = 0;
    std::uint64_t exits = 0;
    std::uint64_t switches = 0;
    std::string_view first_line;
    each_run(runs, read, [&](std::string_view line, const std::string& verdict) {
        // Only the first run that did not agree is kept for the listing below.
        if (first_line.empty() && verdict != "agreed")
            first_line = line;
        const auto found = read.tasks.find(whole_number(json_value(line, "tid")));
        ++watched;
        // A tid watched in several runs has its events counted once for each of them.
        if (found != read.tasks.end())
            for (const task_event& e : found->second)
                ++(e.exit ? exits : switches);
    });
    char text[400];
    std::vector<std::string> detail;
    std::snprintf(text, sizeof text,
                  "events: %llu sched_process_exit and %llu sched_switch of the %llu watched tasks, "
                  "%llu and %llu of all tasks",
                  static_cast<unsigned long long>(exits), static_cast<unsigned long long>(switches),
                  static_cast<unsigned long long>(watched), static_cast<unsigned long long>(read.exits),
                  static_cast<unsigned long long>(read.switches));
    detail.emplace_back(text);
    std::snprintf(text, sizeof text,
                  "lost: overrun %llu, commit overrun %llu, dropped %llu in %u per-CPU stats; %u lines of lost events",
                  static_cast<unsigned long long>(read.overrun), static_cast<unsigned long long>(read.commit_overrun),
                  static_cast<unsigned long long>(read.dropped), read.cpus, read.lost_lines);
    detail.emplace_back(text);
    if (first_line.empty())
        return detail;
    // The first run that disagreed: its task's last events, from its release.
    const int tid = whole_number(json_value(first_line, "tid"));
    std::int64_t release = 0;
    fixed_point(json_value(first_line, "release_monotonic_ns"), 0, release);
    std::string last = "run " + std::string(json_value(first_line, "run")) + ", task " + std::to_string(tid) +
                       ", its last events from its release:";
    const auto found = read.tasks.find(tid);
    constexpr size_t shown = 8;
    if (found == read.tasks.end() || found->second.empty()) {
        last += " none";
    } else {
        const std::vector<task_event>& list = found->second;
        // Only the last eight events are shown: of 20 events, those at indexes 12 to 19.
        for (size_t i = list.size() > shown ? list.size() - shown : 0; i < list.size(); ++i) {
            const task_event& e = list[i];
            // The offset is signed, so events before the release show as negative.
            std::snprintf(
                text, sizeof text, " %+.1f us %s on CPU %d%s%s;", static_cast<double>(e.ns - release) / ns_per_us,
                e.exit ? "sched_process_exit" : "sched_switch", e.cpu, e.exit ? "" : " prev_state=", e.state.c_str());
            last += text;
        }
        // Drops the ';' after the last event.
        last.pop_back();
    }
    detail.push_back(last);
    return detail;
}

bool read_whole(const char* path, std::string& text, std::string& why)
{
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        why = std::string("open ") + path + ": " + std::strerror(errno);
        return false;
    }
    char chunk[65536];
    ssize_t n = 0;
    // The text is appended to, not cleared, in chunks of up to 64 KiB until end of file or an
    // error.
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    // errno is kept before close, which may change it.
    const int error = errno;
    close(fd);
    // On a read error, `text` still holds whatever was read before it.
    if (n < 0) {
        why = std::string("read ") + path + ": " + std::strerror(error);
        return false;
    }
    return true;
}
