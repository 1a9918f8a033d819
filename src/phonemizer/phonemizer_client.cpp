#include "phonemizer_client.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "cancel_token.h"
#include "channel.h"
#include "client_test_hooks.h"
#include "failure_text.h"
#include "fork_safe.h"
#include "helper_process.h"
#include "lending_pool.h"
#include "log.h"
#include "phonemizer_protocol.h"
#include "reply_pace.h"
#include "spare_pool.h"
#include "spin_policy.h"
#include "usable_cpus.h"

namespace velto::phonemizer_client {
namespace {

namespace protocol = phonemizer_protocol;
using phonemizer::end_helper;
using phonemizer::failure_text;
using phonemizer::helper_process;
using phonemizer::lending_pool;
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
// A helper left idle this long, while another is kept, ends: the extra ones
// a burst of concurrent callers started do not stay for ever.
constexpr int64_t DEFAULT_IDLE_RETIRE_MS = 30'000;

// What every helper is started with, and the bound on one answer.
struct client_settings {
    bool started = false;
    bool default_data_path = true;
    char data_path[4096] = "";
    int reply_timeout_ms = DEFAULT_REPLY_TIMEOUT_MS;
    int64_t idle_retire_ms = DEFAULT_IDLE_RETIRE_MS;
};

client_settings g_settings;

const char *data_path() { return g_settings.default_data_path ? nullptr : g_settings.data_path; }

// One helper and what the conversation with it stands at.
struct connection {
    helper_process process;
    bool handshake_pending = false;  // its first words are not read yet
    uint32_t start_rss_kb = 0;
    int answers_pending = 0;       // prepare_voice's answers not read yet
    size_t replies_abandoned = 0;  // a cancelled call left these replies unread
    int slow_replies = 0;          // in a row
    phonemizer::spin_policy spin;  // how long to look for its replies before sleeping
    failure_text failure;          // outlives the helper it tells of
    // Room for one request: header, voice name and text.
    char request[sizeof(protocol::request_header) + protocol::MAX_VOICE_NAME + protocol::MAX_TEXT];
};

// One helper per concurrent caller, up to the CPUs the process may use.
// Made once and never destroyed: a thread may still be in a call at exit.
lending_pool<connection> &pool() {
    static auto *const helpers = new lending_pool<connection>();
    return *helpers;
}

// The connection velto_init starts, between begin_start and finish_start.
connection *g_starting = nullptr;

// Guards the spares, which every call may look at (a forked child takes one).
fork_safe_mutex g_spare_mutex;

// The usual reply times of every helper of this process.
phonemizer::reply_pace g_pace;

// What went wrong in this thread's last failed call.
thread_local failure_text t_failure;

// Whether phonemize_batch sends anything, and how many times a request (or a
// batch of them) was written and its replies waited for.
std::atomic<bool> g_batches{true};
std::atomic<uint64_t> g_round_trips{0};

bool running(const connection &c) { return c.process.pid != 0; }

void end_connection(connection &c, char *status_text = nullptr, size_t size = 0) {
    if (!running(c)) {
        return;
    }
    end_helper(c.process, status_text, size);
    c.handshake_pending = false;
    c.start_rss_kb = 0;
    c.answers_pending = 0;
    c.replies_abandoned = 0;
    c.slow_replies = 0;
}

// Records what became of a helper whose conversation failed, and ends it.
void fail_helper(connection &c, transfer what, int timeout_ms) {
    const int error_number = errno;
    char status[160] = "";
    // A stall is told by its own words; how the helper ended is asked only
    // where that is the news.
    if (what == transfer::timed_out) {
        end_connection(c);
    } else {
        end_connection(c, status, sizeof status);
    }
    phonemizer::describe_failed_transfer(c.failure, what, timeout_ms, error_number, status);
}

bool spawn(connection &c) {
    if (!phonemizer::spawn_helper(c.process, data_path(), c.failure)) {
        return false;
    }
    c.handshake_pending = false;
    c.start_rss_kb = 0;
    c.answers_pending = 0;
    c.replies_abandoned = 0;
    c.slow_replies = 0;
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

// Reads and forgets one reply by deadline, checked as every reply is.
transfer discard_reply(connection &c, int64_t deadline) {
    protocol::reply_header reply{};
    transfer got = phonemizer::receive(c.process.socket, &reply, sizeof reply, deadline);
    if (got == transfer::done &&
        (reply.magic != protocol::MAGIC || reply.count < 0 || reply.count > protocol::MAX_REPLY_CODEPOINTS)) {
        got = transfer::broken;
    }
    for (int32_t left = reply.count; got == transfer::done && left > 0;) {
        int32_t scratch[1024];
        const int32_t n = left < 1024 ? left : 1024;
        got = phonemizer::receive(c.process.socket, scratch, sizeof(int32_t) * static_cast<size_t>(n), deadline);
        left -= n;
    }
    if (got == transfer::done) {
        retire_if_grown(c, reply);
    }
    return got;
}

// Reads and forgets the replies a cancelled call did not wait for, so that
// the helper serves the next request; one that cannot give them is ended
// quietly.
void discard_abandoned_replies(connection &c) {
    for (; running(c) && c.replies_abandoned > 0; --c.replies_abandoned) {
        if (discard_reply(c, monotonic_ms() + g_settings.reply_timeout_ms) != transfer::done) {
            end_connection(c);
            return;
        }
    }
}

// In a child forked while its parent held spares: takes one, whose first
// words (and any answers to the parent's requests) are still to be read.
void adopt_spare(connection &c) {
    int answers = 0;
    const std::lock_guard<fork_safe_mutex> lock(g_spare_mutex);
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
    {
        const std::lock_guard<fork_safe_mutex> lock(g_spare_mutex);
        phonemizer::collect_released_spares();
    }
    // Not ours: we were forked, or the host closed or reused the number of
    // its socket or pidfd (those numbers are the host's now, and are left
    // alone).
    if (running(c) && (c.process.owner != getpid() || !phonemizer::descriptors_still_ours(c.process))) {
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
    discard_abandoned_replies(c);
    if (!running(c)) {
        return;
    }
    pollfd p{c.process.socket, POLLIN, 0};
    if (poll(&p, 1, 0) != 0) {
        end_connection(c);
    }
}

size_t request_size(size_t voice_length, size_t length) {
    return sizeof(protocol::request_header) + voice_length + length;
}

// Writes a request into out, which has room for request_size bytes.
size_t build_request(char *out, const char *voice_name, size_t voice_length, const char *text, size_t length, int max) {
    const protocol::request_header header{protocol::MAGIC, static_cast<uint32_t>(voice_length),
                                          static_cast<uint32_t>(length), max};
    std::memcpy(out, &header, sizeof header);
    std::memcpy(out + sizeof header, voice_name, voice_length);
    std::memcpy(out + sizeof header + voice_length, text, length);
    return request_size(voice_length, length);
}

bool reply_well_formed(const protocol::reply_header &reply, int max_codepoints) {
    return reply.magic == protocol::MAGIC && reply.count >= 0 && reply.count <= protocol::MAX_REPLY_CODEPOINTS &&
           reply.count <= (max_codepoints > 0 ? max_codepoints : 0) &&
           (reply.status == protocol::STATUS_OK || reply.status == protocol::STATUS_VOICE_REFUSED);
}

// A helper that answers much slower than helpers usually do, twice in a
// row, is replaced once it has answered: each piece of a stream would wait
// as long for it.
void retire_if_slow(connection &c, size_t request_length, int64_t started_ns) {
    if (!g_pace.slow(request_length, protocol::monotonic_ns() - started_ns)) {
        c.slow_replies = 0;
        return;
    }
    if (++c.slow_replies >= 2) {
        log_info("The phonemizer helper answered over %lld times slower than usual twice in a row; it is replaced\n",
                 static_cast<long long>(phonemizer::reply_pace::SLOW_FACTOR));
        end_connection(c);
    }
}

// The rest of a reply whose header the last read (got) brought: checked
// (replies come from a helper espeak-ng may have been taken over in), its
// code points read into out, which has room for max_codepoints, and the
// helper retired if it has grown. False when the helper failed on it and was
// ended, with its failure.
bool finish_reply(connection &c, transfer got, const protocol::reply_header &reply, int max_codepoints, int32_t *out,
                  int64_t deadline) {
    if (got == transfer::done && !reply_well_formed(reply, max_codepoints)) {
        end_connection(c);
        set_failure(c.failure, "sent a malformed reply and was ended");
        return false;
    }
    if (got == transfer::done && reply.count > 0) {
        got = phonemizer::receive(c.process.socket, out, sizeof(int32_t) * static_cast<size_t>(reply.count), deadline);
    }
    if (got != transfer::done) {
        fail_helper(c, got, g_settings.reply_timeout_ms);
        return false;
    }
    retire_if_grown(c, reply);
    return true;
}

// One request and its reply on a running helper.
outcome ask(connection &c, size_t request_length, int32_t *out, int max_codepoints, int *count) {
    g_round_trips.fetch_add(1, std::memory_order_relaxed);
    const int64_t started_ns = protocol::monotonic_ns();
    const int64_t deadline = monotonic_ms() + g_settings.reply_timeout_ms;
    transfer got = phonemizer::send_all(c.process.socket, c.request, request_length, deadline);
    protocol::reply_header reply{};
    if (got == transfer::done) {
        const cancel_token *token = current_cancel_token();
        const int64_t spin_ns = phonemizer::machine_oversubscribed() ? 0 : c.spin.budget_ns(request_length);
        const int64_t sent_ns = protocol::monotonic_ns();
        got = phonemizer::receive(c.process.socket, &reply, sizeof reply, deadline, token ? token->wake_fd() : -1,
                                  spin_ns);
        c.spin.record(request_length, protocol::monotonic_ns() - sent_ns, spin_ns);
    }
    if (got == transfer::cancelled) {
        c.replies_abandoned = 1;  // the next call reads it first
        return outcome::cancelled;
    }
    if (!finish_reply(c, got, reply, max_codepoints, out, deadline)) {
        return outcome::failed;
    }
    if (running(c)) {
        retire_if_slow(c, request_length, started_ns);
    }
    if (reply.status == protocol::STATUS_VOICE_REFUSED) {
        return outcome::voice_refused;
    }
    *count = reply.count;
    return outcome::ok;
}

// A helper of this process that has nothing left to say, started first when
// none runs; false (with its failure) when none could be started.
bool ready_helper(connection &c) {
    drop_stale_helper(c);
    if (running(c)) {
        return true;
    }
    int espeak_result = 0;
    const start_result started = start_helper(c, &espeak_result);
    if (started == start_result::espeak_failed) {
        set_failure(c.failure, "could not start espeak-ng (code %d)", espeak_result);
    }
    return started == start_result::started;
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
    if (!ready_helper(c)) {
        return outcome::not_started;
    }
    const size_t length_sent = build_request(c.request, voice_name, voice_length, text, length, max_codepoints);
    return ask(c, length_sent, out, max_codepoints, count);
}

// The requests of a batch back to back in requests, as many texts as its
// bounds let in (always the first); lengths receives each one's length.
void build_batch(const char *voice_name, size_t voice_length, const std::vector<std::string> &texts, int max_codepoints,
                 std::vector<char> &requests, std::vector<size_t> &lengths) {
    for (const std::string &text : texts) {
        const size_t length = std::min<size_t>(text.size(), protocol::MAX_TEXT);
        const size_t bytes = request_size(voice_length, length);
        if (lengths.size() == MAX_BATCH_TEXTS || (!lengths.empty() && requests.size() + bytes > MAX_BATCH_BYTES)) {
            return;
        }
        const size_t at = requests.size();
        requests.resize(at + bytes);
        lengths.push_back(
            build_request(requests.data() + at, voice_name, voice_length, text.data(), length, max_codepoints));
    }
}

// Reads the next reply of a batch into out by deadline, checked as ask checks
// it. False when the helper failed on it and was ended (out tells how).
bool read_batch_reply(connection &c, int64_t deadline, int max_codepoints, batch_reply &out) {
    protocol::reply_header reply{};
    const transfer got = phonemizer::receive(c.process.socket, &reply, sizeof reply, deadline);
    // Room for the count only once the header is known to be sound.
    out.codepoints.resize(
        got == transfer::done && reply_well_formed(reply, max_codepoints) ? static_cast<size_t>(reply.count) : 0);
    if (!finish_reply(c, got, reply, max_codepoints, out.codepoints.data(), deadline)) {
        out.codepoints.clear();
        out.failure = c.failure.text;
        return false;
    }
    out.result = reply.status == protocol::STATUS_VOICE_REFUSED ? outcome::voice_refused : outcome::ok;
    if (out.result == outcome::voice_refused) {
        out.codepoints.clear();
    }
    return true;
}

// Writes a batch's requests at once and reads their replies in order, each
// within the reply timeout of the one before; a helper that fails, or is
// retired, ends the batch there. The batch is far under the socket's buffer,
// so it is written whole before any reply is read: neither side waits on the
// other.
outcome ask_batch(connection &c, const std::vector<char> &requests, const std::vector<size_t> &lengths,
                  int max_codepoints, std::vector<batch_reply> &replies) {
    g_round_trips.fetch_add(1, std::memory_order_relaxed);
    int64_t started_ns = protocol::monotonic_ns();
    const transfer sent = phonemizer::send_all(c.process.socket, requests.data(), requests.size(),
                                               monotonic_ms() + g_settings.reply_timeout_ms);
    if (sent != transfer::done) {
        fail_helper(c, sent, g_settings.reply_timeout_ms);
        replies.emplace_back().failure = c.failure.text;
        return outcome::ok;
    }
    const cancel_token *token = current_cancel_token();
    for (size_t i = 0; i < lengths.size() && running(c); ++i) {
        const int64_t deadline = monotonic_ms() + g_settings.reply_timeout_ms;
        // Only a wait that read nothing yet is cancelled: the replies left
        // are then whole, and the helper's next use reads them.
        const transfer waited = phonemizer::wait_readable(c.process.socket, deadline, token ? token->wake_fd() : -1);
        if (waited == transfer::cancelled) {
            c.replies_abandoned = lengths.size() - i;
            replies.clear();
            return outcome::cancelled;
        }
        batch_reply &reply = replies.emplace_back();
        if (waited != transfer::done) {
            fail_helper(c, waited, g_settings.reply_timeout_ms);
            reply.failure = c.failure.text;
            break;
        }
        if (!read_batch_reply(c, deadline, max_codepoints, reply)) {
            break;
        }
        if (running(c)) {
            retire_if_slow(c, lengths[i], started_ns);
        }
        started_ns = protocol::monotonic_ns();
    }
    return outcome::ok;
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

// Ends connections taken out of the pool, outside its lock.
void end_all(std::vector<std::unique_ptr<connection>> &connections) {
    for (const std::unique_ptr<connection> &c : connections) {
        end_connection(*c);
    }
    connections.clear();
}

void end_idle_helpers() {
    std::vector<std::unique_ptr<connection>> idle = pool().take_all_idle();
    end_all(idle);
}

}  // namespace

bool begin_start(const char *data_path) {
    end_idle_helpers();
    {
        const std::lock_guard<fork_safe_mutex> lock(g_spare_mutex);
        phonemizer::release_spares();
    }
    g_settings.started = false;
    g_settings.default_data_path = data_path == nullptr;
    std::snprintf(g_settings.data_path, sizeof g_settings.data_path, "%s", data_path ? data_path : "");
    pool().set_limit(static_cast<size_t>(usable_cpus()));
    std::vector<std::unique_ptr<connection>> retired;
    g_starting = pool().borrow(monotonic_ms(), g_settings.idle_retire_ms, retired);
    end_all(retired);
    if (!spawn(*g_starting)) {
        log_start_failure(*g_starting);
        pool().give_back(g_starting, monotonic_ms());
        g_starting = nullptr;
        return false;
    }
    return true;
}

bool finish_start() {
    connection *c = g_starting;
    g_starting = nullptr;
    if (c == nullptr) {
        return false;
    }
    int espeak_result = 0;
    const start_result result = running(*c) ? await_handshake(*c, &espeak_result) : start_result::failed;
    pool().give_back(c, monotonic_ms());
    switch (result) {
        case start_result::started:
            g_settings.started = true;
            return true;
        case start_result::espeak_failed:
            log_error("Failed to initialize espeak-ng (code %d)\n", espeak_result);
            return false;
        case start_result::failed:
            break;
    }
    log_start_failure(*c);
    return false;
}

void stop() {
    end_idle_helpers();
    {
        const std::lock_guard<fork_safe_mutex> lock(g_spare_mutex);
        phonemizer::release_spares();
        phonemizer::collect_released_spares();
    }
    g_settings.started = false;
}

void prepare_voice(const char *voice_name) {
    const size_t voice_length = std::strlen(voice_name);
    if (voice_length > protocol::MAX_VOICE_NAME) {
        return;
    }
    // Only the helper returned last selects it ahead: a voice loaded while
    // other threads speak is selected by the others on their next text.
    connection *c = pool().borrow_idle();
    if (c == nullptr) {
        return;
    }
    drop_stale_helper(*c);
    // An empty text with no room for code points only selects the voice.
    const size_t length = build_request(c->request, voice_name, voice_length, "", 0, 0);
    if (running(*c)) {
        send_voice_request(*c, length);
    }
    {
        const std::lock_guard<fork_safe_mutex> lock(g_spare_mutex);
        phonemizer::send_to_idle_spares(c->request, length, g_settings.reply_timeout_ms);
    }
    pool().give_back(c, monotonic_ms());
}

int prepare_forks(int count) {
    const std::lock_guard<fork_safe_mutex> lock(g_spare_mutex);
    phonemizer::release_spares();
    phonemizer::collect_released_spares();
    if (!g_settings.started || count <= 0) {
        return 0;
    }
    return phonemizer::start_spares(count, data_path());
}

outcome phonemize(const char *voice_name, const char *text, size_t length, int32_t *out, int max_codepoints,
                  int *count) {
    std::vector<std::unique_ptr<connection>> retired;
    connection *c = pool().borrow(monotonic_ms(), g_settings.idle_retire_ms, retired);
    end_all(retired);
    const outcome result = phonemize_on(*c, voice_name, text, length, out, max_codepoints, count);
    if (result == outcome::failed) {
        t_failure = c->failure;
    }
    pool().give_back(c, monotonic_ms());
    return result;
}

outcome phonemize_batch(const char *voice_name, const std::vector<std::string> &texts, int max_codepoints,
                        std::vector<batch_reply> &replies) {
    replies.clear();
    const size_t voice_length = std::strlen(voice_name);
    if (!g_batches.load(std::memory_order_relaxed) || texts.empty() || voice_length > protocol::MAX_VOICE_NAME) {
        return outcome::ok;
    }
    std::vector<char> requests;
    std::vector<size_t> lengths;
    build_batch(voice_name, voice_length, texts, max_codepoints, requests, lengths);
    std::vector<std::unique_ptr<connection>> retired;
    connection *c = pool().borrow(monotonic_ms(), g_settings.idle_retire_ms, retired);
    end_all(retired);
    const outcome result =
        ready_helper(*c) ? ask_batch(*c, requests, lengths, max_codepoints, replies) : outcome::not_started;
    pool().give_back(c, monotonic_ms());
    return result;
}

const char *failure() { return t_failure.text; }

pid_t helper_pid() {
    pid_t pid = 0;
    pool().for_each_idle([&](const connection &c) {
        if (c.process.owner == getpid()) {
            pid = c.process.pid;  // the one returned last wins
        }
    });
    return pid;
}

size_t helper_count() { return pool().size(); }

uint64_t round_trips() { return g_round_trips.load(std::memory_order_relaxed); }

void set_batches(bool on) { g_batches.store(on, std::memory_order_relaxed); }

std::vector<pid_t> spare_helper_pids() {
    const std::lock_guard<fork_safe_mutex> lock(g_spare_mutex);
    return phonemizer::spare_pids();
}

void set_reply_timeout_ms(int milliseconds) {
    g_settings.reply_timeout_ms = milliseconds > 0 ? milliseconds : DEFAULT_REPLY_TIMEOUT_MS;
}

void set_idle_retire_ms(int64_t milliseconds) {
    g_settings.idle_retire_ms = milliseconds > 0 ? milliseconds : DEFAULT_IDLE_RETIRE_MS;
}

}  // namespace velto::phonemizer_client
