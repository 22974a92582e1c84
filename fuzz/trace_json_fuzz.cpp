// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch-trace's JSON stays JSON whatever bytes the kernel shows as state
// letters: a run and the summary that counts it parse, and each letter comes
// back out as the byte it was (as U+0000..U+00FF).
#include <sys/utsname.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "trace.h"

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
        __builtin_trap();  // one object, one line
    return nlohmann::json::parse(line);  // throws, and so fails, on anything else
}

run_record run;
summary all;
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
        run.states[run.spans++] = {data[i], i, static_cast<std::int64_t>(i) * 10, static_cast<std::int64_t>(i) * 10 + 5};

    all = {};
    // Half the inputs name an ending, whose keys must then be there.
    all.ending_named = data[0] >= 128;
    all.how = endings[data[1] % std::size(endings)];
    run.task = {static_cast<int>(size), data[0]};
    run.release_monotonic_ns = static_cast<std::int64_t>(size) << 40;
    const auto one = printed([](FILE* out) { print_run(out, true, 1, run, all); });
    if (one["states"].size() != run.spans)
        __builtin_trap();
    if (one.contains("ending") != all.ending_named ||
        (all.ending_named && (one["ending"] != ending_name(all.how) || one["pid"] != run.task.pid ||
                              one["release_monotonic_ns"] != run.release_monotonic_ns)))
        __builtin_trap();
    for (unsigned i = 0; i < run.spans; ++i)
        if (one["states"][i]["state"] != as_utf8(static_cast<unsigned char>(run.states[i].letter)))
            __builtin_trap();

    tally(all, run);
    const auto total = printed([](FILE* out) { print_summary(out, true, all, host); });
    if (total["summary"]["courses"].size() != 1 || total["summary"]["runs"] != 1)
        __builtin_trap();
    return 0;
}
