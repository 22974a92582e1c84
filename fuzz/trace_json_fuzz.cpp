// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch-trace's JSON stays JSON whatever bytes the kernel shows as state
// letters and whatever its witnesses answer: a run and the summary that
// counts it parse, each letter comes back out as the byte it was (as
// U+0000..U+00FF), and the answers come back in time order, one for each
// that came and each asked before it came, with every witness asked in the
// summary.
#include <sys/utsname.h>

#include <cerrno>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "model.h"
#include "options.h"
#include "output.h"
#include "record.h"
#include "summary.h"

namespace {

std::string as_utf8(unsigned char byte)
{
    if (byte < 0x80)
        return std::string(1, static_cast<char>(byte));
    return {static_cast<char>(0xc0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3f))};
}

nlohmann::json printed(void (*print)(FILE*))
{
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    print(out);
    std::fclose(out);
    const std::string line(text, size);
    std::free(text);
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1)
        __builtin_trap();                // one object, one line
    return nlohmann::json::parse(line);  // throws, and so fails, on anything else
}

run_record run;
summary all;
trace_options chosen;
utsname host;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    run = {};
    run.end = static_cast<run_end>(data[0] % 3);
    run.error = data[1] % 2 == 0 ? too_many_changes : data[1];
    run.end_ns = static_cast<std::int64_t>(size) * 1000 - 500;
    for (std::size_t i = 2; i < size && run.spans < max_spans; ++i)
        run.states[run.spans++] = {data[i], i, static_cast<std::int64_t>(i) * 10, static_cast<std::int64_t>(i) * 10 + 5,
                                   static_cast<std::int64_t>(i) * 10 + 3 -
                                       static_cast<std::int64_t>(data[i] % 8) * 1000};

    all = {};
    chosen = {};
    chosen.out = format::json;
    // Half the inputs name an ending, whose keys must then be there.
    chosen.ending_named = data[0] >= 128;
    chosen.how = ending_table[data[1] % ending_kinds].id;
    run.task = {static_cast<int>(size), data[0]};
    run.release_monotonic_ns = static_cast<std::int64_t>(size) << 40;
    // The last bytes, where there are enough: the witnesses asked, those
    // unavailable, and which answers came, each at a time of its own (of
    // either sign, out of order).
    unsigned answered = 0;
    if (size >= 8) {
        const auto pair = [&](std::size_t from_end) { return data[size - from_end] | data[size - from_end - 1] << 8U; };
        chosen.asked = static_cast<unsigned>(pair(1)) & ((1U << witness_kinds) - 1);
        for (const witness_row& w : witness_table)
            if ((chosen.asked & static_cast<unsigned>(pair(3)) & witness_bit(w.id)) != 0)
                all.unavailable[static_cast<unsigned>(w.id)] = {"pidfd_open", EINVAL};
        for (unsigned e = 0; e < event_kinds; ++e) {
            const witness who = event_table[e].who;
            const std::size_t from_end = 5 + e;
            if ((chosen.asked & witness_bit(who)) == 0 || is_unavailable(all.unavailable[static_cast<unsigned>(who)]) ||
                from_end > size - 2 || (data[size - from_end] & 1U) == 0)
                continue;
            const std::int64_t at = (static_cast<std::int64_t>(data[size - from_end]) - 128) * 997;
            run.answers[e] = {true, at - data[size - from_end] % 16 * 101, at, data[size - from_end] % 4};
            ++answered;
        }
    }
    const auto one = printed([](FILE* out) { print_run(out, chosen, 1, run, all); });
    if (one["states"].size() != run.spans)
        __builtin_trap();
    if (one.contains("ending") != chosen.ending_named ||
        (chosen.ending_named && (one["ending"] != ending_name(chosen.how) || one["pid"] != run.task.pid ||
                                 one["release_monotonic_ns"] != run.release_monotonic_ns)))
        __builtin_trap();
    for (unsigned i = 0; i < run.spans; ++i)
        if (one["states"][i]["state"] != as_utf8(static_cast<unsigned char>(run.states[i].letter)) ||
            std::llround(one["states"][i]["last_started_us"].get<double>() * 1000) != run.states[i].last_started_ns)
            __builtin_trap();
    if (chosen.asked != 0) {
        const auto& said = one["witnesses"];
        if (said.size() != answered)
            __builtin_trap();
        for (std::size_t i = 1; i < said.size(); ++i)
            if (said[i - 1]["at_us"].get<double>() > said[i]["at_us"].get<double>())
                __builtin_trap();
        for (const auto& answer : said)
            if (answer["asked_us"].get<double>() > answer["at_us"].get<double>())
                __builtin_trap();
        for (const witness_row& w : witness_table) {
            const bool unavailable = is_unavailable(all.unavailable[static_cast<unsigned>(w.id)]);
            if ((one.contains("unavailable") && one["unavailable"].contains(w.name)) != unavailable)
                __builtin_trap();
        }
    } else if (one.contains("witnesses")) {
        __builtin_trap();
    }

    tally(all, run);
    const auto total = printed([](FILE* out) { print_summary(out, chosen, all, host); });
    if (total["summary"]["courses"].size() != 1 || total["summary"]["runs"] != 1)
        __builtin_trap();
    if (total["summary"].contains("witnesses") != (chosen.asked != 0))
        __builtin_trap();
    for (unsigned e = 0; e < event_kinds && chosen.asked != 0; ++e) {
        const witness who = event_table[e].who;
        const auto& said = total["summary"]["witnesses"];
        if (said.contains(witness_name(who)) != ((chosen.asked & witness_bit(who)) != 0))
            __builtin_trap();
        if (said.contains(witness_name(who)) &&
            said[witness_name(who)][event_table[e].name]["runs"] != (run.answers[e].seen ? 1 : 0))
            __builtin_trap();
    }
    return 0;
}
