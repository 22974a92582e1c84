# shellcheck shell=bash disable=SC2154 # work, limit and slots: set by kernel-check/kernel-check, which sources this
# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# Sourced by kernel-check/kernel-check: runs its probes $slots at a time, and
# one trace at a time. Needs $work, $limit and $slots.
#
# A probe first runs exitwatch, which is mostly its 100 ms pauses, holding
# a lock shared; then it says "@@ gate" and waits. It is let go, by a line
# on its standard input, once it holds the lock alone, and it traces holding
# it until it ends. So no trace shares the processors with anything of
# ours but another probe's idle wait at its gate, while the boots and
# exitwatch's runs overlap each other.
lock=$work/trace.lock
: >"$lock"

# Runs a command with the gate on its standard input and its output in a
# log: it has $limit s to reach the gate, and $limit s from there to its
# end. Prints the seconds from the gate's opening to the end; returns 124
# when its time ran out, else the command's status.
gated() {  # log command...
    local log=$1 gate=$work/gate.$BASHPID ended=$work/ended.$BASHPID pidfile=$work/pid.$BASHPID
    local feed hold deadline opened=0 rc=124
    shift
    mkfifo "$gate"
    # Emptied here, not by the command's redirection: a log left by an
    # earlier check must not be read as this one's gate.
    : >"$log"
    # Held open for reading and writing, the gate never reads as ended.
    exec {feed}<>"$gate" {hold}<"$lock"
    flock -s "$hold"
    (
        # A group of its own, so that a probe stopped in time takes with
        # it whatever it started (its exitwatch-trace): setsid makes it
        # the leader of a new session, in place, not being one already.
        setsid "$@" <"$gate" >>"$log" 2>&1 &
        echo $! >"$pidfile"
        status=0
        wait $! || status=$?
        echo "$status" >"$ended"
    ) {feed}>&- {hold}<&- >/dev/null &
    deadline=$((SECONDS + limit))
    until [ -s "$ended" ] || grep -q '@@ gate' "$log" 2>/dev/null || [ $SECONDS -ge $deadline ]; do
        sleep 0.2
    done
    flock -u "$hold"
    if [ ! -s "$ended" ] && grep -q '@@ gate' "$log" 2>/dev/null; then
        flock -x "$hold"
        opened=$SECONDS
        echo go >&"$feed"
        deadline=$((SECONDS + limit))
        until [ -s "$ended" ] || [ $SECONDS -ge $deadline ]; do
            sleep 0.2
        done
        opened=$((SECONDS - opened))
    fi
    if [ -s "$ended" ]; then
        wait
        rc=$(cat "$ended")
    else
        kill -- -"$(cat "$pidfile")" 2>/dev/null || :
        wait
    fi
    flock -u "$hold"
    exec {feed}>&- {hold}<&-
    rm -f "$gate" "$ended" "$pidfile"
    echo "$opened"
    return "$rc"
}

# Starts a job in the background once fewer than $slots are running.
running=0
start() {  # command...
    if [ $running -ge "$slots" ]; then
        wait -n || :
        running=$((running - 1))
    fi
    "$@" &
    running=$((running + 1))
}
