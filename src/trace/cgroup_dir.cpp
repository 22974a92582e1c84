// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include "cgroup_dir.h"

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "fail.h"

namespace {

// Our cgroups are "exitwatch-trace.PID", our mounts
// "/tmp/exitwatch-trace-cgroup2.PID.XXXXXX": PID is the trace's, so that a
// later trace knows which were left by one that is gone.
constexpr char cgroup_prefix[] = "exitwatch-trace.";
constexpr char mount_prefix[] = "/tmp/exitwatch-trace-cgroup2.";
// A cgroup is busy for a moment after its last task is reaped.
constexpr int rmdir_tries = 1000;
constexpr long rmdir_pause_ns = 1'000'000;
constexpr int decimal = 10;
constexpr int octal = 8;
constexpr std::size_t mountinfo_line_size = 4096;
constexpr mode_t cgroup_mode = 0755;

char made[cgroup_path_size];
char mounted[cgroup_path_size];

bool cleanup_registered;

// The PID after `prefix` in `name`, or 0.
pid_t owner(std::string_view name, std::string_view prefix)
{
    if (!name.starts_with(prefix))
        return 0;
    return static_cast<pid_t>(std::strtol(name.data() + prefix.size(), nullptr, decimal));
}

bool gone(pid_t pid)
{
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

bool remove_dir(const char* path)
{
    for (int tries = 0; tries < rmdir_tries; ++tries) {
        if (rmdir(path) == 0 || errno == ENOENT)
            return true;
        if (errno != EBUSY)
            return false;
        timespec pause{0, rmdir_pause_ns};
        nanosleep(&pause, nullptr);
    }
    return false;
}

// Cgroups of ours under `base` whose trace is gone.
void clean_cgroups(const char* base)
{
    DIR* dir = opendir(base);
    if (dir == nullptr)
        return;
    // Our own stream: no other thread of ours reads it.
    while (const dirent* entry = readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
        if (!gone(owner(entry->d_name, cgroup_prefix)))
            continue;
        char path[cgroup_path_size];
        if (snprintf(path, sizeof path, "%s/%s", base, entry->d_name) < static_cast<int>(sizeof path))
            (void)remove_dir(path);
    }
    closedir(dir);
}

// /proc/self/mountinfo's mount point field, its octal escapes undone.
void unescape(std::string_view field, char (&out)[cgroup_path_size])
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < field.size() && n + 1 < sizeof out; ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            out[n++] =
                static_cast<char>(((field[i + 1] - '0') * octal + (field[i + 2] - '0')) * octal + (field[i + 3] - '0'));
            i += 3;
        } else {
            out[n++] = field[i];
        }
    }
    out[n] = '\0';
}

// The first cgroup v2 hierarchy mounted that is not a leftover of ours
// (which is unmounted, with its cgroups cleaned); false where there is none.
bool find_hierarchy(char (&root)[cgroup_path_size])
{
    FILE* info = fopen("/proc/self/mountinfo", "re");
    if (info == nullptr)
        fail("fopen", errno);
    char line[mountinfo_line_size];
    bool found = false;
    while (!found && fgets(line, sizeof line, info) != nullptr) {
        const std::string_view text(line);
        const std::size_t dash = text.find(" - cgroup2 ");
        if (dash == std::string_view::npos)
            continue;
        // ID PARENT MAJ:MIN ROOT MOUNTPOINT ...
        std::string_view rest = text;
        for (int field = 0; field < 4; ++field)
            rest.remove_prefix(rest.find(' ') + 1);
        unescape(rest.substr(0, rest.find(' ')), root);
        if (gone(owner(root, mount_prefix))) {
            clean_cgroups(root);
            if (umount2(root, MNT_DETACH) == 0)
                (void)rmdir(root);
            continue;
        }
        found = true;
    }
    (void)fclose(info);
    return found;
}

// Our own cgroup's folder in hierarchy `root`.
bool own_cgroup(const char* root, char (&dir)[cgroup_path_size])
{
    FILE* groups = fopen("/proc/self/cgroup", "re");
    if (groups == nullptr)
        fail("fopen", errno);
    char line[cgroup_path_size];
    bool found = false;
    while (!found && fgets(line, sizeof line, groups) != nullptr) {
        if (std::strncmp(line, "0::", 3) != 0)
            continue;
        line[std::strcspn(line, "\n")] = '\0';
        found = snprintf(dir, sizeof dir, "%s%s", root, line + 3) < static_cast<int>(sizeof dir);
    }
    (void)fclose(groups);
    return found;
}

bool make_in(const char* base)
{
    clean_cgroups(base);
    if (snprintf(made, sizeof made, "%s/%s%d", base, cgroup_prefix, static_cast<int>(getpid())) >=
        static_cast<int>(sizeof made))
        return false;
    return mkdir(made, cgroup_mode) == 0 || errno == EEXIST;
}

}  // namespace

unavailable_reason make_cgroup(char (&dir)[cgroup_path_size])
{
    if (!cleanup_registered && atexit([] { (void)remove_cgroup(); }) != 0)
        fail("atexit", ENOMEM);
    cleanup_registered = true;
    char root[cgroup_path_size];
    if (!find_hierarchy(root)) {
        if (snprintf(mounted, sizeof mounted, "%s%d.XXXXXX", mount_prefix, static_cast<int>(getpid())) >=
            static_cast<int>(sizeof mounted))
            fail("snprintf", ENAMETOOLONG);
        if (mkdtemp(mounted) == nullptr)
            fail("mkdtemp", errno);
        if (mount("cgroup2", mounted, "cgroup2", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
            const int error = errno;
            (void)rmdir(mounted);
            mounted[0] = '\0';
            return {"mount cgroup2", error};
        }
        std::memcpy(root, mounted, sizeof root);
    }
    if (!make_in(root)) {
        // Only where the root is not ours to write to is our own cgroup
        // tried, which may have been delegated to us.
        const int error = errno;
        if (error != EACCES && error != EPERM && error != EROFS)
            fail("mkdir", error);
        char own[cgroup_path_size];
        if (!own_cgroup(root, own) || !make_in(own)) {
            made[0] = '\0';
            return {"mkdir", error};
        }
    }
    std::memcpy(dir, made, sizeof dir);
    return {};
}

const char* remove_cgroup()
{
    if (made[0] != '\0' && !remove_dir(made))
        return "rmdir";
    made[0] = '\0';
    if (mounted[0] != '\0') {
        if (umount2(mounted, MNT_DETACH) != 0)
            return "umount2";
        (void)rmdir(mounted);
        mounted[0] = '\0';
    }
    return nullptr;
}
