/*
 * Moves bytes over a non-blocking exchange on a socket, bounding each wait by an absolute
 * deadline. A read first spins on recv, then falls back to a loop that sleeps in poll and reads
 * whatever has arrived; a write tries send first and sleeps only when the socket takes nothing.
 * Errno is turned into a transfer value here, so callers need it only for broken.
 */
#include "channel.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <cerrno>

#include "phonemizer_protocol.h"

namespace velto::phonemizer {
namespace {

using phonemizer_protocol::monotonic_ms;
using phonemizer_protocol::monotonic_ns;

}  // namespace

ssize_t recv_spinning(int socket, void *buffer, size_t length, int64_t until_ns) {
    for (;;) {
        const ssize_t n = recv(socket, buffer, length, MSG_DONTWAIT);
        // The clock is checked after recv, so one attempt is made even when until_ns has already
        // passed.
        if (n >= 0 || (errno != EAGAIN && errno != EINTR) || monotonic_ns() >= until_ns) {
            return n;
        }
        sched_yield();
    }
}

transfer wait_readable(int socket, int64_t deadline_ms, int wake_fd) {
    for (;;) {
        const int64_t left = deadline_ms - monotonic_ms();
        if (left <= 0) {
            return transfer::timed_out;
        }
        pollfd p[2] = {{socket, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        const int ready = poll(p, wake_fd >= 0 ? 2 : 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) {
            return transfer::broken;
        }
        // A timeout or a signal goes round again, and the time left is worked out afresh, so
        // interruptions can't extend the deadline.
        if (ready <= 0) {
            continue;
        }
        // Tested before the socket, so a cancel wins when both are ready.
        if (wake_fd >= 0 && (p[1].revents & POLLIN) != 0) {
            return transfer::cancelled;
        }
        // Hang-ups and errors count as readable too; the recv that follows tells which it was.
        if (p[0].revents != 0) {
            return transfer::done;
        }
    }
}

transfer receive(int socket, void *buffer, size_t length, int64_t deadline_ms, int wake_fd, int64_t spin_ns) {
    auto *pos = static_cast<char *>(buffer);
    // An end or an error met while spinning is left to the loop below.
    const int64_t spin_until = monotonic_ns() + spin_ns;
    // All reads here share one spin_until, so the spin budget covers the whole message, not each
    // piece.
    while (spin_ns > 0 && length > 0) {
        const ssize_t n = recv_spinning(socket, pos, length, spin_until);
        if (n <= 0) {
            break;
        }
        pos += n;
        length -= static_cast<size_t>(n);
    }
    while (length > 0) {
        const transfer waited = wait_readable(socket, deadline_ms, wake_fd);
        if (waited != transfer::done) {
            return waited;
        }
        const ssize_t n = recv(socket, pos, length, MSG_DONTWAIT);
        if (n == 0) {
            return transfer::closed;
        }
        if (n < 0) {
            // Readiness was only a hint; wait again under the same deadline.
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            return errno == ECONNRESET ? transfer::closed : transfer::broken;
        }
        pos += n;
        length -= static_cast<size_t>(n);
    }
    return transfer::done;
}

transfer send_all(int socket, const void *data, size_t length, int64_t deadline_ms) {
    const auto *pos = static_cast<const char *>(data);
    while (length > 0) {
        // A short write is normal: if 6 of 10 bytes go out, pos moves by 6 and the remaining 4 are
        // tried next.
        const ssize_t n = send(socket, pos, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            pos += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EPIPE) {
            return transfer::closed;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return errno == ECONNRESET ? transfer::closed : transfer::broken;
        }
        const int64_t left = deadline_ms - monotonic_ms();
        if (left <= 0) {
            return transfer::timed_out;
        }
        pollfd p{socket, POLLOUT, 0};
        // The result can be ignored, since the next send reports any error and the check above
        // catches a timeout.
        poll(&p, 1, static_cast<int>(left));
    }
    return transfer::done;
}

}  // namespace velto::phonemizer
