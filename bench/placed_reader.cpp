// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The bench's yardstick for how often exitwatch-trace catches a thread's end:
// a plain reader whose threads are placed as the trace places its own, and,
// step by step, made more like the trace, so that whatever in the trace
// shortens the end it watches can be found by bisection.
//   placed_reader RUNS [STEP]     (placed_reader --steps lists the steps)
// Step 0: for each run a thread is started and parked, its stat file opened,
// a sampler thread started that keeps to the reader's processor (the first
// it may use, or READER_CPU: a number, or "start" for the one it starts on)
// and reads the held descriptor back to back, and the parked thread (kept to
// the other processors) let go through a barrier by the first thread once
// the sampler has read; the first thread waits in pthread_join. Each step up
// to STEP changes one thing.
// Prints a line a run as exitwatch-trace --json does (states, end, end_us),
// then "placed: ..."; fails when a thread ran where it was not placed.
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

struct step_row {
    const char* name;
    const char* what;
};
constexpr step_row steps[] = {
    {"placed", "a sampler thread a run on the reader's processor, the watched thread on the others, the first thread "
               "releases (barrier) and joins"},
    {"releaser-placed", "the first thread, which releases, keeps to the watched thread's processors"},
    {"one-sampler", "one sampler thread for all runs, on the reader's processor, asked through a futex word"},
    {"word-release",
     "the first thread releases through a futex word, on which the watched thread sleeps, not a barrier"},
    {"main-reads",
     "the first thread reads, on the reader's processor; a releasing thread a run, beside the watched one, releases"},
    {"one-releaser", "one releasing thread for all runs, asked through a futex word"},
    {"placed-at-start",
     "each thread placed as it is created (its attributes), and started one at a time (a semaphore)"},
    {"sleep-word", "the watched thread says it sleeps (compare-exchange), and is woken only then (exchange)"},
    {"bookkeeping", "each reading kept as the trace keeps it: spans, a deadline, its time in a histogram"},
};
constexpr int step_count = sizeof steps / sizeof steps[0];
// The steps taken: STEP is every step up to it, or a list of steps and
// ranges ("0-3,6-8") to take some out of order.
bool taken[step_count];
bool from(int s)
{
    return taken[s];
}

bool take_steps(const char* list)
{
    for (const char* p = list; *p != '\0';) {
        char* end = nullptr;
        const long first = std::strtol(p, &end, 10);
        long last = first;
        if (end == p)
            return false;
        if (*end == '-') {
            p = end + 1;
            last = std::strtol(p, &end, 10);
            if (end == p)
                return false;
        }
        if (first < 0 || last < first || last >= step_count)
            return false;
        for (long i = first; i <= last; ++i)
            taken[i] = true;
        p = *end == ',' ? end + 1 : end;
        if (*end != ',' && *end != '\0')
            return false;
    }
    return true;
}

[[noreturn]] void die(const char* what, int error)
{
    std::fprintf(stderr, "placed_reader: %s: %s\n", what, std::strerror(error));
    std::exit(1);
}

long long now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

long futex(int* word, int op, int value)
{
    return syscall(SYS_futex, word, op, value, nullptr, nullptr, 0);
}
int load(int* word)
{
    return std::atomic_ref<int>(*word).load(std::memory_order_acquire);
}
void sleep_while(int* word, int value)
{
    while (load(word) == value)
        futex(word, FUTEX_WAIT_PRIVATE, value);
}

cpu_set_t reader_set, others_set;
int reader_cpu_wanted;
bool on(int cpu, const cpu_set_t& set)
{
    return cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(static_cast<unsigned>(cpu), &set);
}

// A run's readings: raw, or (bookkeeping) as spans kept while reading.
constexpr int max_reads = 1 << 18;
long long read_at[max_reads];
char read_letter[max_reads];
int reads;
struct span {
    int letter;
    long reads;
    long long first, last, last_started;
};
constexpr int max_spans = 66;
span spans[max_spans];
int span_count;
unsigned long long histogram[128 + 57 * 64];
long long end_at;
long long first_started;  // when the first reading was asked for

int fd;
std::atomic<int> observed_tid;
std::atomic<bool> first_taken;
std::atomic<long long> released;
pthread_barrier_t ready, release_barrier;
alignas(4) int release_word;
alignas(4) int ask_word;
sem_t started;
void* (*starting)(void*);
std::atomic<int> reader_cpu, observed_cpu, releaser_cpu;

