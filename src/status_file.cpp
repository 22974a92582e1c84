#include "status_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "report.h"

void status_path(char** path, int tid)
{
    *path = nullptr;
    if (asprintf(path, "/proc/%d/task/%d/stat", getpid(), tid) < 0 || *path == nullptr)
        fail("asprintf", errno);
}

int open_status(const char* path)
{
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        fail("open", errno);
    return fd;
}

int state_letter(std::string_view reading)
{
    // memrchr rather than rfind: a byte-by-byte rfind over a 300-byte line
    // costs a twentieth of the read itself, which the trace repeats back to
    // back.
    const void* found = memrchr(reading.data(), ')', reading.size());
    if (found == nullptr)
        return -1;
    const auto paren = static_cast<std::size_t>(static_cast<const char*>(found) - reading.data());
    if (reading.size() - paren < 3)
        return -1;
    return static_cast<unsigned char>(reading[paren + 2]);
}

reading read_status(int fd, std::span<char, read_size> buffer)
{
    // Always offset 0 of the descriptor opened while the thread lived: the
    // path may name nothing, or another task, by now.
    const ssize_t n = pread(fd, buffer.data(), buffer.size(), 0);
    if (n == 0)
        return {n, -1, ENODATA};
    if (n < 0)
        return {n, -1, errno};
    const int state = state_letter({buffer.data(), static_cast<size_t>(n)});
    return {n, state, state < 0 ? EBADMSG : 0};
}
