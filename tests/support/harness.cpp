// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>

// environ is this process's environment, copied into the child's envp below except for its FAULT_
// variables.
extern char** environ;

namespace {

// The posix_spawn family returns an error number instead of setting errno, so check formats rc
// itself; zero means success.
void check(int rc, const char* what)
{
    if (rc != 0)
        throw std::runtime_error(std::string(what) + ": " + strerror(rc));
}

// Reads both pipes until each has ended. Output waiting on one pipe never blocks on the other.
// poll has no timeout, so this waits for as long as the child keeps a write end open.
void drain(int out_fd, int err_fd, std::string& out, std::string& err)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            // A finished slot has fd -1, which poll ignores. A revents of zero means nothing
            // happened on that pipe this round.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[4096];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

// Spawns the program with stdout and stderr on pipes and reads both to their end before waiting
// for it. out and err then hold all it wrote, and seconds runs from spawn to reap.
Outcome launch(const Launch& how)
{
    const std::string program = how.program.empty() ? EXITWATCH_PATH : how.program;
    std::vector<std::string> env;
    // FAULT_ variables inherited from the test runner are dropped, so only how.env can set them.
    // how.env follows, and LD_PRELOAD comes last when preload is set.
    for (char** e = environ; *e != nullptr; ++e)
        if (strncmp(*e, "FAULT_", 6) != 0)
            env.emplace_back(*e);
    for (const auto& e : how.env)
        env.push_back(e);
    if (how.preload)
        env.push_back(std::string("LD_PRELOAD=") + FAULT_LIBRARY_PATH);

    // argv and envp point into program, how.args and env, which stay alive until launch returns.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : how.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps the pipe ends out of the child. The only exception is the copies dup'd to 1
    // and 2, which dup2 makes without the flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    check(posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1), "adddup2");
    check(posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2), "adddup2");
    // A clean start, whatever the test runner leaves open: the status file is fd 3.
    check(posix_spawn_file_actions_addclosefrom_np(&actions, 3), "addclosefrom");
    if (how.close_stdin)
        check(posix_spawn_file_actions_addclose(&actions, 0), "addclose");

    Outcome result;
    const auto start = std::chrono::steady_clock::now();
    check(posix_spawn(&result.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), "posix_spawn");
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must close here. While they stay open, drain would never see end of
    // file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Draining before wait4 lets a child whose output would fill a pipe finish writing.
    drain(out_pipe[0], err_pipe[0], result.out, result.err);