void place_self(const cpu_set_t* where)
{
    if (where != nullptr && !from(6) && sched_setaffinity(0, sizeof *where, where) != 0)
        die("sched_setaffinity", errno);
}

void* trampoline(void* arg)
{
    void* (*const routine)(void*) = starting;
    sem_post(&started);
    return routine(arg);
}

void start(pthread_t& thread, void* (*routine)(void*), const cpu_set_t* where)
{
    int rc = 0;
    if (!from(6)) {
        rc = pthread_create(&thread, nullptr, routine, const_cast<cpu_set_t*>(where));
    } else {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        if (where != nullptr && (rc = pthread_attr_setaffinity_np(&attr, sizeof *where, where)) != 0)
            die("pthread_attr_setaffinity_np", rc);
        starting = routine;
        rc = pthread_create(&thread, &attr, trampoline, nullptr);
        pthread_attr_destroy(&attr);
        while (rc == 0 && sem_wait(&started) != 0)
            if (errno != EINTR)
                die("sem_wait", errno);
    }
    if (rc != 0)
        die("pthread_create", rc);
}

void* watched(void* where)
{
    place_self(static_cast<cpu_set_t*>(where));
    observed_tid = static_cast<int>(syscall(SYS_gettid));
    // Where it runs, said before it is let go: nothing of ours is written
    // while it ends but the reader's own memory.
    observed_cpu = sched_getcpu();
    pthread_barrier_wait(&ready);
    if (!from(3)) {
        pthread_barrier_wait(&release_barrier);
    } else if (!from(7)) {
        sleep_while(&release_word, 0);
    } else {
        int expected = 0;
        if (std::atomic_ref<int>(release_word).compare_exchange_strong(expected, 2))
            sleep_while(&release_word, 2);
    }
    return nullptr;
}

void let_go()
{
    released = now_ns();
    if (!from(3)) {
        pthread_barrier_wait(&release_barrier);
    } else if (!from(7)) {
        std::atomic_ref<int>(release_word).store(1, std::memory_order_release);
        futex(&release_word, FUTEX_WAKE_PRIVATE, INT_MAX);
    } else if (std::atomic_ref<int>(release_word).exchange(1) == 2) {
        futex(&release_word, FUTEX_WAKE_PRIVATE, INT_MAX);
    }
}

void* releasing(void* where)
{
    place_self(static_cast<cpu_set_t*>(where));
    for (;;) {
        if (from(5)) {
            sleep_while(&ask_word, 0);
            if (std::atomic_ref<int>(ask_word).exchange(0) == 2)
                return nullptr;
        }
        releaser_cpu = sched_getcpu();
        while (!first_taken.load(std::memory_order_acquire))
            if (!from(1))
                sched_yield();  // may share the reader's processor
        let_go();
        if (!from(5))
            return nullptr;
    }
}

void add(long long ns)
{
    const unsigned long long v =
        ns < 0 ? 0ULL - static_cast<unsigned long long>(ns) : static_cast<unsigned long long>(ns);
    if (v < 128) {
        ++histogram[v];
        return;
    }
    const int top = 63 - __builtin_clzll(v);
    ++histogram[128 + (top - 7) * 64 + static_cast<int>((v >> (top - 6)) & 63)];
}

// The trace's way: false once the run has ended, by the read's failure or
// by its deadline.
bool note(int letter, long long started_at, long long now, long long deadline)
{
    if (letter < 0)
        return false;
    if (span_count > 0 && spans[span_count - 1].letter == letter) {
        span& same = spans[span_count - 1];
        ++same.reads;
        same.last = now;
        same.last_started = started_at;
    } else {
        spans[span_count++] = {letter, 1, now, now, started_at};
        if (span_count >= max_spans)
            die("too many changes of the state letter", ERANGE);
    }
    return now < deadline;
}

int letter_of(const char* buffer, ssize_t n)
{
    if (n <= 0)
        return -1;
    const void* paren = memrchr(buffer, ')', static_cast<size_t>(n));
    if (paren == nullptr || buffer + n - static_cast<const char*>(paren) < 3)
        return '?';
    return static_cast<const char*>(paren)[2];
}

