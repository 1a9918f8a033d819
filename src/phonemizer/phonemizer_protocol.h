// The conversation between the library and its phonemizer helper process
// over one socket: the helper announces how espeak-ng started, then answers
// one request per text with the filtered code points of all its clauses. A
// library may write several requests back to back; they are answered in
// order.
#pragma once

#include <time.h>

#include <cstdint>

namespace velto::phonemizer_protocol {

constexpr uint32_t MAGIC = 0x56504831;  // "VPH1"

// The helper's end of the socket, in the helper.
constexpr int HELPER_SOCKET_FD = 3;

// Bounds both sides check before trusting a length.
constexpr uint32_t MAX_VOICE_NAME = 255;
constexpr uint32_t MAX_TEXT = 8191;
// Far above what 8191 bytes of text can become, so it never cuts a result
// the library would keep.
constexpr int32_t MAX_REPLY_CODEPOINTS = 1 << 20;

// Exit statuses of a helper that stops on its own before reading any text.
constexpr int EXIT_SANDBOX_FAILED = 70;
constexpr int EXIT_BAD_ARGUMENTS = 71;

// Each side usually hears from the other within tens of microseconds (the
// reply to an ordinary sentence; the next request of a host speaking sentence
// after sentence), about what waking a blocked process takes; so each first
// looks for the other's words without sleeping, then sleeps: the helper for
// this long, the library for at most this long (spin_policy.h says how long).
constexpr int64_t SPIN_NS = 200'000;

// The clock of every spin and deadline on both sides.
inline int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
inline int64_t monotonic_ms() { return monotonic_ns() / 1000000; }

enum : int32_t {
    STATUS_OK = 0,
    STATUS_VOICE_REFUSED = 1,
    STATUS_BAD_REQUEST = 2,
};

// What the handshake says of the helper's sandbox.
enum : int32_t {
    SANDBOX_WITHOUT_LANDLOCK = 1,  // the kernel has no Landlock: the seccomp filter alone holds
};

struct request_header {
    uint32_t magic;
    uint32_t voice_length;   // bytes of the voice name that follow, no NUL
    uint32_t text_length;    // bytes of text after the voice name, no NUL
    int32_t max_codepoints;  // how many code points the caller keeps
};

// Sent once after espeak_Initialize (status is its result, count the
// SANDBOX_ flags), then once per request (status is one of the STATUS_
// values) followed by count code points. rss_kb and cpu_ms let the library retire a helper that has grown.
struct reply_header {
    uint32_t magic;
    int32_t status;
    int32_t count;
    uint32_t rss_kb;
    uint32_t cpu_ms;
};

}  // namespace velto::phonemizer_protocol
