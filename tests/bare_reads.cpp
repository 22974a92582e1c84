// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The bench's yardstick for exitwatch-trace: the time of one positioned read
// of a live, parked thread's stat file, read back to back with nothing else
// in the loop. Prints the median over batches of reads, in ns.
#include <fcntl.h>
#include <pthread.h>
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

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t batches = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
    constexpr int batch = 50;
    pthread_t thread;
    if (batches == 0 || pthread_barrier_init(&done, nullptr, 2) != 0 ||
        pthread_create(&thread, nullptr, parked, nullptr) != 0)
        return 1;
    while (parked_tid == 0)
        usleep(100);
    usleep(1000);  // time to arrive at the barrier and sleep there
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%ld/stat", getpid(), parked_tid.load());
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        std::perror(path);
        return 1;
    }
    char buffer[1024];
    std::vector<long long> per_read;
    for (std::size_t b = 0; b < batches; ++b) {
        const long long start = now_ns();
        for (int i = 0; i < batch; ++i)
            if (pread(fd, buffer, sizeof buffer, 0) <= 0)
                return 1;
        per_read.push_back((now_ns() - start) / batch);
    }
    std::nth_element(per_read.begin(), per_read.begin() + static_cast<long>(batches / 2), per_read.end());
    std::printf("%lld\n", per_read[batches / 2]);
    pthread_barrier_wait(&done);
    pthread_join(thread, nullptr);
    return 0;
}
