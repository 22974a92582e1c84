// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include "instance.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "account.h"

std::string write_file(const std::string& path, const char* text)
{
    // O_TRUNC without O_CREAT: the file must already exist. An empty `text` writes nothing, so for
    // it the open is the whole effect.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0)
        return "open " + path + ": " + std::strerror(errno);
    const ssize_t n = write(fd, text, std::strlen(text));
    // errno is saved before close can overwrite it.
    const int error = errno;
    close(fd);
    if (n < 0)
        return "write " + path + ": " + std::strerror(error);
    return "";
}

std::string prepare_instance(bool& no_tracefs)
{
    // An existing /tracing is reused.
    if (mkdir("/tracing", 0755) != 0 && errno != EEXIST)
        return std::string("mkdir /tracing: ") + std::strerror(errno);
    if (mount("nodev", "/tracing", "tracefs", 0, nullptr) != 0) {
        // ENODEV from mount means the kernel knows no tracefs, so the account is marked
        // unavailable, not failed.
        no_tracefs = errno == ENODEV;
        return std::string("mount tracefs: ") + std::strerror(errno);
    }
    // Unlike /tracing, an existing instance is not tolerated here.
    if (mkdir(instance, 0755) != 0)
        return std::string("mkdir ") + instance + ": " + std::strerror(errno);
    const std::string at = instance;
    // In this order, tracing is off while the clock, buffer and filters are set, and the events
    // are enabled last. The switch filter keeps only switches away from exitwatch-trace tasks.
    const std::pair<const char*, const char*> settings[] = {
        {"/tracing_on", "0"},
        {"/trace_clock", "mono"},
        {"/buffer_size_kb", "8192"},
        {"/events/sched/sched_process_exit/filter", "comm == \"exitwatch-trace\""},
        {"/events/sched/sched_switch/filter", "prev_comm == \"exitwatch-trace\""},
        {"/events/sched/sched_process_exit/enable", "1"},
        {"/events/sched/sched_switch/enable", "1"},
    };
    // The first failed write ends setup and leaves the earlier settings in place.
    for (const auto& [file, value] : settings) {
        const std::string failed = write_file(at + file, value);
        if (!failed.empty())
            return failed;
    }
    return "";
}

bool read_events(std::string& events, std::string& why)
{
    const std::string at = instance;
    if (!read_whole((at + "/trace").c_str(), events, why))
        return false;
    DIR* cpus = opendir((at + "/per_cpu").c_str());
    if (cpus == nullptr) {
        why = "opendir " + at + "/per_cpu: " + std::strerror(errno);
        return false;
    }
    bool read = true;
    // Only entries beginning "cpu" are read. After one fails, the rest are skipped and `why` keeps
    // that first failure.
    while (const dirent* cpu = readdir(cpus))
        if (std::strncmp(cpu->d_name, "cpu", 3) == 0 && read)
            read = read_whole((at + "/per_cpu/" + cpu->d_name + "/stats").c_str(), events, why);
    closedir(cpus);
    return read;
}
