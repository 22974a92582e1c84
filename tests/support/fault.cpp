// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// LD_PRELOAD library for the tests: makes one named call fail, scripts what
// reads of the status file return, and traces every read and pause.
//
//   FAULT_CALL=name   the call to fail: pthread_barrier_init, pthread_create,
//                     asprintf, asprintf-count (count -1 with a pointer set),
//                     open (only /proc paths), pthread_join, fork, mmap
//                     (only shared mappings), waitid, pidfd_open,
//                     pidfd_open_thread (only pidfd_open with flags, as a
//                     kernel without thread pidfds refuses them),
//                     waitid_nohang (only waitid with WNOHANG), socket,
//                     ioctl, mkdir, open_cgroup (only open of a cgroup's
//                     cgroup.* files), ptrace, unshare, setrlimit, chdir
//   FAULT_NTH=n       fail only the n-th call of that name (default: every one)
//   FAULT_ERRNO=e     the error number to return or set
//   FAULT_READS=a|b   what successive preads return; the last repeats
//                     (with FAULT_CYCLE=1 the whole script starts over):
//                       one letter  a stat line with that state letter
//                       =text       exactly those bytes
//                       -e          -1 with errno e
//                       0           0 bytes, with a stale errno of ESRCH
//                       *           the real pread
//   FAULT_TRACE=path  append "pread fd offset size" and "usleep usec" lines,
//                     and a line for each of the trace's witness calls:
//                     "poll", "tgkill", "faccessat"
//   FAULT_CLOCK=path  append the CLOCK_MONOTONIC time of every pread, in ns
//   FAULT_HWM=path    append exitwatch-trace's own peak resident set (its
//                     VmHWM, in KiB, its children's not counted) at its exit
// This library defines pread and open itself, which fortified headers forbid.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "fake_stat.h"

namespace {

template <typename F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// True when this call of `name` is one to fail: the n-th with FAULT_NTH,
// otherwise every one (a sanitizer's runtime may make calls of its own first,
// and the program ends at its first failure anyway).
bool failing(const char* name)
{
    const char* call = getenv("FAULT_CALL");
    if (call == nullptr || strcmp(call, name) != 0)
        return false;
    static int calls;  // one failing name per run, so one counter will do
    const char* nth = getenv("FAULT_NTH");
    return nth == nullptr || ++calls == atoi(nth);
}

int fault_errno()
{
    const char* e = getenv("FAULT_ERRNO");
    return e != nullptr ? atoi(e) : EIO;
}

void append(const char* variable, const char* line, int len)
{
    const char* path = getenv(variable);
    if (path == nullptr)
        return;
    const int fd = real<int (*)(const char*, int, ...)>("open64")(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        abort();
    if (write(fd, line, static_cast<size_t>(len)) != len)
        abort();
    close(fd);
}

// The n-th item of FAULT_READS, or its last item when there are fewer, or
// with FAULT_CYCLE the (n mod items)-th.
std::string_view read_item(std::string_view script, int n)
{
    if (getenv("FAULT_CYCLE") != nullptr)
        n %= static_cast<int>(std::count(script.begin(), script.end(), '|')) + 1;
    for (; n > 0; --n) {
        const auto bar = script.find('|');
        if (bar == std::string_view::npos)
            break;
        script.remove_prefix(bar + 1);
    }
    return script.substr(0, script.find('|'));
}

ssize_t scripted_pread(int fd, void* buf, size_t size, long long offset)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char event[96];
    append("FAULT_CLOCK", event, snprintf(event, sizeof event, "%lld\n", now.tv_sec * 1000000000LL + now.tv_nsec));
    append("FAULT_TRACE", event, snprintf(event, sizeof event, "pread %d %lld %zu\n", fd, offset, size));
    static int reads;
    const char* script = getenv("FAULT_READS");
    const std::string_view item = script != nullptr ? read_item(script, reads++) : "*";
    if (item == "*")
        return real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64")(fd, buf, size, offset);
    if (item == "0") {
        errno = ESRCH;  // a stale error number must not decide the verdict
        return 0;
    }
    if (item.size() > 1 && item[0] == '-') {
        errno = atoi(item.data() + 1);
        return -1;
    }
    const auto line = item.size() == 1 ? fake_stat_line(item[0]) : std::string(item.substr(1));
    const size_t n = line.size() < size ? line.size() : size;
    memcpy(buf, line.data(), n);
    return static_cast<ssize_t>(n);
}

int fake_open(const char* path, int flags, va_list ap, const char* name)
{
    if ((strncmp(path, "/proc/", 6) == 0 && failing("open")) ||
        (strstr(path, "/cgroup.") != nullptr && failing("open_cgroup"))) {
        errno = fault_errno();
        return -1;
    }
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(ap, mode_t) : 0;
    return real<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

int fake_vasprintf(char** out, const char* fmt, va_list ap)
{
    if (failing("asprintf")) {
        errno = fault_errno();
        return -1;
    }
    if (failing("asprintf-count")) {
        static char junk[] = "/proc/0/task/0/stat";
        *out = junk;
        errno = fault_errno();
        return -1;
    }
    return real<int (*)(char**, const char*, va_list)>("vasprintf")(out, fmt, ap);
}

}  // namespace

// At the exit of exitwatch-trace only (the library is also in the
// programs that start it, and in its children).
__attribute__((destructor)) void append_peak()
{
    if (getenv("FAULT_HWM") == nullptr || strcmp(program_invocation_short_name, "exitwatch-trace") != 0)
        return;
    FILE* status = fopen("/proc/self/status", "re");
    char line[256];
    while (status != nullptr && fgets(line, sizeof line, status) != nullptr) {
        long kib = 0;
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1) {
            char peak[32];
            append("FAULT_HWM", peak, snprintf(peak, sizeof peak, "%ld\n", kib));
        }
    }
    if (status != nullptr)
        fclose(status);
}