    int status = 0;
    rusage usage{};
    // wait4 also fills usage for the reaped child, and EINTR retries the wait.
    while (wait4(result.pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            throw std::runtime_error("wait4 failed");
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // On Linux ru_maxrss is in kilobytes.
    result.max_rss_kib = usage.ru_maxrss;
    // An exit sets exit_status and leaves signal 0. A kill sets signal and leaves exit_status at
    // -1.
    if (WIFEXITED(status))
        result.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

// Replaces {P} first, then {T}, searching again from the start after each replacement. For
// example, "{P}.{T}" with pid 42 and tid "43" gives "42.43".
std::string expand(std::string text, pid_t pid, const std::string& tid)
{
    const std::string p = std::to_string(pid);
    for (size_t at; (at = text.find("{P}")) != std::string::npos;)
        text.replace(at, 3, p);
    for (size_t at; (at = text.find("{T}")) != std::string::npos;)
        text.replace(at, 3, tid);
    return text;
}

std::string observed_tid_of(const std::string& out)
{
    // Without the multiline flag, ^ anchors to the start of out, so the creation report must be
    // the first line. Group 2 is returned: "12.12 thread creation: TTID=13\n" gives "13".
    static const std::regex creation(R"(^-?\d+\.(-?\d+) thread creation: TTID=(-?\d+)\n)");
    std::smatch m;
    return std::regex_search(out, m, creation) ? m[2].str() : std::string();
}

std::string scratch_path(const char* name)
{
    const char* dir = getenv("TMPDIR");
    // For example, pid 812 with name "status" and no TMPDIR gives /tmp/exitwatch-test-812-status.
    return std::string(dir != nullptr ? dir : "/tmp") + "/exitwatch-test-" + std::to_string(getpid()) + "-" + name;
}

std::string slurp(const std::string& path)
{
    std::string text;
    // A file that cannot be opened gives "", the same as an empty file.
    if (FILE* f = fopen(path.c_str(), "r")) {
        char chunk[4096];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;)
            text.append(chunk, n);
        fclose(f);
    }
    return text;
}

namespace {

// The helper's second thread only has to exist, so it pauses forever.
void* park(void*)
{
    for (;;)
        pause();
}

}  // namespace

namespace {

// pid 0 means no helper, and why names the step that failed.
struct Foreign {
    pid_t pid = 0;
    std::string why;
};

void stop(const Foreign& helper)
{
    // Kills and then reaps, so the helper leaves no zombie. A pid of 0 does nothing.
    if (helper.pid > 0) {
        kill(helper.pid, SIGKILL);
        waitpid(helper.pid, nullptr, 0);
    }
}

// A helper process whose first thread has the id after the process's own.
// Process ids are handed out in turn, so a child that starts a thread at once
// usually gets the next id for it; try until one does.
Foreign foreign_thread()
{
    // Each attempt either returns a helper or kills and reaps its child before the next one.
    for (int attempt = 0; attempt < 20; ++attempt) {
        int ready[2];
        if (pipe(ready) != 0)
            return {0, "pipe failed"};
        const pid_t child = fork();
        if (child < 0)
            return {0, "fork failed"};
        // The child never leaves this branch: it reports whether its thread started, then waits to
        // be killed.
        if (child == 0) {
            pthread_t thread;
            const char ok = pthread_create(&thread, nullptr, park, nullptr) == 0 ? 1 : 0;
            (void)!write(ready[1], &ok, 1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char ok = 0;
        // The read blocks until the child writes its byte, so a started thread already exists when
        // /proc is checked.
        const bool started = read(ready[0], &ok, 1) == 1 && ok == 1;
        close(ready[0]);
        // For example, child 500 needs /proc/500/task/501.
        const std::string thread = "/proc/" + std::to_string(child) + "/task/" + std::to_string(child + 1);
        if (started && access(thread.c_str(), F_OK) == 0)
            return {child, ""};
        stop({child, ""});
    }
    return {0, "no helper got consecutive ids"};
}

// The exit status the script uses when it cannot write ns_last_pid; a run that ends with it is
// skipped.
constexpr int cannot_arrange = 97;

}  // namespace

Outcome launch_beside_helper(const std::string& program, std::vector<std::string> args, pid_t& helper,
                             std::string& skip)
{
    const Foreign neighbour = foreign_thread();
    helper = neighbour.pid;
    // With no helper, skip holds the reason and the returned Outcome has its defaults.
    if (helper == 0) {
        skip = neighbour.why;
        return {};
    }
    // The shell is process 1; its child, after this write, is the helper's id.
    const std::string script = "echo " + std::to_string(helper - 1) + " >/proc/sys/kernel/ns_last_pid || exit " +
                               std::to_string(cannot_arrange) + "; \"$@\"";
    // For example, with helper 4000 the script writes 3999, so the program that sh forks through
    // "$@" gets 4000 inside the namespace. "sh" fills $0, and program starts $@.
    Launch how{.program = "/usr/bin/unshare", .args = {"--pid", "--fork", "/bin/sh", "-c", script, "sh", program}};
    how.args.insert(how.args.end(), args.begin(), args.end());
    const Outcome run = launch(how);
    // The helper is killed only after the program has been reaped.
    stop(neighbour);
    // Either the script's status or an unshare error marks the namespace as refused, but the run
    // is still returned.
    if (run.exit_status == cannot_arrange || run.err.starts_with("unshare:"))
        skip = "this machine does not allow a new PID namespace: " + run.err;
    return run;
}
