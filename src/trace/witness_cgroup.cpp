// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// cgroup: how systemd, runc, crun and containerd learn that a service or a
// container has ended. The child is moved, before the release, into a
// cgroup v2 of the trace's own (cgroup_dir.h), whose cgroup.events and
// cgroup.procs are held open and re-read: "populated0" when the first reads
// "populated 0", "procs-empty" when the second lists no process. Only of a
// child (its row says).
//
// The child is moved in rather than started there with CLONE_INTO_CGROUP:
// that takes clone3 without the C library, whose child would run on with
// the library's state of the trace (its thread count, its cached thread
// id), and so end differently.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "cgroup_dir.h"
#include "fail.h"
#include "witness.h"

namespace {

constexpr std::size_t file_size = 4096;
// "cgroup.events" and the like, after the folder; a process id.
constexpr std::size_t name_size = 16;

unavailable_reason refused;
char dir[cgroup_path_size];
int events_fd = -1;
int procs_fd = -1;
char contents[file_size];

int open_in_cgroup(const char* name, int flags)
{
    char path[cgroup_path_size + name_size];
    if (snprintf(path, sizeof path, "%s/%s", dir, name) >= static_cast<int>(sizeof path))
        fail("snprintf", ENAMETOOLONG);
    const int fd = open(path, flags | O_CLOEXEC);
    if (fd < 0)
        fail("open", errno);
    return fd;
}

// What the file holds now, read from its start.
std::string_view reread(int fd)
{
    const ssize_t got = pread(fd, contents, sizeof contents, 0);
    if (got < 0)
        fail("pread", errno);
    return {contents, static_cast<std::size_t>(got)};
}

void start()
{
    refused = make_cgroup(dir);
    if (is_unavailable(refused))
        return;
    events_fd = open_in_cgroup("cgroup.events", O_RDONLY);
    procs_fd = open_in_cgroup("cgroup.procs", O_RDONLY);
}

void end()
{
    if (is_unavailable(refused))
        return;
    close_witness_fd(events_fd);
    close_witness_fd(procs_fd);
    if (const char* call = remove_cgroup())
        fail(call, errno);
}

unavailable_reason arm(const watched_task& task)
{
    if (is_unavailable(refused))
        return refused;
    const int fd = open_in_cgroup("cgroup.procs", O_WRONLY);
    char pid[name_size];
    const int length = snprintf(pid, sizeof pid, "%d", task.pid);
    if (write(fd, pid, static_cast<std::size_t>(length)) != length)
        fail("write", errno);
    if (close(fd) != 0)
        fail("close", errno);
    return {};
}

bool ask(witness_answers& answers, [[maybe_unused]] bool stat_ended)
{
    if (reread(events_fd).find("populated 0\n") != std::string_view::npos)
        answer(answers, witness_event::cgroup_populated0);
    if (reread(procs_fd).empty())
        answer(answers, witness_event::cgroup_procs_empty);
    return answer_of(answers, witness_event::cgroup_populated0).seen &&
           answer_of(answers, witness_event::cgroup_procs_empty).seen;
}

}  // namespace

const witness_steps cgroup_steps = {.start = start, .end = end, .arm = arm, .ask = ask, .disarm = nullptr};
