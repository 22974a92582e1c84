// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// group: a child's main thread calls _exit, which ends its second thread,
// the watched one.
#include <unistd.h>

#include "child.h"

void group_child()
{
    start_second(waiting_second);
    wait_for_release();
    _exit(0);
}
