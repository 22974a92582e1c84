// Sampling of the observed thread's status file until the verdict.
#pragma once

#include <span>
#include <string_view>

inline constexpr unsigned read_size = 1024;
inline constexpr unsigned pause_microseconds = 100000;

// The state letter of one reading of /proc/PID/task/TID/stat: the byte two
// past the last ')' (the command name may itself hold ") X"). Returns -1 when
// the reading has no ')' or fewer than two bytes after it. Looks at nothing
// outside `reading`.
int state_letter(std::string_view reading);

// Reads `fd` at offset 0 every pause_microseconds and prints a sample report
// for each reading. Returns once a reading shows X and the termination report
// is printed; every other outcome ends the process.
void sample_status(int fd, std::span<char, read_size> buffer);
