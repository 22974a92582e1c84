# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# Reads the console log of one probe (kernel-check/probe.cpp) and prints, one
# record a line, what kernel-check makes its tables and CSV files of:
#   result <TAB> kernel,machine,build,where,program,runs,course,count,ending,witnesses
#   trace  <TAB> kernel,machine,build,where,runs,x_seen,z_seen,median_end_us,p99_end_us,median_read_ns,
#                ending,witnesses,x_low,x_high,z_low,z_high,unavailable,account_agreed,account_checked,
#                then for each witness event its share of the runs and its median from the stat file's end
#                (pidfd_in, pidfd_hup, kill_gone, path_gone, pidfd_wait_woke),
#                then median_end_read_ns and how long Z and X lasted (measured, or estimated with bounds)
#   row    <TAB> the exitwatch table's row
#   tracerow <TAB> the exitwatch-trace table's row (the trace as it always ran)
#   endingrow <TAB> the table of every ending's row
# One trace record for the trace as it always ran (ending thread, witnesses
# none), and one for each ending and set of witnesses the probe asked
# (none, pidfd,kill,path and pidfd-wait; the thread's plain one is the
# trace as it always ran). The
# intervals are Wilson's at 95%, as fractions; the kernel's account is left
# empty where it was not taken, and a disagreement fails the row.
# Variables: name (the kernel's name, for a log that never says its own),
# build, where, why (what went wrong with the boot, when anything did),
# unreached (why the kernel was never booted: then the log is empty and the
# records say only that),
# expect ("verdict": every run reaches one; "open-fails": every run fails to
# open the status file), asked (the runs the probe was asked for, of each
# program), endings (the endings the probe was asked to trace with each set
# of witnesses, separated by spaces; none when it is empty). A test
# kernel's log (`where` qemu-...) also gives the kernel's own account of
# each ending's trace ("@@ account ending E witnesses W agreed A checked
# C[: first disagreement]", or "... unavailable: why" where the kernel has
# no tracefs, or "... failed: why"), exactly one readable line for each:
# one missing, failed, twice or garbled (a kernel message written into it)
# fails the row. "@@ account detail: ..." lines say what the events held.
# Exits 1 when the log is not what `expect` asks: no report, a report cut
# off, a run missing or unreadable (a kernel message written into it), fewer
# or more runs than asked, or runs that went otherwise.
function csv(field) {
    if (field ~ /[",]/) {
        gsub(/"/, "\"\"", field)
        return "\"" field "\""
    }
    return field
}
# `part` of `whole` in percent to a tenth, half up: "0.5%"; "<0.1%" for a
# share too small to show, so that once is never printed as never.
function share(part, whole,   tenths) {
    if (whole == 0) return "-"
    tenths = int((2000 * part + whole) / (2 * whole))
    if (tenths == 0 && part > 0) return "<0.1%"
    return sprintf("%d.%d%%", int(tenths / 10), tenths % 10)
}
# Wilson's 95% interval of `part` in `whole`, its lower (`upper` 0) or
# upper end, as a fraction to four places; "" when there is no run.
function wilson(part, whole, upper,   z2, p, centre, half, v) {
    if (whole == 0) return ""
    z2 = 1.959963984540054 * 1.959963984540054
    p = part / whole
    centre = (p + z2 / (2 * whole)) / (1 + z2 / whole)
    half = sqrt(z2 * (p * (1 - p) / whole + z2 / (4 * whole * whole))) / (1 + z2 / whole)
    v = upper ? centre + half : centre - half
    if (v < 0) v = 0
    if (v > 1) v = 1
    return sprintf("%.4f", v)
}
# A share with its interval, for the tables: "0.5% (0.1-2.8%)".
function share_ci(part, whole) {
    if (whole == 0) return "-"
    return sprintf("%s (%.1f-%.1f%%)", share(part, whole), 100 * wilson(part, whole, 0), 100 * wilson(part, whole, 1))
}
# Whether `course` is one the probe can write for a run that ended with
# `status`: letters joined by " then ", ending in X (status 0) or in
# " then vanished"; or one of the probe's fixed words.
function readable(course, status) {
    if (course ~ /^[^ ]( then [^ ])*$/) return status == 0 && course ~ /X$/
    if (course ~ /^[^ ]( then [^ ])* then vanished$/ || course == "vanished at the first read") return status == 1
    if (course ~ /^failed: ./) return status == 1
    return status == -1 && (course == "watchdog" || course ~ /^signal [A-Za-z0-9 ]+$/)
}
function problem(text) {
    problems = problems (problems == "" ? "" : ", ") text
    failed = 1
}
# A course of a program's runs; the trace's with the ending and witnesses it
# was asked for (exitwatch's thread returns, and it asks no witness).
function record(program, runs, course, count, ending, witnesses) {
    if (ending == "") { ending = "thread"; witnesses = "none" }
    printf "result\t%s,%s,%s,%s,%s,%d,%s,%d,%s,%s\n", csv(kernel), csv(machine), csv(build), csv(where), program, runs, csv(course), count,
        ending, csv(witnesses)
}
# The value after "key": in a JSON line of numbers, or "" when it is missing
# or not followed by the next key or the object's end.
function number(line, key,   at, rest) {
    at = index(line, "\"" key "\": ")
    if (at == 0) return ""
    rest = substr(line, at + length(key) + 4)
    if (!match(rest, /^(-?[0-9]+(\.[0-9]+)?|null)[,}]/)) return ""
    return substr(rest, RSTART, RLENGTH - 1)
}
# The witness events a summary can count, in the order of their columns.
function event_columns(summary, runs,   k, w, e, at, rest, n, from_end, out) {
    out = ""
    for (k = 1; k <= 5; k++) {
        w = event_witness[k]; e = event_name[k]
        n = ""; from_end = ""
        at = index(summary, "\"witnesses\": {")
        if (index(summary, "\"unavailable\": {") > 0 && index(substr(summary, index(summary, "\"unavailable\": {")), "\"" w "\": \"") > 0)
            at = 0  # nothing to count: the kernel could not give it
        if (at > 0) {
            rest = substr(summary, at)
            at = index(rest, "\"" w "\": {")
            if (at > 0) {
                rest = substr(rest, at)
                at = index(rest, "\"" e "\": {\"runs\": ")
                if (at > 0) {
                    rest = substr(rest, at)
                    n = number(rest, "runs")
                    from_end = number(rest, "median_from_end_us")
                    if (from_end == "null") from_end = ""
                }
            }
        }
        out = out "," (n == "" || runs == 0 ? "" : sprintf("%.4f", n / runs)) "," from_end
    }
    return out
}
# How long a letter lasted, from a summary's "z_lasts" or "x_lasts": sets
# lasts_csv to its four columns (measured us; or estimated ns with its
# bounds) and lasts_cell to the table's "2703.4 us", "~97 ns (56-164)" or
# "-"; 0 when the field is missing or garbled.
function lasts_of(summary, key,   at, rest, m, e, lo, hi) {
    lasts_csv = ",,,"; lasts_cell = "-"
    at = index(summary, "\"" key "\": ")
    if (at == 0) return 0
    rest = substr(summary, at + length(key) + 4)
    if (rest ~ /^null[,}]/) return 1
    if (match(rest, /^\{"measured_us": [0-9]+\.[0-9]\}/)) {
        m = number(rest, "measured_us")
        lasts_csv = m ",,,"; lasts_cell = m " us"
        return 1
    }
    if (match(rest, /^\{"estimated_ns": [0-9]+, "low_ns": [0-9]+, "high_ns": [0-9]+\}/)) {
        e = number(rest, "estimated_ns"); lo = number(rest, "low_ns"); hi = number(rest, "high_ns")
        lasts_csv = "," e "," lo "," hi; lasts_cell = "~" e " ns (" lo "-" hi ")"
        return 1
    }
    return 0
}
# The witnesses a summary says are unavailable, with their reasons:
# "pidfd: pidfd_open: Invalid argument; pidfd-wait: ...".
function unavailable_of(summary,   list, out, item, w, why) {
    if (!index(summary, "\"unavailable\": {")) return ""
    list = summary
    sub(/.*"unavailable": \{/, "", list)
    sub(/\}.*/, "", list)
    out = ""
    while (match(list, /"[^"]*": "[^"]*"/)) {
        item = substr(list, RSTART, RLENGTH)
        list = substr(list, RSTART + RLENGTH)
        w = item; sub(/^"/, "", w); sub(/": ".*/, "", w)
        why = item; sub(/^"[^"]*": "/, "", why); sub(/"$/, "", why)
        out = out (out == "" ? "" : "; ") w ": " why
    }
    return out
}
# The trace record of a trace that gave no figures.
function empty_trace(ending, witnesses) {
    printf "trace\t%s,%s,%s,%s,0,,,,,,%s,%s,,,,,,,%s,,,,,,,,,\n", csv(kernel), csv(machine), csv(build), csv(where), ending, csv(witnesses), empty_events
}
# The records of one trace that gave no summary: `why` says what came
# instead. Its table row goes where the trace's table has it.
function no_summary(ending, witnesses, why) {
    empty_trace(ending, witnesses)
    if (ending == "thread" && witnesses == "none")
        printf "tracerow\t%s\t%s\t%s\t0\t-\t-\t-\t-\t-\t-\t%s\n", kernel " (" machine ")", build, where, why
    else
        printf "endingrow\t%s\t%s\t%s\t%s\t%s\t0\t-\t-\t-\t-\t-\t%s\n", kernel " (" machine ")", build, where, ending, witnesses, why
}
# The records of one trace's summary line; 1 when it is not as it should be.
# The thread's trace without witnesses is the trace as it always ran
# (plain): its own table, and no kernel's account.
function trace_records(ending, witnesses, status, summary,   bad, traced_runs, x, z, end_median, p99, read, end_read, list, item, c, n, trace_problem, unavailable, plain, agreed, checked, key, z_csv, z_cell, x_csv, x_cell, lasts_read) {
    plain = ending == "thread" && witnesses == "none"
    if (summary !~ /^\{"summary": /) {
        # No run was traced: the trace failed before its first.
        record("exitwatch-trace", 0, summary, 0, ending, witnesses)
        no_summary(ending, witnesses, summary)
        return expect != "open-fails" || summary != "failed: open: No such file or directory"
    }
    bad = expect == "open-fails" || status != 0
    traced_runs = number(summary, "runs")
    x = number(summary, "x_seen"); z = number(summary, "z_seen")
    end_median = number(summary, "median"); p99 = number(summary, "p99")
    read = summary; sub(/.*"read_ns": /, "", read); read = number(read, "median")
    # A probe before the lengths were kept gave neither: empty columns.
    end_read = "null"; lasts_read = 1; z_csv = x_csv = ",,,"; z_cell = x_cell = "-"
    if (index(summary, "\"end_read_ns\": ")) {
        end_read = summary; sub(/.*"end_read_ns": /, "", end_read); end_read = number(end_read, "median")
        lasts_read = lasts_of(summary, "z_lasts"); z_csv = lasts_csv; z_cell = lasts_cell
        lasts_read = lasts_read && lasts_of(summary, "x_lasts"); x_csv = lasts_csv; x_cell = lasts_cell
    }
    list = summary
    sub(/.*"courses": \{/, "", list)
    sub(/\}.*/, "", list)
    # One JSON line, whole: a kernel message written into it would make any
    # figure read from it suspect.
    if (summary !~ /\}\}$/ || traced_runs == "" || x == "" || z == "" || end_median == "" || p99 == "" || read == "" ||
        end_read == "" || !lasts_read ||
        list !~ /^("([^ "]+ )*(vanished|error|timeout)": [0-9]+(, |$))*("other": [0-9]+)?$/ ||
        (!plain && index(summary, "\"ending\": \"" ending "\"") == 0)) {
        record("exitwatch-trace", 0, "unreadable summary", 0, ending, witnesses)
        no_summary(ending, witnesses, "unreadable summary")
        return 1
    }
    trace_problem = ""
    if (asked != "" && traced_runs + 0 != asked + 0) {
        trace_problem = traced_runs " of " asked " runs traced"
        bad = 1
    }
    if (status != 0)
        trace_problem = trace_problem (trace_problem == "" ? "" : ", ") "status " status
    while (match(list, /"[^"]*": [0-9]+/)) {
        item = substr(list, RSTART, RLENGTH)
        list = substr(list, RSTART + RLENGTH)
        c = item
        sub(/^"/, "", c)
        sub(/": [0-9]+$/, "", c)
        n = item
        sub(/.*": /, "", n)
        record("exitwatch-trace", traced_runs, c, n, ending, witnesses)
    }
    unavailable = unavailable_of(summary)
    # The kernel's account, where it was taken: every run checked, and each
    # agreeing with it.
    agreed = ""; checked = ""
    key = ending " " witnesses
    if (!plain && guest && !(key in account_agreed)) {
        bad = 1
        trace_problem = trace_problem (trace_problem == "" ? "" : "; ") "no kernel's account"
    } else if (!plain && (key in account_agreed)) {
        if (account_agreed[key] == "-") {
            trace_problem = trace_problem (trace_problem == "" ? "" : "; ") "no kernel's account: " account_note[key]
        } else if (account_agreed[key] == "failed") {
            bad = 1
            trace_problem = trace_problem (trace_problem == "" ? "" : "; ") "the kernel's account failed: " account_note[key]
        } else {
            agreed = account_agreed[key]; checked = account_checked[key]
            if (agreed + 0 != checked + 0 || checked + 0 != traced_runs + 0) {
                bad = 1
                trace_problem = trace_problem (trace_problem == "" ? "" : "; ") "the kernel's account agreed in " agreed \
                    " of " traced_runs " runs" (account_note[key] == "" ? "" : ": " account_note[key])
            } else {
                trace_problem = trace_problem (trace_problem == "" ? "" : "; ") "kernel's account: agreed in all"
            }
        }
    }
    printf "trace\t%s,%s,%s,%s,%d,%d,%d,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s%s,%s,%s,%s\n", csv(kernel), csv(machine), csv(build), csv(where),
        traced_runs, x, z, end_median, p99, read == "null" ? "" : read, ending, csv(witnesses),
        wilson(x, traced_runs, 0), wilson(x, traced_runs, 1), wilson(z, traced_runs, 0), wilson(z, traced_runs, 1),
        csv(unavailable), agreed, checked, witnesses == "none" ? empty_events : event_columns(summary, traced_runs),
        end_read == "null" ? "" : end_read, z_csv, x_csv
    if (plain)
        printf "tracerow\t%s\t%s\t%s\t%d\t%s\t%s\t%s\t%s\t%s us\t%s ns\t%s\n", kernel " (" machine ")", build, where, traced_runs,
            share_ci(x, traced_runs), x_cell, share_ci(z, traced_runs), z_cell, end_median, read == "null" ? "-" : read, trace_problem
    else
        printf "endingrow\t%s\t%s\t%s\t%s\t%s\t%d\t%s\t%s\t%s\t%s\t%s us\t%s\n", kernel " (" machine ")", build, where, ending, witnesses,
            traced_runs, share_ci(x, traced_runs), x_cell, share_ci(z, traced_runs), z_cell, end_median,
            trace_problem (trace_problem != "" && unavailable != "" ? "; " : "") (unavailable == "" ? "" : "unavailable: " unavailable)
    return bad
}
# With `header` set to results or trace-summary, the CSV file's header
# instead, and nothing else.
BEGIN {
    if (header == "results") {
        print "kernel,machine,build,where,program,runs,course,count,ending,witnesses"
        exit
    }
    if (header == "trace-summary") {
        print "kernel,machine,build,where,runs,x_seen,z_seen,median_end_us,p99_end_us,median_read_ns," \
            "ending,witnesses,x_low,x_high,z_low,z_high,unavailable,account_agreed,account_checked," \
            "pidfd_in_share,pidfd_in_from_end_us,pidfd_hup_share,pidfd_hup_from_end_us," \
            "kill_gone_share,kill_gone_from_end_us,path_gone_share,path_gone_from_end_us," \
            "pidfd_wait_woke_share,pidfd_wait_woke_from_end_us,median_end_read_ns," \
            "z_lasts_us,z_estimated_ns,z_estimated_low_ns,z_estimated_high_ns," \
            "x_lasts_us,x_estimated_ns,x_estimated_low_ns,x_estimated_high_ns"
        exit
    }
}
BEGIN {
    split("pidfd pidfd kill path pidfd-wait", event_witness, " ")
    split("in hup gone gone woke", event_name, " ")
    empty_events = ",,,,,,,,,,"
    ending_kinds = split(endings, ending_list, " ")
}
BEGIN { kernel = name; machine = "?"; runs = 0; due = 0; done = 0; failed = 0; problems = ""; guest = where ~ /^qemu-/ }
{ sub(/\r$/, "") }
{ at = index($0, "@@ "); if (at == 0) next; line = substr($0, at) }  # console escapes may lead
line ~ /^@@ kernel / { split(line, f, " "); kernel = f[3]; machine = f[4]; reported = 1; next }
line ~ /^@@ run [0-9]+ status -?[0-9]+ course / {
    split(line, f, " ")
    course = line
    sub(/^@@ run [0-9]+ status -?[0-9]+ course /, "", course)
    runs++
    if (f[3] + 0 != ++due) problem("run " f[3] " where run " due " was due")
    due = f[3] + 0
    if (!readable(course, f[5] + 0)) {
        problem("run " f[3] " unreadable")
        course = "unreadable"
    }
    if (!(course in count)) order[++kinds] = course
    count[course]++
    ok = expect == "open-fails" ? course == "failed: open: No such file or directory" : course !~ /^(failed|watchdog|signal|unreadable)/
    if (!ok) failed = 1
    next
}
line ~ /^@@ trace status / {
    split(line, f, " ")
    trace_status = f[4]
    summary = line
    sub(/^@@ trace status -?[0-9]+ /, "", summary)
    traced = 1
    next
}
line ~ /^@@ trace ending [a-z]+ witnesses [a-z,-]+ status -?[0-9]+ / {
    split(line, f, " ")
    key = f[4] " " f[6]
    if (key in ending_summary) problem("ending " f[4] " with " f[6] " twice")
    ending_status[key] = f[8]
    ending_summary[key] = line
    sub(/^@@ trace ending [^ ]+ witnesses [^ ]+ status -?[0-9]+ /, "", ending_summary[key])
    next
}
line ~ /^@@ account detail: / { next }
line ~ /^@@ account ending [a-z]+ witnesses [a-z,-]+ (agreed [0-9]+ checked [0-9]+(: .*)?|(unavailable|failed): .+)$/ {
    split(line, f, " ")
    key = f[4] " " f[6]
    if (key in account_agreed) problem("two accounts of ending " f[4] " with " f[6])
    if (f[7] == "agreed") {
        account_agreed[key] = f[8]; account_checked[key] = f[10]
        note = line; sub(/^[^:]*(: )?/, "", note)
    } else {
        account_agreed[key] = f[7] == "failed:" ? "failed" : "-"
        note = line; sub(/^[^:]*: /, "", note)
    }
    account_note[key] = note
    next
}
line ~ /^@@ account / { problem("an unreadable account: " line); next }
line ~ /^@@ done/ { done = 1 }
END {
    if (header != "") exit
    if (!reported) {
        why = unreached != "" ? unreached : "did not report" (why == "" ? "" : ": " why)
        record("exitwatch", 0, why, 0)
        record("exitwatch-trace", 0, why, 0)
        empty_trace("thread", "none")
        printf "row\t%s\t%s\t%s\t0\t%s\n", kernel, build, where, why
        printf "tracerow\t%s\t%s\t%s\t0\t-\t-\t-\t-\t-\t-\t%s\n", kernel, build, where, why
        exit 1
    }
    courses = ""
    for (k = 1; k <= kinds; k++) {
        record("exitwatch", runs, order[k], count[order[k]])
        courses = courses sprintf("%s%s: %d", k > 1 ? ", " : "", order[k], count[order[k]])
    }
    if (!done) {
        failed = 1
        record("exitwatch", runs, "cut off after " runs " runs", 0)
        courses = courses (courses == "" ? "" : ", ") "cut off after " runs " runs"
    } else if (asked != "" && runs != asked + 0) {
        problem(runs " of " asked " runs reported")
    }
    if (problems != "")
        courses = courses (courses == "" ? "" : ", ") problems
    if (why != "")
        courses = courses " (after a boot that failed: " why ")"
    printf "row\t%s\t%s\t%s\t%d\t%s\n", kernel " (" machine ")", build, where, runs, courses

    if (!traced) {
        record("exitwatch-trace", 0, "no trace", 0)
        no_summary("thread", "none", "no trace")
        exit 1
    }
    if (trace_records("thread", "none", trace_status, summary)) failed = 1
    # Every ending, plain (but the thread, traced plain above) and with
    # both sets of witnesses, where the trace ran.
    if (summary !~ /^\{"summary": /) exit failed
    for (k = 1; k <= ending_kinds; k++) {
        for (wk = 1; wk <= 3; wk++) {
            w = wk == 1 ? "none" : wk == 2 ? "pidfd,kill,path" : "pidfd-wait"
            if (wk == 1 && ending_list[k] == "thread") continue
            key = ending_list[k] " " w
            if (!(key in ending_summary)) {
                no_summary(ending_list[k], w, done ? "missing" : "cut off")
                failed = 1
            } else if (trace_records(ending_list[k], w, ending_status[key], ending_summary[key])) {
                failed = 1
            }
        }
    }
    exit failed
}
