// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// Runs exitwatch N times and says, per run, how the thread's end looked:
//   @@ kernel <release> <machine> cpus <n>
//   @@ run <i> status <s> course <R then vanished | X | watchdog | failed: ...>
// followed by the transcript; then exitwatch-trace for N runs, and its JSON
// summary line:
//   @@ trace status <s> <summary object>
// then, where that trace ran, exitwatch-trace for N runs of every ending,
// plain (but the thread, whose plain trace is the one before), asking the
// witnesses pidfd, kill and path, and again pidfd-wait alone (witnesses
// "none", "pidfd,kill,path", "pidfd-wait"):
//   @@ trace ending <name> witnesses <list> status <s> <summary object>
// As init, each of these traces also runs under the kernel's own account:
// sched_process_exit and sched_switch of the trace's tasks in a tracing
// instance on the mono clock, lined up with the trace's runs (account.h):
//   @@ account ending <name> witnesses <list> agreed <a> checked <c>[: <the first disagreement>]
// and, where a run disagreed, what the events held for the runs:
//   @@ account detail: <a line of account_detail>
// or, where the kernel has no tracefs:
//   @@ account ending <name> witnesses <list> unavailable: <why>
// or, where it has one and the account could not be taken:
//   @@ account ending <name> witnesses <list> failed: <why>
// With gate=1 in its environment (kernel-check sets it on the kernel command
// line, and for the probes it runs itself), it then says
//   @@ gate
// and waits for a line on its standard input before it traces: kernel-check
// runs two probes at once, and lets only one trace at a time.
// As the init of a test kernel's initramfs (pid 1, started without
// arguments) it first mounts /proc and /dev, and powers the machine off at
// the end. Started with arguments it is an ordinary program, also as the
// first process of a new PID namespace.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/reboot.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "account.h"
#include "instance.h"

namespace {

bool as_init;

[[noreturn]] void die(const char* what)
{
    std::printf("@@ probe failed: %s: %s\n", what, std::strerror(errno));
    std::fflush(stdout);
    if (as_init)
        reboot(RB_AUTOBOOT);
    std::exit(2);
}

void become_init()
{
    if (mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr) != 0)
        die("mount /dev");
    const int console = open("/dev/console", O_RDWR);
    if (console < 0)
        die("open /dev/console");
    for (int fd = 0; fd < 3; ++fd)
        dup2(console, fd);
    if (console > 2)
        close(console);
    if (mount("proc", "/proc", "proc", 0, nullptr) != 0)
        die("mount /proc");
}

// Runs `argv` (its program first, then its arguments, then a null) once;
// its standard output and error, and how it ended.
std::string run_once(char* const argv[], int& status)
{
    int out[2];
    if (pipe(out) != 0)
        die("pipe");
    const pid_t child = fork();
    if (child < 0)
        die("fork");
    if (child == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv);
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char chunk[1024];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    close(out[0]);
    if (waitpid(child, &status, 0) != child)
        die("waitpid");
    return text;
}

