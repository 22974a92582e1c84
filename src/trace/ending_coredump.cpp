// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// coredump: in a child of two threads, the second calls abort with core
// dumps allowed (RLIMIT_CORE), the child working in a scratch folder of the
// trace's, where the core is written and, once the child is reaped,
// removed. The dumping thread lives on while it writes; the main thread,
// which is watched, waits for it. Where core_pattern pipes cores to a
// handler or writes them to an absolute path, the system's crash handling
// is not ours to feed: the ending is unavailable, and says what it is.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "child.h"
#include "fail.h"
#include "sys.h"

namespace {

// "/tmp/exitwatch-trace-core.PID.XXXXXX": PID is the trace's, so that a
// later trace knows which were left by one that is gone.
constexpr char scratch_prefix[] = "exitwatch-trace-core.";
constexpr std::size_t path_size = 256;
constexpr int decimal = 10;
char scratch[path_size];
char reason[path_size];

// Every entry of `dir` removed, then `dir` itself; false where one could
// not be.
bool remove_all(const char* dir)
{
    DIR* folder = opendir(dir);
    if (folder == nullptr)
        return errno == ENOENT;
    bool all = true;
    // Our own stream: no other thread of ours reads it.
    while (const dirent* entry = readdir(folder)) {  // NOLINT(concurrency-mt-unsafe)
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        char path[path_size * 2];
        (void)snprintf(path, sizeof path, "%s/%s", dir, entry->d_name);
        all = unlink(path) == 0 && all;
    }
    (void)closedir(folder);
    return rmdir(dir) == 0 && all;
}

// Scratch folders left by traces that were killed.
void clean_left()
{
    DIR* tmp = opendir("/tmp");
    if (tmp == nullptr)
        return;
    while (const dirent* entry = readdir(tmp)) {  // NOLINT(concurrency-mt-unsafe): our own stream
        const std::string_view name(entry->d_name);
        if (!name.starts_with(scratch_prefix))
            continue;
        const auto pid = static_cast<pid_t>(std::strtol(entry->d_name + sizeof scratch_prefix - 1, nullptr, decimal));
        char path[path_size];
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH &&
            snprintf(path, sizeof path, "/tmp/%s", entry->d_name) < static_cast<int>(sizeof path))
            (void)remove_all(path);
    }
    (void)closedir(tmp);
}

unavailable_reason start()
{
    FILE* pattern_file = fopen("/proc/sys/kernel/core_pattern", "re");
    if (pattern_file == nullptr)
        fail("fopen", errno);
    char pattern[path_size] = "";
    if (fgets(pattern, sizeof pattern, pattern_file) == nullptr)
        pattern[0] = '\0';
    (void)fclose(pattern_file);
    pattern[std::strcspn(pattern, "\n")] = '\0';
    if (pattern[0] == '|' || pattern[0] == '/') {
        (void)snprintf(reason, sizeof reason, "core_pattern is %s: %s",
                       pattern[0] == '|' ? "a pipe to a handler" : "an absolute path", pattern);
        return {reason, 0};
    }
    rlimit core{};
    if (getrlimit(RLIMIT_CORE, &core) != 0)
        fail("getrlimit", errno);
    if (core.rlim_max == 0)
        return {"RLIMIT_CORE's hard limit is 0", 0};
    clean_left();
    if (snprintf(scratch, sizeof scratch, "/tmp/%s%d.XXXXXX", scratch_prefix, static_cast<int>(getpid())) >=
        static_cast<int>(sizeof scratch))
        fail("snprintf", ENAMETOOLONG);
    if (mkdtemp(scratch) == nullptr)
        fail("mkdtemp", errno);
    static bool cleanup_registered;
    if (!cleanup_registered && atexit([] { (void)remove_all(scratch); }) != 0)
        fail("atexit", ENOMEM);
    cleanup_registered = true;
    return {};
}

void end()
{
    if (!remove_all(scratch))
        fail("rmdir", errno);
}

// The core, and anything else the dump left.
void reaped()
{
    DIR* folder = opendir(scratch);
    if (folder == nullptr)
        fail("opendir", errno);
    while (const dirent* entry = readdir(folder)) {  // NOLINT(concurrency-mt-unsafe): our own stream
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        char path[path_size * 2];
        (void)snprintf(path, sizeof path, "%s/%s", scratch, entry->d_name);
        if (unlink(path) != 0)
            fail("unlink", errno);
    }
    (void)closedir(folder);
}

void* aborting_second([[maybe_unused]] void* arg)
{
    wait_for_release();
    abort();
}

}  // namespace

void coredump_child()
{
    rlimit core{};
    if (getrlimit(RLIMIT_CORE, &core) != 0)
        child_failed(setrlimit_call, errno);
    core.rlim_cur = core.rlim_max;
    if (setrlimit(RLIMIT_CORE, &core) != 0)
        child_failed(setrlimit_call, errno);
    if (chdir(scratch) != 0)
        child_failed(chdir_call, errno);
    start_second(aborting_second);
    publish_and_meet(0);
    for (;;)
        pause();  // until the dump ends the process
}

const ending_steps coredump_steps = {
    .start = start, .end = end, .before_fork = nullptr, .after_fork = nullptr, .met = nullptr, .reaped = reaped};
