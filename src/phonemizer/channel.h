// The socket between the library and a phonemizer helper, read and written
// with a bounded spin before any sleep (both sides) and with deadlines (the
// library's side, which must never wait for a helper without end).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "phonemizer_protocol.h"

namespace velto::phonemizer {

enum class transfer { done, closed, timed_out, broken, cancelled };

// recv without blocking, tried again until it gets bytes, the end of the
// stream or an error other than EAGAIN and EINTR, or until until_ns
// (monotonic_ns) has passed. Between tries it yields the CPU, so that a
// thread waiting for it (the other side, woken on the same CPU) runs first.
// Returns what the last recv did.
ssize_t recv_spinning(int socket, void *buffer, size_t length, int64_t until_ns);

// Reads exactly length bytes, spinning for spin_ns first, by deadline_ms
// (monotonic_ms). broken leaves the cause in errno. Once wake_fd (unless -1)
// is readable, gives up with cancelled, the bytes read so far lost.
transfer receive(int socket, void *buffer, size_t length, int64_t deadline_ms, int wake_fd = -1,
                 int64_t spin_ns = phonemizer_protocol::SPIN_NS);

// Waits, without reading, until the socket has bytes to read (or its end) by
// deadline_ms (monotonic_ms): done, timed_out, broken, or cancelled once
// wake_fd (unless -1) is readable. Nothing is lost to a cancel, so the next
// reader finds the stream whole.
transfer wait_readable(int socket, int64_t deadline_ms, int wake_fd);

// Writes all of data by deadline_ms (monotonic_ms); never raises SIGPIPE.
// broken leaves the cause in errno.
transfer send_all(int socket, const void *data, size_t length, int64_t deadline_ms);

}  // namespace velto::phonemizer
