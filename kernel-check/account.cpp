// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include "account.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

namespace {

struct task_events {
    std::vector<std::int64_t> exits;
    std::vector<std::pair<std::int64_t, std::string>> switches;  // time, prev_state
};

// The lines of `text`, one at a time.
bool next_line(std::string_view& text, std::string_view& line)
{
    if (text.empty())
        return false;
    const size_t end = text.find('\n');
    line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return true;
}

// A decimal number with up to `places` places after its point, as a whole
// number of its 10^-places units ("12.345", 3: 12345); false on anything
// else.
bool fixed_point(std::string_view text, unsigned places, std::int64_t& value)
{
    bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    std::int64_t whole = 0;
    size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        whole = whole * 10 + (text[at] - '0');
    if (at == 0)
        return false;
    std::int64_t fraction = 0;
    unsigned digits = 0;
    if (at < text.size() && text[at] == '.')
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
            if (digits < places) {
                fraction = fraction * 10 + (text[at] - '0');
                ++digits;
            }
    if (at != text.size())
        return false;
    for (; digits < places; ++digits)
        fraction *= 10;
    std::int64_t scale = 1;
    for (unsigned i = 0; i < places; ++i)
        scale *= 10;
    value = whole * scale + fraction;
    if (negative)
        value = -value;
    return true;
}

// The value of `key=` among a tracepoint line's fields, or "".
std::string_view field(std::string_view fields, std::string_view key)
{
    for (size_t at = 0; at < fields.size();) {
        size_t end = fields.find(' ', at);
        if (end == std::string_view::npos)
            end = fields.size();
        const std::string_view word = fields.substr(at, end - at);
        if (word.size() > key.size() && word.substr(0, key.size()) == key && word[key.size()] == '=')
            return word.substr(key.size() + 1);
        at = end + 1;
    }
    return {};
}

int whole_number(std::string_view text)
{
    std::int64_t value = 0;
    return fixed_point(text, 0, value) ? static_cast<int>(value) : -1;
}

// One line of a tracefs trace: "TASK-PID [CPU] FLAGS SECONDS.MICROS: EVENT: FIELDS".
void take_event(std::string_view line, std::map<int, task_events>& tasks)
{
    if (line.empty() || line.front() == '#')
        return;
    // The time is the first word that is digits, a point, digits and a colon.
    for (size_t at = 0; at < line.size();) {
        size_t end = line.find(' ', at);
        if (end == std::string_view::npos)
            end = line.size();
        const std::string_view word = line.substr(at, end - at);
        std::int64_t us = 0;
        if (word.size() > 1 && word.back() == ':' && word.find('.') != std::string_view::npos &&
            fixed_point(word.substr(0, word.size() - 1), 6, us)) {
            const std::string_view rest = end < line.size() ? line.substr(end + 1) : std::string_view();
            const std::int64_t ns = us * 1000;
            if (rest.starts_with("sched_process_exit: ")) {
                tasks[whole_number(field(rest, "pid"))].exits.push_back(ns);
            } else if (rest.starts_with("sched_switch: ")) {
                tasks[whole_number(field(rest, "prev_pid"))].switches.emplace_back(ns,
                                                                                    std::string(field(rest, "prev_state")));
            }
            return;
        }
        at = end + 1;
    }
}

// The text after `"key": ` up to the next comma or closing brace.
std::string_view json_value(std::string_view object, std::string_view key)
{
    std::string quoted(1, '"');
    quoted.append(key);
    quoted.append("\": ");
    const size_t at = object.find(quoted);
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = object.substr(at + quoted.size());
    return rest.substr(0, rest.find_first_of(",}"));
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

// A reading of `letter` `us` microseconds on the wrong side of `event`.
std::string misread(int run, const std::string& letter, double us, const char* side)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s read %.1f us %s", letter.c_str(), us, side);
    return said(run, text);
}

std::string verdict_of(std::string_view line, const std::map<int, task_events>& tasks)
{
    const int run = whole_number(json_value(line, "run"));
    const int tid = whole_number(json_value(line, "tid"));
    std::int64_t release = 0;
    if (run < 0 || tid < 0 || !fixed_point(json_value(line, "release_monotonic_ns"), 0, release))
        return said(run, "unreadable");
    const std::string task = std::to_string(tid);
    const auto found = tasks.find(tid);
    std::int64_t exit_ns = -1;
    if (found != tasks.end())
        for (const std::int64_t ns : found->second.exits)
            if (ns >= release) {
                exit_ns = ns;
                break;
            }
    if (exit_ns < 0)
        return said(run, "no sched_process_exit of task " + task);
    std::int64_t switch_ns = -1;
    std::string state;
    for (const auto& [ns, prev_state] : found->second.switches)
        if (ns >= exit_ns) {
            switch_ns = ns;
            state = prev_state;
        }
    if (switch_ns < 0)
        return said(run, "no sched_switch of task " + task + " after its exit");
    if (state != "X" && state != "Z")
        return said(run, "task " + task + " last left its processor in " + state);

    // The spans: letter, readings, first and last reading in us from the release.
    const size_t open = line.find("\"states\": [");
    const size_t close = line.find(']', open);
    if (open == std::string_view::npos || close == std::string_view::npos)
        return said(run, "unreadable");
    std::string_view spans = line.substr(open, close - open);
    std::int64_t before = INT64_MIN;  // the end of the reading before a span
    for (size_t at; (at = spans.find("{\"state\": \"")) != std::string_view::npos;) {
        spans.remove_prefix(at + 11);
        const std::string letter(spans.substr(0, spans.find('"')));
        std::int64_t reads = 0;
        std::int64_t first = 0;
        std::int64_t last = 0;
        if (!fixed_point(json_value(spans, "reads"), 0, reads) || !fixed_point(json_value(spans, "first_us"), 3, first) ||
            !fixed_point(json_value(spans, "last_us"), 3, last))
            return said(run, "unreadable");
        first += release;  // now in ns on the monotonic clock
        last += release;
        if (letter == "X" || letter == "Z") {
            if (first < exit_ns)
                return misread(run, letter, static_cast<double>(exit_ns - first) / 1000,
                               "before the task's sched_process_exit");
        } else {
            // The span's last reading started after the one before it.
            const std::int64_t started_after = reads >= 2 ? first : before;
            if (started_after > switch_ns + 1000)
                return misread(run, letter, static_cast<double>(started_after - switch_ns) / 1000,
                               "after the task's last switch");
        }
        before = last;
    }
    return "agreed";
}

}  // namespace

std::vector<std::string> account_verdicts(std::string_view events, std::string_view runs)
{
    std::map<int, task_events> tasks;
    std::string_view line;
    while (next_line(events, line))
        take_event(line, tasks);
    std::vector<std::string> verdicts;
    while (next_line(runs, line))
        if (line.starts_with("{\"run\": "))
            verdicts.push_back(verdict_of(line, tasks));
    return verdicts;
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
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    const int error = errno;
    close(fd);
    if (n < 0) {
        why = std::string("read ") + path + ": " + std::strerror(error);
        return false;
    }
    return true;
}