void read_back_to_back()
{
    char buffer[1024];
    long long previous = now_ns();
    first_started = previous;
    const long long deadline = previous + 1000000000LL;
    reads = 0;
    span_count = 0;
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
        const long long now = now_ns();
        if (reads == 0 && span_count == 0)
            first_taken.store(true, std::memory_order_release);
        const int letter = letter_of(buffer, n);
        bool going = true;
        if (from(8)) {
            add(now - previous);
            going = note(letter, previous, now, deadline);
        } else {
            if (reads == max_reads)
                die("too many readings", ERANGE);
            read_at[reads] = now;
            read_letter[reads++] = static_cast<char>(letter);
            going = letter >= 0 && now < deadline;
        }
        previous = now;
        if (!going) {
            if (letter >= 0)
                die("the watched thread did not end within a second", ETIMEDOUT);
            end_at = now;
            break;
        }
    }
    reader_cpu = sched_getcpu();
}

// The sampler: one a run, or (one-sampler) one for all runs, asked for each
// through sample_word (1: a run, 2: the end) and saying it is done there (0).
alignas(4) int sample_word;

void* sampler(void* where)
{
    place_self(static_cast<cpu_set_t*>(where));
    if (!from(2)) {
        read_back_to_back();
        return nullptr;
    }
    for (;;) {
        sleep_while(&sample_word, 0);
        if (load(&sample_word) == 2)
            return nullptr;
        read_back_to_back();
        std::atomic_ref<int>(sample_word).store(0, std::memory_order_release);
        futex(&sample_word, FUTEX_WAKE_PRIVATE, 1);
    }
}

