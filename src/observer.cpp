// exitwatch: watch one of our own threads end through its /proc stat file.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "handshake.h"
#include "report.h"
#include "sampling.h"

namespace {
constexpr unsigned watchdog_seconds = 5;
constexpr unsigned barrier_count = 2;
}  // namespace

int main()
{
    // Line-buffered even into a pipe or file, so that the lines printed so
    // far survive when the watchdog's SIGALRM ends the process. It can fail
    // only for an invalid mode.
    (void)setvbuf(stdout, nullptr, _IOLBF, 0);
    // No handler: the default action of SIGALRM is the watchdog.
    alarm(watchdog_seconds);

    int rc = pthread_barrier_init(&ready_barrier, nullptr, barrier_count);
    if (rc != 0)
        fail("pthread_barrier_init", rc);
    rc = pthread_barrier_init(&release_barrier, nullptr, barrier_count);
    if (rc != 0)
        fail("pthread_barrier_init", rc);

    // Defaults, hence joinable; never destroyed.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_t thread;
    rc = pthread_create(&thread, &attr, observed_thread, nullptr);
    if (rc != 0)
        fail("pthread_create", rc);

    pthread_barrier_wait(&ready_barrier);
    const int tid = observed_tid;

    // Null until formatted, then held until the process ends: static, so
    // that it stays reachable to the end rather than looking leaked.
    static char* path;
    if (asprintf(&path, "/proc/%d/task/%d/stat", getpid(), tid) < 0 || path == nullptr)
        fail("asprintf", errno);
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        fail("open", errno);
    printf(opened_report, getpid(), kernel_tid(), path, fd);

    // From here the thread ends; the path is never opened again.
    pthread_barrier_wait(&release_barrier);

    char buffer[read_size];
    sample_status(fd, buffer);

    close(fd);
    rc = pthread_join(thread, nullptr);
    if (rc != 0)
        fail("pthread_join", rc);
    return 0;
}
