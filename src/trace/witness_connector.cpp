// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// connector: a thread of ours on a netlink proc connector socket, as
// pwait-style tools and audit agents listen; "exit" when the watched
// task's PROC_EVENT_EXIT arrives. The kernel sends it for each thread, after
// exit_notify: its parent may have been told, and may have reaped it,
// first. Unavailable without the connector, or without the permission to
// listen (CAP_NET_ADMIN before 6.6).
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/futex.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "clock.h"
#include "fail.h"
#include "futex.h"
#include "parked.h"
#include "sys.h"
#include "witness.h"

namespace {

// Disarm waits at most just under this long for the listener to hear the exit before it stops the
// listener.
constexpr long heard_wait_ns = 1'000'000'000;
// Each poll in acknowledged waits this long; a silent wait is taken as no answer (ETIMEDOUT),
// which makes the witness unavailable.
constexpr int ack_wait_ms = 1000;
// The connector header that sits between the netlink header and the proc_event, in requests and in
// received messages alike.
constexpr std::size_t cn_header = sizeof(cn_msg);
constexpr std::size_t message_size = 8192;

int sock = -1;
int stop_fd = -1;
unavailable_reason refused;
// Set once the LISTEN request is sent, so that close_socket sends IGNORE only while subscribed;
// close_socket also runs at exit.
bool listening;
parked_thread listener;
std::atomic<pid_t> target;
// Futex word: 0 while the listener works for an arm, 1 once it has stopped; disarm sleeps on it.
alignas(4) int heard_word;
// Set by the listener before each poll, so arm returns only once the listener is about to wait;
// cleared when it stops.
std::atomic<bool> polling;
std::atomic<std::int64_t> poll_called;
// Stays 0 unless the target's exit was heard; disarm then gives no answer.
std::atomic<std::int64_t> heard_at;
// Used by acknowledged during start, before the listener runs, and afterwards only by the
// listener.
alignas(std::uint64_t) char messages[message_size];

// Tells the connector to send us every process event, or no more.
int subscribe(proc_cn_mcast_op op)
{
    // The netlink header, then a cn_msg, then the op; nlmsg_len covers all of it.
    struct {
        nlmsghdr header;
        char payload[cn_header + sizeof(op)];
    } request{};
    cn_msg cn{};
    cn.id = {CN_IDX_PROC, CN_VAL_PROC};
    cn.len = sizeof(op);
    std::memcpy(request.payload, &cn, cn_header);
    std::memcpy(request.payload + cn_header, &op, sizeof(op));
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = NLMSG_DONE;
    request.header.nlmsg_pid = static_cast<std::uint32_t>(getpid());
    // 0 when the whole request went out, otherwise errno.
    return send(sock, &request, sizeof(request), 0) == static_cast<ssize_t>(sizeof(request)) ? 0 : errno;
}

// Each process event in `length` bytes of messages, until `each` says stop.
template <typename Each>
bool each_event(std::size_t length, Each each)
{
    constexpr std::size_t align = 4;
    // The netlink header rounded up to 4 bytes; the cn_msg and the proc_event follow it.
    constexpr std::size_t header = (sizeof(nlmsghdr) + align - 1) & ~(align - 1);
    std::size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= length) {
        nlmsghdr h{};
        std::memcpy(&h, messages + offset, sizeof h);
        // A length smaller than a header, or one running past the bytes received, ends the walk,
        // so nothing beyond `length` is read.
        if (h.nlmsg_len < sizeof h || offset + h.nlmsg_len > length)
            break;
        // A message too short to hold a whole proc_event is skipped.
        if (h.nlmsg_len >= header + cn_header + sizeof(proc_event)) {
            proc_event event{};
            std::memcpy(&event, messages + offset + header + cn_header, sizeof event);
            if (each(event))
                return true;
        }
        // The next message starts at this one's length rounded up to 4: an nlmsg_len of 61 moves
        // the offset on by 64.
        offset += (h.nlmsg_len + align - 1) & ~(align - 1);
    }
    return false;
}

// The connector's answer to our subscription: 0 or its error.
int acknowledged()
{
    for (;;) {
        pollfd ready{sock, POLLIN, 0};
        const int n = poll(&ready, 1, ack_wait_ms);
        if (n == 0)
            return ETIMEDOUT;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("poll", errno);
        const ssize_t got = recv(sock, messages, sizeof messages, 0);
        if (got < 0 && (errno == EINTR || errno == ENOBUFS))
            continue;
        if (got < 0)
            fail("recv", errno);
        // Stays -1 unless a PROC_EVENT_NONE acknowledgement is found; other process events
        // arriving first are skipped, and the loop polls again.
        int error = -1;
        each_event(static_cast<std::size_t>(got), [&error](const proc_event& e) {
            if (e.what != proc_event::PROC_EVENT_NONE)
                return false;
            error = static_cast<int>(e.event_data.ack.err);
            return true;
        });
        if (error >= 0)
            return error;
    }
}

