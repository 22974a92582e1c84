// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// exitwatch-account EVENTS RUNS: the kernel's account (account.h) of each
// run in RUNS (exitwatch-trace's --json output) by the tracepoints in EVENTS
// (a tracefs instance's trace), one verdict a line. Status 0 once every run
// is judged (agreeing or not), 2 when a file cannot be read.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "account.h"

namespace {

bool slurp(const char* path, std::string& text)
{
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "exitwatch-account: open %s: %s\n", path, std::strerror(errno));
        return false;
    }
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    const int error = errno;
    close(fd);
    if (n < 0) {
        std::fprintf(stderr, "exitwatch-account: read %s: %s\n", path, std::strerror(error));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: exitwatch-account EVENTS RUNS\n", stderr);
        return 2;
    }
    std::string events;
    std::string runs;
    if (!slurp(argv[1], events) || !slurp(argv[2], runs))
        return 2;
    for (const std::string& verdict : account_verdicts(events, runs))
        std::printf("%s\n", verdict.c_str());
    return std::fflush(stdout) == 0 ? 0 : 2;
}
