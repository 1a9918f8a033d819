#include "phonemizer_client.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "channel.h"
#include "client_test_hooks.h"
#include "failure_text.h"
#include "helper_process.h"
#include "log.h"
#include "phonemizer_protocol.h"
#include "spare_pool.h"

namespace velto::phonemizer_client {
namespace {

namespace protocol = phonemizer_protocol;
using phonemizer::end_helper;
using phonemizer::failure_text;
using phonemizer::helper_process;
using phonemizer::set_failure;
using phonemizer::transfer;
using protocol::monotonic_ms;

// An 8 KB text takes espeak-ng milliseconds; seconds mean it is stuck.
constexpr int DEFAULT_REPLY_TIMEOUT_MS = 5000;
// Reading espeak-ng's data takes tens of milliseconds on a quiet machine.
constexpr int START_TIMEOUT_MS = 10000;
// espeak-ng keeps memory for every voice selection (about 1.3 kB), so a host
// that alternates voices grows its helper; past this growth, or this much
// CPU time, the helper is replaced by a fresh one between two calls.
constexpr uint32_t RETIRE_GROWTH_KB = 8 * 1024;
constexpr uint32_t RETIRE_CPU_MS = 120 * 1000;

// What every helper is started with, and the bound on one answer.
struct client_settings {
    bool started = false;
    bool default_data_path = true;
    char data_path[4096] = "";
    int reply_timeout_ms = DEFAULT_REPLY_TIMEOUT_MS;
};

client_settings g_settings;

const char *data_path() { return g_settings.default_data_path ? nullptr : g_settings.data_path; }

// One helper and what the conversation with it stands at.
struct connection {
    helper_process process;
    bool handshake_pending = false;  // its first words are not read yet
    uint32_t start_rss_kb = 0;
    int answers_pending = 0;  // prepare_voice's answers not read yet
    failure_text failure;     // outlives the helper it tells of
    // Room for one request: header, voice name and text.
    char request[sizeof(protocol::request_header) + protocol::MAX_VOICE_NAME + protocol::MAX_TEXT];
};

connection g_connection;

bool running(const connection &c) { return c.process.pid != 0; }

void end_connection(connection &c, char *status_text = nullptr, size_t size = 0) {
    if (!running(c)) {
        return;
    }
    end_helper(c.process, status_text, size);
    c.handshake_pending = false;
    c.start_rss_kb = 0;
    c.answers_pending = 0;
}

// Records what became of a helper whose conversation failed, and ends it.
void fail_helper(connection &c, transfer what, int timeout_ms) {
    const int error_number = errno;
    char status[160] = "";
    end_connection(c, status, sizeof status);
    phonemizer::describe_failed_transfer(c.failure, what, timeout_ms, error_number, status);
}

bool spawn(connection &c) {
    if (!phonemizer::spawn_helper(c.process, data_path(), c.failure)) {
        return false;
    }
    c.handshake_pending = false;
    c.start_rss_kb = 0;
    c.answers_pending = 0;
    return true;
}

enum class start_result { started, espeak_failed, failed };

// Once per process: each helper on such a kernel is the same.
void tell_if_without_landlock(int32_t sandbox_flags) {
    static std::atomic<bool> told{false};
    if ((sandbox_flags & protocol::SANDBOX_WITHOUT_LANDLOCK) != 0 && !told.exchange(true)) {
        log_info(
            "The phonemizer helper runs without Landlock (the kernel has none): its system-call filter alone "
            "confines it\n");
    }
}

// Waits for espeak-ng to start in a helper just spawned.
start_result await_handshake(connection &c, int *espeak_result) {
    protocol::reply_header hello{};
    const transfer got = phonemizer::receive(c.process.socket, &hello, sizeof hello, monotonic_ms() + START_TIMEOUT_MS);
    if (got != transfer::done || hello.magic != protocol::MAGIC) {
        fail_helper(c, got == transfer::done ? transfer::closed : got, START_TIMEOUT_MS);
        return start_result::failed;
    }
    *espeak_result = hello.status;
    if (hello.status < 0) {
        end_connection(c);
        return start_result::espeak_failed;
    }
    c.start_rss_kb = hello.rss_kb;
    tell_if_without_landlock(hello.count);
    return start_result::started;
}

// Spawns a helper and waits for espeak-ng to start in it.
start_result start_helper(connection &c, int *espeak_result) {
    if (!spawn(c)) {
        return start_result::failed;
    }
    return await_handshake(c, espeak_result);
}

void log_start_failure(const connection &c) {
    log_error("espeak-ng could not start with the data in %s: the phonemizer %s\n",
              g_settings.default_data_path ? "(default)" : g_settings.data_path, c.failure.text);
}

void retire_if_grown(connection &c, const protocol::reply_header &reply) {
    if (reply.rss_kb > c.start_rss_kb + RETIRE_GROWTH_KB || reply.cpu_ms > RETIRE_CPU_MS) {
        end_connection(c);
    }
}

// Reads the answers to prepare_voice's requests. Whatever they say, the next
// request selects its voice again if it must, and reports a refusal itself;
// a helper that cannot give them is ended quietly, as no text was lost with
// it.
void collect_pending_answers(connection &c) {
    for (; running(c) && c.answers_pending > 0; --c.answers_pending) {
        protocol::reply_header reply{};
        const transfer got =
            phonemizer::receive(c.process.socket, &reply, sizeof reply, monotonic_ms() + g_settings.reply_timeout_ms);
        if (got != transfer::done || reply.magic != protocol::MAGIC || reply.count != 0) {
            end_connection(c);
            return;
        }
        retire_if_grown(c, reply);
    }
}

// In a child forked while its parent held spares: takes one, whose first
// words (and any answers to the parent's requests) are still to be read.
void adopt_spare(connection &c) {
    int answers = 0;
    if (phonemizer::adopt_spare(c.process, &answers, g_settings.reply_timeout_ms)) {
        c.handshake_pending = true;
        c.start_rss_kb = 0;
        c.answers_pending = answers;
    }
}

// A helper that is not ours (we were forked), or that ended or spoke while
// idle, is replaced quietly: no text was lost. A child takes a spare its
// parent started for it first, if there is one.
void drop_stale_helper(connection &c) {
    phonemizer::collect_released_spares();
    if (running(c) && c.process.owner != getpid()) {
        end_connection(c);
    }
    if (!running(c)) {
        adopt_spare(c);
    }
    if (!running(c)) {
        return;
    }
    if (c.handshake_pending) {
        c.handshake_pending = false;
        int espeak_result = 0;
        if (await_handshake(c, &espeak_result) != start_result::started) {
            end_connection(c);  // one of our own reports what is wrong
            return;
        }
    }
    collect_pending_answers(c);
    if (!running(c)) {
        return;
    }
    pollfd p{c.process.socket, POLLIN, 0};
    if (poll(&p, 1, 0) != 0) {
        end_connection(c);
    }
}

size_t build_request(connection &c, const char *voice_name, size_t voice_length, const char *text, size_t length,
                     int max) {
    const protocol::request_header header{protocol::MAGIC, static_cast<uint32_t>(voice_length),
                                          static_cast<uint32_t>(length), max};
    std::memcpy(c.request, &header, sizeof header);
    std::memcpy(c.request + sizeof header, voice_name, voice_length);
    std::memcpy(c.request + sizeof header + voice_length, text, length);
    return sizeof header + voice_length + length;
}

bool reply_well_formed(const protocol::reply_header &reply, int max_codepoints) {
    return reply.magic == protocol::MAGIC && reply.count >= 0 && reply.count <= protocol::MAX_REPLY_CODEPOINTS &&
           reply.count <= (max_codepoints > 0 ? max_codepoints : 0) &&
           (reply.status == protocol::STATUS_OK || reply.status == protocol::STATUS_VOICE_REFUSED);
}

// One request and its reply on a running helper.
outcome ask(connection &c, size_t request_length, int32_t *out, int max_codepoints, int *count) {
    const int64_t deadline = monotonic_ms() + g_settings.reply_timeout_ms;
    transfer got = phonemizer::send_all(c.process.socket, c.request, request_length, deadline);
    protocol::reply_header reply{};
    if (got == transfer::done) {
        got = phonemizer::receive(c.process.socket, &reply, sizeof reply, deadline);
    }
    if (got == transfer::done && !reply_well_formed(reply, max_codepoints)) {
        end_connection(c);
        set_failure(c.failure, "sent a malformed reply and was ended");
        return outcome::failed;
    }
    if (got == transfer::done && reply.count > 0) {
        got = phonemizer::receive(c.process.socket, out, sizeof(int32_t) * static_cast<size_t>(reply.count), deadline);
    }
    if (got != transfer::done) {
        fail_helper(c, got, g_settings.reply_timeout_ms);
        return outcome::failed;
    }
    retire_if_grown(c, reply);
    if (reply.status == protocol::STATUS_VOICE_REFUSED) {
        return outcome::voice_refused;
    }
    *count = reply.count;
    return outcome::ok;
}

outcome phonemize_on(connection &c, const char *voice_name, const char *text, size_t length, int32_t *out,
                     int max_codepoints, int *count) {
    *count = 0;
    const size_t voice_length = std::strlen(voice_name);
    if (voice_length > protocol::MAX_VOICE_NAME) {
        return outcome::voice_refused;
    }
    if (length > protocol::MAX_TEXT) {
        length = protocol::MAX_TEXT;
    }
    drop_stale_helper(c);
    if (!running(c)) {
        int espeak_result = 0;
        const start_result started = start_helper(c, &espeak_result);
        if (started == start_result::espeak_failed) {
            set_failure(c.failure, "could not start espeak-ng (code %d)", espeak_result);
        }
        if (started != start_result::started) {
            return outcome::failed;
        }
    }
    const size_t request_length = build_request(c, voice_name, voice_length, text, length, max_codepoints);
    return ask(c, request_length, out, max_codepoints, count);
}

// Asks a helper to select a voice; the answer is read by its next call. A
// helper that cannot take the request is ended.
void send_voice_request(connection &c, size_t request_length) {
    if (phonemizer::send_all(c.process.socket, c.request, request_length,
                             monotonic_ms() + g_settings.reply_timeout_ms) == transfer::done) {
        ++c.answers_pending;
    } else {
        end_connection(c);
    }
}

}  // namespace

bool begin_start(const char *data_path) {
    end_connection(g_connection);
    phonemizer::release_spares();
    g_settings.started = false;
    g_settings.default_data_path = data_path == nullptr;
    std::snprintf(g_settings.data_path, sizeof g_settings.data_path, "%s", data_path ? data_path : "");
    if (!spawn(g_connection)) {
        log_start_failure(g_connection);
        return false;
    }
    return true;
}

bool finish_start() {
    if (!running(g_connection)) {
        return false;
    }
    int espeak_result = 0;
    switch (await_handshake(g_connection, &espeak_result)) {
        case start_result::started:
            g_settings.started = true;
            return true;
        case start_result::espeak_failed:
            log_error("Failed to initialize espeak-ng (code %d)\n", espeak_result);
            return false;
        case start_result::failed:
            break;
    }
    log_start_failure(g_connection);
    return false;
}

void stop() {
    end_connection(g_connection);
    phonemizer::release_spares();
    phonemizer::collect_released_spares();
    g_settings.started = false;
}

void prepare_voice(const char *voice_name) {
    connection &c = g_connection;
    drop_stale_helper(c);
    const size_t voice_length = std::strlen(voice_name);
    if (voice_length > protocol::MAX_VOICE_NAME) {
        return;
    }
    // An empty text with no room for code points only selects the voice.
    const size_t request_length = build_request(c, voice_name, voice_length, "", 0, 0);
    if (running(c)) {
        send_voice_request(c, request_length);
    }
    phonemizer::send_to_idle_spares(c.request, request_length, g_settings.reply_timeout_ms);
}

int prepare_forks(int count) {
    phonemizer::release_spares();
    phonemizer::collect_released_spares();
    if (!g_settings.started || count <= 0) {
        return 0;
    }
    return phonemizer::start_spares(count, data_path());
}

outcome phonemize(const char *voice_name, const char *text, size_t length, int32_t *out, int max_codepoints,
                  int *count) {
    return phonemize_on(g_connection, voice_name, text, length, out, max_codepoints, count);
}

const char *failure() { return g_connection.failure.text; }

pid_t helper_pid() { return g_connection.process.owner == getpid() ? g_connection.process.pid : 0; }

std::vector<pid_t> spare_helper_pids() { return phonemizer::spare_pids(); }

void set_reply_timeout_ms(int milliseconds) {
    g_settings.reply_timeout_ms = milliseconds > 0 ? milliseconds : DEFAULT_REPLY_TIMEOUT_MS;
}

}  // namespace velto::phonemizer_client