extern "C" {

int pthread_barrier_init(pthread_barrier_t* b, const pthread_barrierattr_t* a, unsigned count)
{
    if (failing("pthread_barrier_init"))
        return fault_errno();
    return real<int (*)(pthread_barrier_t*, const pthread_barrierattr_t*, unsigned)>("pthread_barrier_init")(b, a,
                                                                                                             count);
}

int pthread_create(pthread_t* t, const pthread_attr_t* a, void* (*start)(void*), void* arg)
{
    if (failing("pthread_create"))
        return fault_errno();
    return real<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create")(t, a, start,
                                                                                                       arg);
}

int pthread_join(pthread_t t, void** result)
{
    if (failing("pthread_join"))
        return fault_errno();
    return real<int (*)(pthread_t, void**)>("pthread_join")(t, result);
}

pid_t fork()
{
    if (failing("fork")) {
        errno = fault_errno();
        return -1;
    }
    return real<pid_t (*)()>("fork")();
}

// Only the shared mappings: the threads library maps its stacks privately.
void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    if ((flags & MAP_SHARED) != 0 && failing("mmap")) {
        errno = fault_errno();
        return MAP_FAILED;
    }
    return real<void* (*)(void*, size_t, int, int, int, off_t)>("mmap")(addr, length, prot, flags, fd, offset);
}

void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset)
{
    if ((flags & MAP_SHARED) != 0 && failing("mmap")) {
        errno = fault_errno();
        return MAP_FAILED;
    }
    return real<void* (*)(void*, size_t, int, int, int, off64_t)>("mmap64")(addr, length, prot, flags, fd, offset);
}

int waitid(idtype_t type, id_t id, siginfo_t* info, int options)
{
    if (failing("waitid") || ((options & WNOHANG) != 0 && failing("waitid_nohang"))) {
        errno = fault_errno();
        return -1;
    }
    return real<int (*)(idtype_t, id_t, siginfo_t*, int)>("waitid")(type, id, info, options);
}

int socket(int domain, int type, int protocol)
{
    if (failing("socket")) {
        errno = fault_errno();
        return -1;
    }
    return real<int (*)(int, int, int)>("socket")(domain, type, protocol);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (failing("ioctl")) {
        errno = fault_errno();
        return -1;
    }
    return real<int (*)(int, unsigned long, void*)>("ioctl")(fd, request, arg);
}

// Declared here with an int request, not with <sys/ptrace.h>'s enum, which
// va_start may not follow: the enum is promoted, and the ABI is the same.
long ptrace(int request, ...)
{
    va_list ap;
    va_start(ap, request);
    const auto pid = va_arg(ap, pid_t);
    void* addr = va_arg(ap, void*);
    void* data = va_arg(ap, void*);
    va_end(ap);
    if (failing("ptrace")) {
        errno = fault_errno();
        return -1;
    }
    return real<long (*)(int, pid_t, void*, void*)>("ptrace")(request, pid, addr, data);
}