void print_run(long number)
{
    if (!from(8)) {
        // The raw readings as the trace's spans: each started when the one
        // before it returned.
        long long previous = first_started;
        for (int i = 0; i + 1 < reads; ++i) {
            note(read_letter[i], previous, read_at[i], LLONG_MAX);
            previous = read_at[i];
        }
    }
    const long long at = released.load();
    std::printf("{\"run\": %ld, \"tid\": %d, \"release_monotonic_ns\": %lld, \"states\": [", number,
                observed_tid.load(), at);
    for (int i = 0; i < span_count; ++i)
        std::printf(
            "%s{\"state\": \"%c\", \"reads\": %ld, \"first_us\": %.3f, \"last_us\": %.3f, \"last_started_us\": %.3f}",
            i == 0 ? "" : ", ", spans[i].letter, spans[i].reads, static_cast<double>(spans[i].first - at) / 1000,
            static_cast<double>(spans[i].last - at) / 1000, static_cast<double>(spans[i].last_started - at) / 1000);
    std::printf("], \"end\": \"vanished\", \"end_us\": %.3f}\n", static_cast<double>(end_at - at) / 1000);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--steps") == 0) {
        for (int s = 0; s < step_count; ++s)
            std::printf("%d %s: %s\n", s, steps[s].name, steps[s].what);
        return 0;
    }
    const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100;
    const char* asked_steps = argc > 2 ? argv[2] : "0";
    bool listed = std::strchr(asked_steps, '-') != nullptr || std::strchr(asked_steps, ',') != nullptr;
    if (!listed) {
        char* end = nullptr;
        const long last = std::strtol(asked_steps, &end, 10);
        listed = *end != '\0' || last < 0 || last >= step_count;
        for (long i = 0; !listed && i <= last; ++i)
            taken[i] = true;
    }
    if (runs <= 0 || (listed && !take_steps(asked_steps))) {
        std::fprintf(stderr, "usage: placed_reader RUNS [STEP (0-%d) | STEPS (0-3,6-8)] | --steps\n", step_count - 1);
        return 2;
    }
    if (sem_init(&started, 0, 0) != 0)
        die("sem_init", errno);
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        die("sched_getaffinity", errno);
    // The reader keeps to the first processor it may use, or to READER_CPU:
    // a number, or "start" for the one it starts on; the other threads to
    // the rest.
    const char* asked_cpu = std::getenv("READER_CPU");
    if (asked_cpu == nullptr || *asked_cpu == '\0') {
        reader_cpu_wanted = 0;
        while (reader_cpu_wanted < CPU_SETSIZE && !on(reader_cpu_wanted, allowed))
            ++reader_cpu_wanted;
    } else if (std::strcmp(asked_cpu, "start") == 0) {
        reader_cpu_wanted = sched_getcpu();
    } else {
        reader_cpu_wanted = static_cast<int>(std::strtol(asked_cpu, nullptr, 10));
    }
    if (!on(reader_cpu_wanted, allowed) || CPU_COUNT(&allowed) < 2)
        die("placing the threads: two processors are needed", EINVAL);
    const auto reader_cpu_index = static_cast<unsigned>(reader_cpu_wanted);
    CPU_ZERO(&reader_set);
    CPU_SET(reader_cpu_index, &reader_set);
    others_set = allowed;
    CPU_CLR(reader_cpu_index, &others_set);
    if (from(1) && sched_setaffinity(0, sizeof reader_set, from(4) ? &reader_set : &others_set) != 0)
        die("sched_setaffinity", errno);
    pthread_t releaser{};
    pthread_t one_sampler{};
    if (from(2) && !from(4))
        start(one_sampler, sampler, &reader_set);
    if (from(5))
        start(releaser, releasing, from(1) ? &others_set : nullptr);

    long misplaced = 0;
    long releases_beside_reader = 0;
    for (long run = 1; run <= runs; ++run) {
        if (pthread_barrier_init(&ready, nullptr, 2) != 0 || pthread_barrier_init(&release_barrier, nullptr, 2) != 0)
            die("pthread_barrier_init", EINVAL);
        release_word = 0;
        first_taken = false;
        released = 0;
        releaser_cpu = -1;
        pthread_t thread;
        start(thread, watched, &others_set);
        pthread_barrier_wait(&ready);
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/task/%d/stat", getpid(), observed_tid.load());
        fd = open(path, O_RDONLY);
        if (fd < 0)
            die(path, errno);
        pthread_t helper;
        if (!from(4)) {
            if (!from(2)) {
                start(helper, sampler, &reader_set);
            } else {
                std::atomic_ref<int>(sample_word).store(1, std::memory_order_release);
                futex(&sample_word, FUTEX_WAKE_PRIVATE, 1);
            }
            while (!first_taken.load(std::memory_order_acquire)) {
            }
            releaser_cpu = sched_getcpu();
            let_go();
            if (from(2))
                sleep_while(&sample_word, 1);
        } else if (!from(5)) {
            start(helper, releasing, &others_set);
            read_back_to_back();
        } else {
            std::atomic_ref<int>(ask_word).store(1, std::memory_order_release);
            futex(&ask_word, FUTEX_WAKE_PRIVATE, 1);
            read_back_to_back();
        }
        if ((!from(2) || (from(4) && !from(5))) && pthread_join(helper, nullptr) != 0)
            die("pthread_join", EINVAL);
        if (pthread_join(thread, nullptr) != 0)
            die("pthread_join", EINVAL);
        close(fd);
        pthread_barrier_destroy(&ready);
        pthread_barrier_destroy(&release_barrier);
        // The releaser's last word comes after the release, so wait for it.
        while (from(5) && releaser_cpu.load() < 0)
            sched_yield();
        releases_beside_reader += releaser_cpu == reader_cpu_wanted;
        misplaced += reader_cpu != reader_cpu_wanted || !on(observed_cpu, others_set) ||
                     (from(1) && !on(releaser_cpu, others_set));
        print_run(run);
    }
    if (from(2) && !from(4)) {
        std::atomic_ref<int>(sample_word).store(2, std::memory_order_release);
        futex(&sample_word, FUTEX_WAKE_PRIVATE, 1);
        pthread_join(one_sampler, nullptr);
    }
    if (from(5)) {
        std::atomic_ref<int>(ask_word).store(2, std::memory_order_release);
        futex(&ask_word, FUTEX_WAKE_PRIVATE, 1);
        pthread_join(releaser, nullptr);
    }
    std::printf(
        "placed: steps %s, reader on %d, watched thread on others, releaser %s (beside the reader in %ld runs); "
        "%ld of %ld runs elsewhere\n",
        asked_steps, reader_cpu_wanted, from(1) ? "on others" : "anywhere", releases_beside_reader, misplaced, runs);
    return misplaced == 0 ? 0 : 1;
}
