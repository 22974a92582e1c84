# shellcheck shell=bash disable=SC2034 # instance_why: read by the scripts that source this
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# Sourced by scripts/validate and bench/catch-steps: a tracing instance of
# our own recording sched_process_exit and sched_switch of the tasks named
# NAME (their comm, at most 15 characters), on the mono clock (which is
# CLOCK_MONOTONIC), in a tracefs mounted in a folder of our own where none
# is. The global tracing settings are never touched; the instance is
# removed, and a tracefs we mounted unmounted, however the script ends
# (instance_close, which the caller's EXIT trap calls).
#   instance_open NAME SCRATCH: 0, or 1 with $instance_why saying why this
#     machine cannot (not root, no tracefs, no instances); exits 1 when a
#     step that should work fails.
#   instance_record FILE COMMAND...: runs the command with tracing on,
#     then writes the events and the per-CPU stats of what was lost to FILE;
#     the command's status (and exits 1 when the events cannot be read).
instance=
instance_mounted=
instance_why=

instance_close() {
    if [ -n "$instance" ] && [ -d "$instance" ]; then
        echo 0 >"$instance/tracing_on" 2>/dev/null
        echo 0 >"$instance/events/enable" 2>/dev/null
        rmdir "$instance" || echo "could not remove $instance" >&2
    fi
    instance=
    [ -n "$instance_mounted" ] && { umount "$instance_mounted" || echo "could not unmount $instance_mounted" >&2; }
    instance_mounted=
}

instance_setting() {  # file value
    echo "$2" >"$instance/$1" || { echo "writing '$2' to $1 failed" >&2; exit 1; }
}

instance_open() {  # name scratch
    local name=$1 tracefs
    if [ "$(id -u)" != 0 ]; then
        instance_why="reading the kernel's tracepoints needs root"
        return 1
    fi
    tracefs=$(awk '$3 == "tracefs" { print $2; exit }' /proc/mounts)
    if [ -z "$tracefs" ]; then
        mkdir -p "$2/tracefs"
        if ! mount -t tracefs nodev "$2/tracefs" 2>"$2/mount-error"; then
            instance_why="tracefs cannot be mounted here: $(cat "$2/mount-error")"
            return 1
        fi
        tracefs=$2/tracefs
        instance_mounted=$tracefs
    fi
    if [ ! -d "$tracefs/instances" ] || [ ! -d "$tracefs/events/sched/sched_process_exit" ]; then
        instance_why="this kernel's tracefs has no instances or no sched_process_exit"
        return 1
    fi
    instance=$tracefs/instances/$name
    mkdir "$instance" || { instance=; echo "mkdir $tracefs/instances/$name failed" >&2; exit 1; }
    instance_setting tracing_on 0
    instance_setting trace_clock mono
    instance_setting buffer_size_kb 16384
    # The exec ending's child runs on as "exe" (it execs /proc/self/exe):
    # its process's exit is the one its process's witnesses are held to.
    # Other tasks of that name are recorded too, and never looked at.
    instance_setting events/sched/sched_process_exit/filter "comm == \"$name\" || comm == \"exe\""
    instance_setting events/sched/sched_switch/filter "prev_comm == \"$name\" || prev_comm == \"exe\""
    instance_setting events/sched/sched_process_exit/enable 1
    instance_setting events/sched/sched_switch/enable 1
}

instance_record() {  # file command...
    local file=$1 status
    shift
    instance_setting trace ""
    instance_setting tracing_on 1
    "$@"
    status=$?
    instance_setting tracing_on 0
    cat "$instance/trace" "$instance"/per_cpu/cpu*/stats >"$file" || { echo "the events could not be read" >&2; exit 1; }
    return $status
}
