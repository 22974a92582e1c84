// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include "status_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "fail.h"

void status_path(char** path, int tid)
{
    status_path(path, getpid(), tid);
}

void status_path(char** path, int pid, int tid)
{
    *path = nullptr;
    if (asprintf(path, "/proc/%d/task/%d/stat", pid, tid) < 0 || *path == nullptr)
        fail("asprintf", errno);
}

namespace {

// Whether the /proc mounted here is our PID namespace's, where "self" is the
// process id that getpid gives us.
bool proc_is_ours()
{
    constexpr std::size_t id_size = 16;  // a process id in decimal, and more
    char self[id_size];
    const ssize_t n = readlink("/proc/self", self, sizeof self);
    if (n <= 0)
        return false;
    // from_chars rather than formatting our own id: printf's machinery would
    // cost more than the rest of a run's own work.
    int id = 0;
    const char* last = self + n;
    const auto [end, error] = std::from_chars(self, last, id);
    return error == std::errc() && end == last && id == getpid();
}

}  // namespace

int open_status(const char* path)
{
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        fail("open", errno);
    // The path is made of our own ids, so it names our thread only in a
    // /proc of our own PID namespace. In another one it names nothing, or
    // some other task, whose end would then be reported as ours.
    if (!proc_is_ours())
        fail("open", ENOENT);
    return fd;
}

int state_letter(std::string_view reading)
{
    // memrchr rather than rfind: a byte-by-byte rfind over a 300-byte line
    // costs a twentieth of the read itself, which the trace repeats back to
    // back.
    const void* found = memrchr(reading.data(), ')', reading.size());
    if (found == nullptr)
        return -1;
    const auto paren = static_cast<std::size_t>(static_cast<const char*>(found) - reading.data());
    if (reading.size() - paren < 3)
        return -1;
    return static_cast<unsigned char>(reading[paren + 2]);
}

reading read_status(int fd, std::span<char, read_size> buffer)
{
    // Always offset 0 of the descriptor opened while the thread lived: the
    // path may name nothing, or another task, by now.
    const ssize_t n = pread(fd, buffer.data(), buffer.size(), 0);
    if (n == 0)
        return {n, -1, ENODATA};
    if (n < 0)
        return {n, -1, errno};
    const int state = state_letter({buffer.data(), static_cast<size_t>(n)});
    return {n, state, state < 0 ? EBADMSG : 0};
}