int unshare(int flags)
{
    if (failing("unshare")) {
        errno = fault_errno();
        return -1;
    }
    return real<int (*)(int)>("unshare")(flags);
}

int setrlimit(__rlimit_resource_t resource, const rlimit* limit)
{
    if (failing("setrlimit")) {
        errno = fault_errno();
        return -1;
    }
    return real<int (*)(__rlimit_resource_t, const rlimit*)>("setrlimit")(resource, limit);
}

int setrlimit64(__rlimit_resource_t resource, const rlimit64* limit)
{
    if (failing("setrlimit")) {
        errno = fault_errno();
        return -1;
    }
    return real<int (*)(__rlimit_resource_t, const rlimit64*)>("setrlimit64")(resource, limit);
}

int chdir(const char* path)
{
    if (failing("chdir")) {
        errno = fault_errno();
        return -1;
    }
    return real<int (*)(const char*)>("chdir")(path);
}

int mkdir(const char* path, mode_t mode)
{
    if (failing("mkdir")) {
        errno = fault_errno();
        return -1;
    }
    return real<int (*)(const char*, mode_t)>("mkdir")(path, mode);
}

// The program makes pidfd_open through syscall(2); every argument is passed
// on as a long, which is how the kernel takes them.
long syscall(long number, ...)
{
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long& arg : a)
        arg = va_arg(ap, long);
    va_end(ap);
    if (number == SYS_pidfd_open && (failing("pidfd_open") || (a[1] != 0 && failing("pidfd_open_thread")))) {
        errno = fault_errno();
        return -1;
    }
    if (number == SYS_tgkill)
        append("FAULT_TRACE", "tgkill\n", 7);
    return real<long (*)(long, ...)>("syscall")(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

int poll(pollfd* fds, nfds_t count, int timeout)
{
    append("FAULT_TRACE", "poll\n", 5);
    return real<int (*)(pollfd*, nfds_t, int)>("poll")(fds, count, timeout);
}

int faccessat(int dirfd, const char* path, int mode, int flags)
{
    append("FAULT_TRACE", "faccessat\n", 10);
    return real<int (*)(int, const char*, int, int)>("faccessat")(dirfd, path, mode, flags);
}

int asprintf(char** out, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = fake_vasprintf(out, fmt, ap);
    va_end(ap);
    return r;
}

// Sanitizers intercept asprintf and go on to the real vasprintf.
int vasprintf(char** out, const char* fmt, va_list ap)
{
    return fake_vasprintf(out, fmt, ap);
}

int __asprintf_chk(char** out, int, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = fake_vasprintf(out, fmt, ap);
    va_end(ap);
    return r;
}

#define FAKE_OPEN(name, real_name)                           \
    int name(const char* path, int flags, ...)               \
    {                                                        \
        va_list ap;                                          \
        va_start(ap, flags);                                 \
        const int r = fake_open(path, flags, ap, real_name); \
        va_end(ap);                                          \
        return r;                                            \
    }
FAKE_OPEN(open, "open")
FAKE_OPEN(open64, "open64")

int __open_2(const char* path, int flags)
{
    return open(path, flags);
}

int __open64_2(const char* path, int flags)
{
    return open64(path, flags);
}

ssize_t pread(int fd, void* buf, size_t size, off_t offset)
{
    return scripted_pread(fd, buf, size, offset);
}

ssize_t pread64(int fd, void* buf, size_t size, off64_t offset)
{
    return scripted_pread(fd, buf, size, offset);
}

ssize_t __pread_chk(int fd, void* buf, size_t size, off_t offset, size_t)
{
    return scripted_pread(fd, buf, size, offset);
}

ssize_t __pread64_chk(int fd, void* buf, size_t size, off64_t offset, size_t)
{
    return scripted_pread(fd, buf, size, offset);
}

int usleep(useconds_t usec)
{
    char line[32];
    append("FAULT_TRACE", line, snprintf(line, sizeof line, "usleep %lu\n", static_cast<unsigned long>(usec)));
    return real<int (*)(useconds_t)>("usleep")(usec);
}

}  // extern "C"