// `text` without the line breaks it ends with.
std::string trimmed(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// What a run said last, as the course of a run that failed.
std::string failure(const std::string& text)
{
    const std::string said = trimmed(text);
    const size_t last = said.find_last_of('\n');
    return "failed: " + said.substr(last == std::string::npos ? 0 : last + 1);
}

// The trace's summary line, or what it said last when it has none.
std::string summary_of(const std::string& traced)
{
    const size_t at = traced.rfind("{\"summary\"");
    return at != std::string::npos ? trimmed(traced.substr(at)) : failure(traced);
}

// Says it is ready to trace and waits to be let go. On a console the line
// that lets it go is not echoed into the log.
void wait_at_gate()
{
    termios tty{};
    if (tcgetattr(0, &tty) == 0) {
        tty.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        if (tcsetattr(0, TCSANOW, &tty) != 0)
            die("tcsetattr");
    }
    std::printf("@@ gate\n");
    std::fflush(stdout);
    for (char c = '\0'; c != '\n';) {
        const ssize_t n = read(0, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            die("read the gate");
        if (n == 0) {
            errno = EPIPE;  // the gate was closed, not opened
            die("read the gate");
        }
    }
}

std::string course_of(const std::string& text, int status)
{
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGALRM ? "watchdog" : std::string("signal ") + strsignal(WTERMSIG(status));
    std::string course;
    for (size_t at = 0; (at = text.find(", state=", at)) != std::string::npos; at += 8)
        course += (course.empty() ? "" : " then ") + text.substr(at + 8, 1);
    if (WEXITSTATUS(status) == 0)
        return course;  // ends with X
    if (text.find(" (No such process)\n") != std::string::npos)
        return course.empty() ? "vanished at the first read" : course + " then vanished";
    return failure(text);
}

}  // namespace

int main(int argc, char** argv)
{
    as_init = getpid() == 1 && argc == 1;
    if (as_init)
        become_init();
    const char* program = argc > 1 ? argv[1] : "/exitwatch";
    int runs = argc > 2 ? std::atoi(argv[2]) : 20;
    if (as_init) {  // the kernel command line passes runs=N on to init's environment
        if (const char* n = std::getenv("runs"))
            runs = std::atoi(n);
    }

    utsname host{};
    uname(&host);
    std::printf("\n@@ kernel %s %s cpus %ld\n", host.release, host.machine, sysconf(_SC_NPROCESSORS_ONLN));
    std::string exitwatch = program;
    char* const once[] = {exitwatch.data(), nullptr};
    for (int i = 1; i <= runs; ++i) {
        int status = 0;
        const std::string text = run_once(once, status);
        const std::string course = trimmed(course_of(text, status));
        std::printf("@@ run %d status %d course %s\n%s\n", i, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                    course.c_str(), text.c_str());
        std::fflush(stdout);
    }
    if (const char* gate = std::getenv("gate"); gate != nullptr && std::strcmp(gate, "1") == 0)
        wait_at_gate();
    std::string trace = exitwatch + "-trace";
    std::string runs_flag = "-n";
    std::string count = std::to_string(runs);
    std::string json = "--json";
    std::string ending_flag = "--ending";
    std::string witness_flag = "--witness";
    int status = 0;
    char* const plain[] = {trace.data(), runs_flag.data(), count.data(), json.data(), nullptr};
    const std::string summary = summary_of(run_once(plain, status));
    std::printf("@@ trace status %d %s\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, summary.c_str());
    std::fflush(stdout);
    // Where the trace could not run at all (no /proc of our own), the
    // endings cannot either.
    const bool traced = summary.rfind("{\"summary\"", 0) == 0;
    // The kernel's account is taken in a test kernel only: on the running
    // kernel `make validate` takes it.
    bool no_tracefs = false;
    const std::string account_why = as_init ? prepare_instance(no_tracefs) : "not a test kernel";
    for (const char* ending : {"thread", "leader", "group", "exec", "process", "autoreap"}) {
        if (!traced)
            break;
        // Plain as well, so that what a witness changes is measured against
        // the same ending; the thread's plain trace is the one above.
        for (const char* witnesses : {"none", "pidfd,kill,path", "pidfd-wait"}) {
            const bool unasked = std::strcmp(witnesses, "none") == 0;
            if (unasked && std::strcmp(ending, "thread") == 0)
                continue;
            std::string e = ending;
            std::string w = witnesses;
            char* const asked[] = {trace.data(),
                                   runs_flag.data(),
                                   count.data(),
                                   ending_flag.data(),
                                   e.data(),
                                   json.data(),
                                   unasked ? nullptr : witness_flag.data(),
                                   w.data(),
                                   nullptr};
            const bool accounted = account_why.empty() && write_file(std::string(instance) + "/trace", "").empty() &&
                                   write_file(std::string(instance) + "/tracing_on", "1").empty();
            const std::string text = run_once(asked, status);
            if (as_init)
                write_file(std::string(instance) + "/tracing_on", "0");
            const std::string said = summary_of(text);
            std::printf("@@ trace ending %s witnesses %s status %d %s\n", ending, witnesses,
                        WIFEXITED(status) ? WEXITSTATUS(status) : -1, said.c_str());
            std::string events;
            std::string why;
            if (accounted && read_events(events, why)) {
                const std::vector<std::string> verdicts = account_verdicts(events, text);
                size_t agreed = 0;
                std::string first;
                for (const std::string& v : verdicts) {
                    if (v == "agreed")
                        ++agreed;
                    else if (first.empty())
                        first = ": " + v;
                }
                std::printf("@@ account ending %s witnesses %s agreed %zu checked %zu%s\n", ending, witnesses, agreed,
                            verdicts.size(), first.c_str());
                if (!first.empty())
                    for (const std::string& line : account_detail(events, text))
                        std::printf("@@ account detail: %s\n", line.c_str());
            } else if (as_init) {
                if (!accounted)
                    why = account_why.empty() ? "the instance could not be started" : account_why;
                std::printf("@@ account ending %s witnesses %s %s: %s\n", ending, witnesses,
                            no_tracefs ? "unavailable" : "failed", why.c_str());
            }
            std::fflush(stdout);
        }
    }
    std::printf("@@ done\n");
    std::fflush(stdout);
    if (as_init) {
        sync();
        reboot(RB_AUTOBOOT);  // qemu runs with -no-reboot: this ends it
    }
    return 0;
}
