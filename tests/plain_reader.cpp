// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The bench's yardstick for how often exitwatch-trace catches a thread's end:
// a plain reader, written the way anyone would. Each run starts a thread,
// opens its stat file while it is parked, starts a sampler thread that reads
// the held descriptor back to back, lets the thread go once the sampler is
// reading, and waits in pthread_join until the sampler has seen a read fail. Prints one line a
// run: "X Z END_NS", whether a reading showed X, whether one showed Z, and
// the failing read's time from the release.
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

std::atomic<int> observed;
std::atomic<long long> released;
std::atomic<bool> sampling;
pthread_barrier_t ready;
pthread_barrier_t release;
int fd;
bool x_seen;
bool z_seen;
long long end_ns;
std::vector<long long> gaps;

long long now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

void* watched(void*)
{
    observed = static_cast<int>(syscall(SYS_gettid));
    pthread_barrier_wait(&ready);
    pthread_barrier_wait(&release);
    return nullptr;
}

void* sampler(void*)
{
    char buffer[1024];
    long long previous = 0;
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
        const long long now = now_ns();
        sampling.store(true, std::memory_order_relaxed);
        if (previous != 0)
            gaps.push_back(now - previous);
        previous = now;
        if (n <= 0) {
            end_ns = now;
            return nullptr;
        }
        const void* paren = memrchr(buffer, ')', static_cast<size_t>(n));
        if (paren == nullptr || buffer + n - static_cast<const char*>(paren) < 3)
            continue;
        const char state = static_cast<const char*>(paren)[2];
        x_seen = x_seen || state == 'X';
        z_seen = z_seen || state == 'Z';
    }
}

[[noreturn]] void die(const char* what)
{
    std::perror(what);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100;
    if (runs <= 0)
        return 2;
    constexpr long gaps_a_run = 256;
    gaps.reserve(static_cast<std::size_t>(runs * gaps_a_run));
    for (long run = 0; run < runs; ++run) {
        if (pthread_barrier_init(&ready, nullptr, 2) != 0 || pthread_barrier_init(&release, nullptr, 2) != 0)
            die("pthread_barrier_init");
        pthread_t thread;
        if (pthread_create(&thread, nullptr, watched, nullptr) != 0)
            die("pthread_create");
        pthread_barrier_wait(&ready);
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/task/%d/stat", getpid(), observed.load());
        fd = open(path, O_RDONLY);
        if (fd < 0)
            die(path);
        x_seen = z_seen = false;
        sampling = false;
        pthread_t reader;
        if (pthread_create(&reader, nullptr, sampler, nullptr) != 0)
            die("pthread_create");
        while (!sampling.load(std::memory_order_relaxed)) {
        }
        released = now_ns();
        pthread_barrier_wait(&release);
        if (pthread_join(reader, nullptr) != 0 || pthread_join(thread, nullptr) != 0)
            die("pthread_join");
        close(fd);
        pthread_barrier_destroy(&ready);
        pthread_barrier_destroy(&release);
        std::printf("%d %d %lld\n", x_seen ? 1 : 0, z_seen ? 1 : 0, end_ns - released.load());
    }
    if (gaps.empty())
        return 1;
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<long>(gaps.size() / 2), gaps.end());
    std::printf("reading %lld\n", gaps[gaps.size() / 2]);
    return 0;
}
