# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# Lines up exitwatch-trace's runs with the kernel's tracepoints (see
# scripts/validate): one line per run, "agreed" or what disagreed.
#   awk -v runs_file=RUNS -f validate.awk EVENTS RUNS
# EVENTS: a tracefs instance's trace, sched_process_exit and sched_switch on
# a mono clock; RUNS: the trace's --json output.
# The events first: each exit and each switch of a task, by its tid, with
# its time in ns.
FILENAME != runs_file {
    if ($0 ~ /^#/) next
    at = -1
    for (i = 1; i <= NF; i++)
        if ($i ~ /^[0-9]+\.[0-9]+:$/) { at = i; break }
    if (at < 0) next
    t = $at; sub(/:$/, "", t)
    split(t, sec, ".")
    ns = sec[1] * 1000000000 + substr(sec[2] "000000000", 1, 9)
    event = $(at + 1)
    delete f
    for (i = at + 2; i <= NF; i++)
        if (split($i, kv, "=") == 2) f[kv[1]] = kv[2]
    if (event == "sched_process_exit:") {
        n = ++exits[f["pid"]]; exit_ns[f["pid"], n] = ns
    } else if (event == "sched_switch:") {
        n = ++switches[f["prev_pid"]]; switch_ns[f["prev_pid"], n] = ns
        switch_state[f["prev_pid"], n] = f["prev_state"]
    }
    next
}
# Then the runs of the trace, one JSON object a line.
/^\{"run": / {
    run = $0; sub(/^\{"run": /, "", run); sub(/,.*/, "", run)
    tid = $0; sub(/.*"tid": /, "", tid); sub(/,.*/, "", tid)
    rel = $0; sub(/.*"release_monotonic_ns": /, "", rel); sub(/,.*/, "", rel); rel += 0
    # The first exit of this tid after the release, and its last
    # switch after that exit.
    e = -1
    for (i = 1; i <= exits[tid]; i++)
        if (exit_ns[tid, i] >= rel) { e = exit_ns[tid, i]; break }
    if (e < 0) { print "run " run ": no sched_process_exit of task " tid; next }
    s = -1
    for (i = 1; i <= switches[tid]; i++)
        if (switch_ns[tid, i] >= e) { s = switch_ns[tid, i]; state = switch_state[tid, i] }
    if (s < 0) { print "run " run ": no sched_switch of task " tid " after its exit"; next }
    if (state != "X" && state != "Z") { print "run " run ": task " tid " last left its processor in " state; next }
    # The spans: letter, first and last reading, each in ns from the release.
    states = $0; sub(/.*"states": \[/, "", states); sub(/\].*/, "", states)
    count = split(states, span, /\}, \{/)
    verdict = "agreed"
    before = -1e18  # the end of the reading before a span
    for (i = 1; i <= count; i++) {
        letter = span[i]; sub(/.*"state": "/, "", letter); sub(/".*/, "", letter)
        reads = span[i]; sub(/.*"reads": /, "", reads); sub(/,.*/, "", reads); reads += 0
        first = span[i]; sub(/.*"first_us": /, "", first); sub(/[,}].*/, "", first)
        last = span[i]; sub(/.*"last_us": /, "", last); sub(/[,}].*/, "", last)
        first = rel + first * 1000  # to ns on the monotonic clock
        last = rel + last * 1000
        if (letter == "X" || letter == "Z") {
            if (first < e) {
                verdict = sprintf("%s read %.1f us before the task's sched_process_exit", letter, (e - first) / 1000)
                break
            }
        } else {
            # The span's last reading started after the one before it.
            started_after = reads >= 2 ? first : before
            if (started_after > s + 1000) {
                verdict = sprintf("%s read %.1f us after the task's last switch", letter, (started_after - s) / 1000)
                break
            }
        }
        before = last
    }
    print (verdict == "agreed" ? "agreed" : "run " run ": " verdict)
}