bool target_exit(std::size_t length)
{
    // The kernel puts the exiting thread's id in process_pid, so the watched tid is matched
    // against it.
    const pid_t tid = target.load(std::memory_order_relaxed);
    return each_event(length, [tid](const proc_event& e) {
        return e.what == proc_event::PROC_EVENT_EXIT && e.event_data.exit.process_pid == tid;
    });
}

// The listener's work for a run: until the task's exit, or a stop.
void listen_for_exit()
{
    for (;;) {
        // Stamped before polling is published, so the recorded start is never later than the wait
        // itself.
        poll_called.store(monotonic_ns(), std::memory_order_relaxed);
        polling.store(true, std::memory_order_release);
        pollfd ready[2] = {{sock, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll", errno);
        }
        // When both descriptors are ready, the stop wins and a pending exit is left unread.
        if ((ready[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            if (read(stop_fd, &count, sizeof count) < 0)
                fail("read", errno);
            break;
        }
        const ssize_t got = recv(sock, messages, sizeof messages, 0);
        // ENOBUFS: events of other tasks overflowed the socket; ours may be
        // among those lost, and is then never heard.
        if (got < 0 && (errno == EINTR || errno == ENOBUFS))
            continue;
        if (got < 0)
            fail("recv", errno);
        if (target_exit(static_cast<std::size_t>(got))) {
            heard_at.store(monotonic_ns(), std::memory_order_relaxed);
            break;
        }
    }
    polling.store(false, std::memory_order_relaxed);
    // Set last, after heard_at, so disarm sees the stamp once it wakes.
    store_and_wake(&heard_word, 1);
}

void close_socket()
{
    // The unsubscribe's result is ignored: the socket is closed next anyway.
    if (listening)
        (void)subscribe(PROC_CN_MCAST_IGNORE);
    listening = false;
    close_witness_fd(sock);
    close_witness_fd(stop_fd);
}

void start()
{
    // Cleared on each start, so an earlier refusal does not carry over.
    refused = {};
    sock = socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
    if (sock < 0) {
        // No connector, or no permission, makes the witness unavailable; any other error is fatal.
        if (errno != EPROTONOSUPPORT && errno != EAFNOSUPPORT && errno != EACCES && errno != EPERM)
            fail("socket", errno);
        refused = {"socket NETLINK_CONNECTOR", errno};
        return;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Joins the proc connector's multicast group.
    address.nl_groups = CN_IDX_PROC;
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EPERM && errno != EACCES)
            fail("bind", errno);
        refused = {"bind", errno};
        close_socket();
        return;
    }
    const int sent = subscribe(PROC_CN_MCAST_LISTEN);
    if (sent != 0)
        fail("send", sent);
    // Set before the acknowledgement is awaited, so a refused or silent subscription is still
    // unsubscribed by close_socket.
    listening = true;
    const int ack = acknowledged();
    if (ack != 0) {
        refused = {"PROC_CN_MCAST_LISTEN", ack};
        close_socket();
        return;
    }
    stop_fd = eventfd(0, EFD_CLOEXEC);
    if (stop_fd < 0)
        fail("eventfd", errno);
    // Registered only once across starts, so a process that exits without end still unsubscribes.
    static bool cleanup_registered;
    if (!cleanup_registered && atexit(close_socket) != 0)
        fail("atexit", ENOMEM);
    cleanup_registered = true;
    start_parked(listener, listen_for_exit);
}

void end()
{
    if (is_unavailable(refused))
        return;
    end_parked(listener);
    close_socket();
}

unavailable_reason arm(const watched_task& task)
{
    if (is_unavailable(refused))
        return refused;
    target.store(task.tid, std::memory_order_relaxed);
    heard_at.store(0, std::memory_order_relaxed);
    heard_word = 0;
    ask_parked(listener);
    // Events already queue on the socket from start on; arm waits only so that poll_called is
    // stamped for this run.
    while (!polling.load(std::memory_order_acquire))
        sched_yield();
    return {};
}

void disarm(witness_answers& answers)
{
    if (is_unavailable(refused))
        return;
    // tv_nsec must stay below one second, hence 999999999 ns.
    timespec wait{0, heard_wait_ns - 1};
    if (std::atomic_ref<int>(heard_word).load(std::memory_order_acquire) == 0)
        sys_futex_wait(&heard_word, FUTEX_WAIT_PRIVATE, 0, &wait);
    // Still not heard: the listener is stopped through the eventfd, and disarm sleeps until the
    // listener sets the word.
    if (std::atomic_ref<int>(heard_word).load(std::memory_order_acquire) == 0) {
        const std::uint64_t one = 1;
        if (write(stop_fd, &one, sizeof one) < 0)
            fail("write", errno);
        sleep_while(&heard_word, FUTEX_WAIT_PRIVATE, 0);
    }
    const std::int64_t at = heard_at.load(std::memory_order_relaxed);
    // The answer spans from the listener's last poll call to the moment it heard the exit.
    if (at != 0)
        answer_of(answers, witness_event::connector_exit) = {true, poll_called.load(std::memory_order_relaxed), at, 0};
}

}  // namespace

// There is no ask step: this witness answers only at disarm.
const witness_steps connector_steps = {.start = start, .end = end, .arm = arm, .ask = nullptr, .disarm = disarm};
