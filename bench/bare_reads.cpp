// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The bench's yardstick for exitwatch-trace: the time of one positioned read
// of a live, parked thread's stat file, read back to back with nothing else
// in the loop, in runs shaped like the trace's: each a new thread, its file
// opened, READS reads, then the thread let go and joined: the trace reads
// in bursts between the starts of threads, so its yardstick does too.
// Prints the median over the runs of one read's time, in ns.
//   bare_reads RUNS READS [CPU]
// With CPU, the reader keeps to that processor and the parked thread to the
// others, as exitwatch-trace places its threads.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

std::atomic<long> parked_tid;
pthread_barrier_t done;

void* parked(void*)
{
    parked_tid = syscall(SYS_gettid);
    pthread_barrier_wait(&done);
    return nullptr;
}

long long now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// One run: the time of one read, or -1.
long long one_run(const pthread_attr_t& attr, long reads)
{
    parked_tid = 0;
    pthread_t thread;
    if (pthread_create(&thread, &attr, parked, nullptr) != 0)
        return -1;
    while (parked_tid == 0)
        sched_yield();
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%ld/stat", getpid(), parked_tid.load());
    const int fd = open(path, O_RDONLY);
    long long per_read = -1;
    if (fd >= 0) {
        char buffer[1024];
        const long long start = now_ns();
        long i = 0;
        while (i < reads && pread(fd, buffer, sizeof buffer, 0) > 0)
            ++i;
        if (i == reads)
            per_read = (now_ns() - start) / reads;
        close(fd);
    } else {
        std::perror(path);
    }
    pthread_barrier_wait(&done);
    pthread_join(thread, nullptr);
    return per_read;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: bare_reads RUNS READS [CPU]\n", stderr);
        return 2;
    }
    const long runs = std::strtol(argv[1], nullptr, 10);
    const long reads = std::strtol(argv[2], nullptr, 10);
    pthread_attr_t attr;
    if (runs <= 0 || reads <= 0 || pthread_attr_init(&attr) != 0 || pthread_barrier_init(&done, nullptr, 2) != 0)
        return 1;
    if (argc > 3) {
        const unsigned long cpu = std::strtoul(argv[3], nullptr, 10);
        cpu_set_t others;
        if (cpu >= CPU_SETSIZE || sched_getaffinity(0, sizeof others, &others) != 0 || !CPU_ISSET(cpu, &others) ||
            CPU_COUNT(&others) < 2) {
            std::fprintf(stderr, "bare_reads: cannot keep to processor %s and another\n", argv[3]);
            return 1;
        }
        cpu_set_t reader;
        CPU_ZERO(&reader);
        CPU_SET(cpu, &reader);
        CPU_CLR(cpu, &others);
        if (sched_setaffinity(0, sizeof reader, &reader) != 0 ||
            pthread_attr_setaffinity_np(&attr, sizeof others, &others) != 0)
            return 1;
    }
    std::vector<long long> per_read;
    for (long r = 0; r < runs; ++r) {
        const long long ns = one_run(attr, reads);
        if (ns < 0)
            return 1;
        per_read.push_back(ns);
    }
    const auto middle = static_cast<std::size_t>(runs / 2);
    std::nth_element(per_read.begin(), per_read.begin() + static_cast<long>(middle), per_read.end());
    std::printf("%lld\n", per_read[middle]);
    return 0;
}
