# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# Reads the console log of one probe (kernel-check/probe.cpp) and prints, one
# record a line, what kernel-check makes its tables and CSV files of:
#   result <TAB> kernel,machine,build,where,program,runs,course,count
#   trace  <TAB> kernel,machine,build,where,runs,x_seen,z_seen,median_end_us,p99_end_us,median_read_ns
#   row    <TAB> the exitwatch table's row
#   tracerow <TAB> the exitwatch-trace table's row
# Variables: name (the kernel's name, for a log that never says its own),
# build, where, why (what went wrong with the boot, when anything did),
# expect ("verdict": every run reaches one; "open-fails": every run fails to
# open the status file), asked (the runs the probe was asked for, of each
# program).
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
function record(program, runs, course, count) {
    printf "result\t%s,%s,%s,%s,%s,%d,%s,%d\n", csv(kernel), csv(machine), csv(build), csv(where), program, runs, csv(course), count
}
# The trace's records of a kernel that reported but gave no trace summary:
# `why` says what came instead.
function no_summary(why) {
    printf "trace\t%s,%s,%s,%s,0,,,,,\n", csv(kernel), csv(machine), csv(build), csv(where)
    printf "tracerow\t%s\t%s\t%s\t0\t-\t-\t-\t-\t%s\n", kernel " (" machine ")", build, where, why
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
BEGIN { kernel = name; machine = "?"; runs = 0; due = 0; done = 0; failed = 0; problems = "" }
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
line ~ /^@@ done/ { done = 1 }
END {
    if (!reported) {
        why = "did not report" (why == "" ? "" : ": " why)
        record("exitwatch", 0, why, 0)
        record("exitwatch-trace", 0, why, 0)
        printf "trace\t%s,%s,%s,%s,0,,,,,\n", csv(kernel), csv(machine), csv(build), csv(where)
        printf "row\t%s\t%s\t%s\t0\t%s\n", kernel, build, where, why
        printf "tracerow\t%s\t%s\t%s\t0\t-\t-\t-\t-\t%s\n", kernel, build, where, why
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
        no_summary("no trace")
        exit 1
    }
    if (summary !~ /^\{"summary": /) {
        # No run was traced: the trace failed before its first.
        record("exitwatch-trace", 0, summary, 0)
        no_summary(summary)
        if (expect != "open-fails" || summary != "failed: open: No such file or directory") failed = 1
        exit failed
    }
    if (expect == "open-fails" || trace_status != 0) failed = 1
    traced_runs = number(summary, "runs")
    x = number(summary, "x_seen"); z = number(summary, "z_seen")
    end_median = number(summary, "median"); p99 = number(summary, "p99")
    read = summary; sub(/.*"read_ns": /, "", read); read = number(read, "median")
    list = summary
    sub(/.*"courses": \{/, "", list)
    sub(/\}.*/, "", list)
    # One JSON line, whole: a kernel message written into it would make any
    # figure read from it suspect.
    if (summary !~ /\}\}\}$/ || traced_runs == "" || x == "" || z == "" || end_median == "" || p99 == "" || read == "" ||
        list !~ /^("([^ "]+ )*(vanished|error|timeout)": [0-9]+(, |$))*("other": [0-9]+)?$/) {
        record("exitwatch-trace", 0, "unreadable summary", 0)
        no_summary("unreadable summary")
        exit 1
    }
    trace_problem = ""
    if (asked != "" && traced_runs + 0 != asked + 0) {
        trace_problem = traced_runs " of " asked " runs traced"
        failed = 1
    }
    while (match(list, /"[^"]*": [0-9]+/)) {
        item = substr(list, RSTART, RLENGTH)
        list = substr(list, RSTART + RLENGTH)
        c = item
        sub(/^"/, "", c)
        sub(/": [0-9]+$/, "", c)
        n = item
        sub(/.*": /, "", n)
        record("exitwatch-trace", traced_runs, c, n)
    }
    printf "trace\t%s,%s,%s,%s,%d,%d,%d,%s,%s,%s\n", csv(kernel), csv(machine), csv(build), csv(where), traced_runs, x, z, end_median, p99, read == "null" ? "" : read
    printf "tracerow\t%s\t%s\t%s\t%d\t%s\t%s\t%s us\t%s ns\t%s\n", kernel " (" machine ")", build, where, traced_runs,
        share(x, traced_runs), share(z, traced_runs), end_median, read == "null" ? "-" : read, trace_problem
    exit failed
}
