// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// Runs exitwatch N times and says, per run, how the thread's end looked:
//   @@ kernel <release> <machine> cpus <n>
//   @@ run <i> status <s> course <R then vanished | X | watchdog | failed: ...>
// followed by the transcript; then exitwatch-trace for N runs, and its JSON
// summary line:
//   @@ trace status <s> <summary object>
// As the init of a test kernel's initramfs (pid 1, started without
// arguments) it first mounts /proc and /dev, and powers the machine off at
// the end. Started with arguments it is an ordinary program, also as the
// first process of a new PID namespace.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// Runs the program once with `argument` (or none); its standard output and
// error, and how it ended.
std::string run_once(const char* program, int& status, const char* argument = nullptr, const char* json = nullptr)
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
        if (argument != nullptr)
            execl(program, program, "-n", argument, json, static_cast<char*>(nullptr));
        else
            execl(program, program, static_cast<char*>(nullptr));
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
    for (int i = 1; i <= runs; ++i) {
        int status = 0;
        const std::string text = run_once(program, status);
        const std::string course = trimmed(course_of(text, status));
        std::printf("@@ run %d status %d course %s\n%s\n", i, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                    course.c_str(), text.c_str());
        std::fflush(stdout);
    }
    const std::string trace = std::string(program) + "-trace";
    const std::string count = std::to_string(runs);
    int status = 0;
    const std::string traced = run_once(trace.c_str(), status, count.c_str(), "--json");
    // The summary, or what the trace said last when it has none.
    const size_t at = traced.rfind("{\"summary\"");
    const std::string summary = at != std::string::npos ? trimmed(traced.substr(at)) : failure(traced);
    std::printf("@@ trace status %d %s\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, summary.c_str());
    std::printf("@@ done\n");
    std::fflush(stdout);
    if (as_init) {
        sync();
        reboot(RB_AUTOBOOT);  // qemu runs with -no-reboot: this ends it
    }
    return 0;
}
