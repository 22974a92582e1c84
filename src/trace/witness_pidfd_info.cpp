// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// pidfd-info: ioctl(PIDFD_GET_INFO) asking for PIDFD_INFO_EXIT on a pidfd
// of the watched task opened while it lived; "exit" the first time the
// kernel gives the exit status. It records it when it releases the task (the
// reap), not when the task exits. Linux 6.15 and later.
#include <sys/ioctl.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "fail.h"
#include "witness.h"

namespace {

// The kernel's struct pidfd_info as 6.15 first gave it (its first 64 bytes,
// which every later kernel takes), and the request, which older headers lack.
constexpr std::size_t info_ids = 11;  // pid, tgid, ppid, and the task's credentials
constexpr std::size_t info_size_ver0 = 64;
struct pidfd_info_v0 {
    std::uint64_t mask;
    std::uint64_t cgroupid;
    std::uint32_t ids[info_ids];
    std::int32_t exit_code;
};
static_assert(sizeof(pidfd_info_v0) == info_size_ver0);
constexpr unsigned long pidfd_get_info = _IOWR(0xFF, 11, pidfd_info_v0);  // NOLINT: the kernel's macro
constexpr std::uint64_t pidfd_info_exit = 1U << 3U;
constexpr unavailable_reason before_6_15 = {"PIDFD_INFO_EXIT: before Linux 6.15", 0};

int pidfd = -1;

// PIDFD_GET_INFO came in 6.13, its exit status in 6.15: a kernel between
// takes the request and ignores the bit, so only its version tells.
bool gives_exit_status()
{
    utsname host{};
    if (uname(&host) != 0)
        fail("uname", errno);
    unsigned major = 0;
    unsigned minor = 0;
    if (sscanf(host.release, "%u.%u", &major, &minor) != 2)  // NOLINT(cert-err34-c): both counted
        return false;
    constexpr unsigned first_major = 6;
    constexpr unsigned first_minor = 15;
    return major > first_major || (major == first_major && minor >= first_minor);
}

// The task's exit status, if the kernel has recorded it. A task released
// is detached from its pid a moment before its exit is recorded, and is
// refused with ESRCH meanwhile.
bool exit_given(unavailable_reason& why)
{
    pidfd_info_v0 info{};
    info.mask = pidfd_info_exit;
    if (ioctl(pidfd, pidfd_get_info, &info) != 0) {
        if (errno == ESRCH)
            return false;
        // ENOTTY: a pidfd without ioctls (before 6.11) or without this one;
        // ENOSYS: an emulator (qemu-user) that passes on no ioctl it does
        // not know.
        if (errno != ENOTTY && errno != EINVAL && errno != ENOSYS)
            fail("ioctl", errno);
        why = {"ioctl PIDFD_GET_INFO", errno};
        return false;
    }
    return (info.mask & pidfd_info_exit) != 0;
}

unavailable_reason arm(const watched_task& task)
{
    unavailable_reason why{};
    pidfd = open_task_pidfd(task, why);
    if (pidfd < 0)
        return why;
    (void)exit_given(why);
    if (!is_unavailable(why) && !gives_exit_status())
        why = before_6_15;
    if (is_unavailable(why))
        close_witness_fd(pidfd);
    return why;
}

bool ask(witness_answers& answers, [[maybe_unused]] bool stat_ended)
{
    unavailable_reason why{};
    if (!exit_given(why))
        return false;
    answer(answers, witness_event::pidfd_info_exit);
    return true;
}

void disarm([[maybe_unused]] witness_answers& answers)
{
    close_witness_fd(pidfd);
}

}  // namespace

const witness_steps pidfd_info_steps = {.start = nullptr, .end = nullptr, .arm = arm, .ask = ask, .disarm = disarm};
