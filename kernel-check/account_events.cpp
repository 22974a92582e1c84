// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include "account_events.h"

#include <algorithm>

namespace {

// The value of `key=` among a tracepoint line's fields, or "".
std::string_view field(std::string_view fields, std::string_view key)
{
    // Words are split at single spaces; a word matches only when `key` is followed right away by
    // '=', so a key never matches a longer field name that begins with it, and "pid=" gives "".
    for (size_t at = 0; at < fields.size();) {
        size_t end = fields.find(' ', at);
        if (end == std::string_view::npos)
            end = fields.size();
        const std::string_view word = fields.substr(at, end - at);
        if (word.size() > key.size() && word.substr(0, key.size()) == key && word[key.size()] == '=')
            return word.substr(key.size() + 1);
        // After the last word `end` is the size, so `at` passes it and the loop ends.
        at = end + 1;
    }
    return {};
}

// The count after `label` on a line of a per-CPU stats file ("overrun: 12").
bool stat_line(std::string_view line, std::string_view label, std::uint64_t& sum)
{
    if (!line.starts_with(label))
        return false;
    std::int64_t value = 0;
    // A count that isn't a whole number, even "12 " with a trailing space, adds 1, so the events
    // are judged lost rather than taken as complete.
    if (fixed_point(line.substr(label.size()), 0, value) && value >= 0)
        sum += static_cast<std::uint64_t>(value);
    else
        sum += 1;  // a count that cannot be read is not a count of none
    // True even for an unreadable count, so the line never reaches take_event.
    return true;
}

// One line of a tracefs trace: "TASK-PID [CPU] FLAGS SECONDS.MICROS: EVENT: FIELDS".
void take_event(std::string_view line, kernel_events& events)
{
    // The time is the first word that is digits, a point, digits and a colon.
    int cpu = -1;
    for (size_t at = 0; at < line.size();) {
        size_t end = line.find(' ', at);
        if (end == std::string_view::npos)
            end = line.size();
        const std::string_view word = line.substr(at, end - at);
        // Only the first bracketed word sets the CPU ("[003]" gives 3); later brackets in the
        // fields cannot change it.
        if (cpu < 0 && word.size() > 2 && word.front() == '[' && word.back() == ']')
            cpu = whole_number(word.substr(1, word.size() - 2));
        std::int64_t us = 0;
        // The time word needs a point and a trailing colon: "2725.114082:" with 6 places gives
        // 2725114082 us.
        if (word.size() > 1 && word.back() == ':' && word.find('.') != std::string_view::npos &&
            fixed_point(word.substr(0, word.size() - 1), 6, us)) {
            const std::string_view rest = end < line.size() ? line.substr(end + 1) : std::string_view();
            const std::int64_t ns = us * 1000;
            if (rest.starts_with("sched_process_exit: ")) {
                ++events.exits;
                // A missing or malformed pid files the event under -1.
                events.tasks[whole_number(field(rest, "pid"))].push_back({ns, true, cpu, {}});
            } else if (rest.starts_with("sched_switch: ")) {
                ++events.switches;
                events.tasks[whole_number(field(rest, "prev_pid"))].push_back(
                    {ns, false, cpu, std::string(field(rest, "prev_state"))});
            }
            // Reading stops at the first time word, whether or not the event is one of the two
            // kinds.
            return;
        }
        at = end + 1;
    }
}

}  // namespace

bool next_line(std::string_view& text, std::string_view& line)
{
    if (text.empty())
        return false;
    const size_t end = text.find('\n');
    line = text.substr(0, end);
    // A final line without '\n' is still returned, and a trailing '\n' leaves `text` empty, so no
    // extra empty line follows.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return true;
}

bool fixed_point(std::string_view text, unsigned places, std::int64_t& value)
{
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    std::int64_t whole = 0;
    size_t at = 0;
    // At most 18 whole digits are taken, which keeps `whole` within int64. A 19th digit stops the
    // loop and then fails the end check.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && at < 18; ++at)
        whole = whole * 10 + (text[at] - '0');
    // "", "-" and ".5" fail here.
    if (at == 0)
        return false;
    std::int64_t fraction = 0;
    unsigned digits = 0;
    // Digits past `places` are read but dropped, so "1.2345678" with 6 places is truncated to
    // 1234567, not rounded.
    if (at < text.size() && text[at] == '.')
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
            if (digits < places) {
                fraction = fraction * 10 + (text[at] - '0');
                ++digits;
            }
    // Any other trailing character fails, such as the ':' of "12:".
    if (at != text.size())
        return false;
    // Short fractions are padded: "1.5" with 6 places gives fraction 500000 and value 1500000.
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

int whole_number(std::string_view text)
{
    std::int64_t value = 0;
    // Negative values and values above INT32_MAX give -1, the same as text that is not a number.
    return fixed_point(text, 0, value) && value >= 0 && value <= INT32_MAX ? static_cast<int>(value) : -1;
}

kernel_events read_events(std::string_view text)
{
    kernel_events events;
    std::string_view line;
    while (next_line(text, line)) {
        if (line.empty() || line.front() == '#')
            continue;
        // Lost-event markers are only counted, never read as events.
        if (line.find("[LOST ") != std::string_view::npos) {
            ++events.lost_lines;
            continue;
        }
        // Each "overrun: " line counts as one CPU's stats. "commit overrun: " does not start with
        // it, so it is checked separately.
        if (stat_line(line, "overrun: ", events.overrun)) {
            ++events.cpus;
            continue;
        }
        if (stat_line(line, "commit overrun: ", events.commit_overrun) ||
            stat_line(line, "dropped events: ", events.dropped))
            continue;
        take_event(line, events);
    }
    // The sort is stable, so events with the same printed microsecond keep their order in the
    // file.
    for (auto& [tid, list] : events.tasks)
        std::stable_sort(list.begin(), list.end(),
                         [](const task_event& a, const task_event& b) { return a.ns < b.ns; });
    return events;
}

std::string events_unusable(const kernel_events& events)
{
    // Without any stats, nothing shows what was lost, so the events are refused rather than
    // assumed complete.
    if (events.cpus == 0)
        return "no count of lost events: the events hold no per-CPU stats";
    if (events.overrun + events.commit_overrun + events.dropped + events.lost_lines == 0)
        return "";
    return "events lost: overrun " + std::to_string(events.overrun) + ", commit overrun " +
           std::to_string(events.commit_overrun) + ", dropped " + std::to_string(events.dropped) +
           (events.lost_lines > 0 ? ", " + std::to_string(events.lost_lines) + " lines of lost events" : "");
}
