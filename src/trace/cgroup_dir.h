// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// A cgroup v2 of the trace's own, for the cgroup witness: made under a
// cgroup v2 it may write to (the hierarchy's root, else its own cgroup, where
// that is delegated to it; in a hierarchy it mounts in a folder of its own
// where none is mounted), and removed at the trace's end, on its way out
// after a failure, or, after a kill -9, at the next trace's start.
#pragma once

#include "model.h"

inline constexpr unsigned cgroup_path_size = 512;

// Makes it. Its folder in `dir`; where no cgroup can be made, why.
unavailable_reason make_cgroup(char (&dir)[cgroup_path_size]);
// Removes it, and unmounts a hierarchy mounted for it: null, or the call
// that failed (errno says why).
const char* remove_cgroup();
