// The phonemizer helper's life: its sandbox, espeak-ng's start, and one
// answer per request, in order, until the socket closes.

#include "serve.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "phonemizer/channel.h"
#include "phonemizer/phoneme_clause.h"
#include "phonemizer/phonemizer_protocol.h"
#include "phonemizer/spin_policy.h"
#include "sandbox.h"

namespace {

namespace protocol = velto::phonemizer_protocol;

int32_t g_codepoints[protocol::MAX_REPLY_CODEPOINTS];
char g_text[protocol::MAX_TEXT + 1];
char g_voice[protocol::MAX_VOICE_NAME + 1];

// espeak-ng keeps about 1.3 kB each time a voice is selected, so it is
// selected again only when it changes.
char g_selected_voice[protocol::MAX_VOICE_NAME + 1];

bool write_all(iovec *parts, int count) {
    while (count > 0) {
        const ssize_t n = writev(protocol::HELPER_SOCKET_FD, parts, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        size_t done = static_cast<size_t>(n);
        while (count > 0 && done >= parts->iov_len) {
            done -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char *>(parts->iov_base) + done;
            parts->iov_len -= done;
        }
    }
    return true;
}

// Whether the machine has CPUs to spare for a spin, from files read before
// the sandbox.
velto::phonemizer::load_source g_load;

// The resident memory now, from /proc/self/statm (getrusage's peak would start at the host's own, which the helper
// inherits across its start), read every few replies.
int g_statm = -1;
uint32_t g_rss_kb = 0;
unsigned g_replies = 0;

uint32_t resident_kb() {
    if (g_replies++ % 16 == 0 && g_statm >= 0) {
        char text[128];
        const ssize_t n = pread(g_statm, text, sizeof text - 1, 0);
        if (n > 0) {
            text[n] = '\0';
            unsigned long pages = 0;
            unsigned long resident = 0;
            if (std::sscanf(text, "%lu %lu", &pages, &resident) == 2) {
                g_rss_kb = static_cast<uint32_t>(resident * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) / 1024);
            }
        }
    }
    return g_rss_kb;
}

protocol::reply_header reply_header(int32_t status, int32_t count) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
                        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    return {protocol::MAGIC, status, count, resident_kb(), static_cast<uint32_t>(cpu_ms)};
}

bool send_reply(int32_t status, int32_t count) {
    protocol::reply_header header = reply_header(status, count);
    iovec parts[2] = {{&header, sizeof header}, {g_codepoints, sizeof(int32_t) * static_cast<size_t>(count)}};
    return write_all(parts, count > 0 ? 2 : 1);
}

// espeak_Initialize's result, and in place of a count the sandbox's flags.
bool send_handshake(int32_t result, uint32_t sandbox_flags) {
    protocol::reply_header header = reply_header(result, static_cast<int32_t>(sandbox_flags));
    iovec part{&header, sizeof header};
    return write_all(&part, 1);
}

bool select_voice(const char *name) {
    if (g_selected_voice[0] != '\0' && std::strcmp(g_selected_voice, name) == 0) {
        return true;
    }
    g_selected_voice[0] = '\0';
    if (espeak_SetVoiceByName(name) != EE_OK) {
        return false;
    }
    // A name too long to keep is selected again next time, which is harmless.
    std::snprintf(g_selected_voice, sizeof g_selected_voice, "%s", name);
    return true;
}

// All clauses of the text, filtered, at most max_codepoints of them stored.
int phonemize(int max_codepoints) {
    const void *cursor = g_text;
    int count = 0;
    while (cursor != nullptr && *static_cast<const char *>(cursor) != '\0') {
        const char *phonemes = espeak_TextToPhonemes(&cursor, espeakCHARS_AUTO, espeakPHONEMES_IPA);
        if (phonemes == nullptr || phonemes[0] == '\0') {
            continue;
        }
        count = velto::append_clause_phonemes(phonemes, g_codepoints, count, max_codepoints);
    }
    return count;
}

// The whole request usually arrives at once, so one read takes it. A library
// may send several requests back to back: the bytes read past one request are
// the start of the next, kept at the front.
char g_request[sizeof(protocol::request_header) + protocol::MAX_VOICE_NAME + protocol::MAX_TEXT];
size_t g_have = 0;

// Reads until the first length bytes of the buffer are in (at most its size).
bool read_at_least(size_t length) {
    while (g_have < length) {
        const ssize_t n = read(protocol::HELPER_SOCKET_FD, g_request + g_have, sizeof g_request - g_have);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        g_have += static_cast<size_t>(n);
    }
    return true;
}

// Forgets the request in the first length bytes, keeping what follows it.
void consume_request(size_t length) {
    std::memmove(g_request, g_request + length, g_have - length);
    g_have -= length;
}

// Whether the last request came within the spin. A host that runs the model
// between two requests (a batch of one sentence each) sends them a
// millisecond or more apart, and a spin would only take a core from it or
// from its neighbours; the helper then sleeps at once until a request comes
// quickly again. Nor does it spin while the machine has more runnable threads
// than CPUs: the host's next request may wait for the very CPU it spins on.
bool g_spin = true;

// What the first read of a request got: bytes, 0 at the end, -1 on an error.
// Idle, the helper spins for SPIN_NS after each reply and then sleeps.
ssize_t read_request_start() {
    const int64_t until = protocol::monotonic_ns() + protocol::SPIN_NS;
    if (g_spin && !velto::phonemizer::machine_oversubscribed(g_load)) {
        const ssize_t got =
            velto::phonemizer::recv_spinning(protocol::HELPER_SOCKET_FD, g_request, sizeof g_request, until);
        if (got >= 0 || (errno != EAGAIN && errno != EINTR)) {
            return got;
        }
    }
    ssize_t got = 0;
    do {
        got = read(protocol::HELPER_SOCKET_FD, g_request, sizeof g_request);
    } while (got < 0 && errno == EINTR);
    g_spin = protocol::monotonic_ns() < until;
    return got;
}

// One request; false when the conversation is over.
bool answer_request(velto_helper::probe_fn probe) {
    if (g_have == 0) {
        const ssize_t got = read_request_start();
        if (got <= 0) {
            return false;
        }
        g_have = static_cast<size_t>(got);
    }
    if (!read_at_least(sizeof(protocol::request_header))) {
        return false;
    }
    protocol::request_header header{};
    std::memcpy(&header, g_request, sizeof header);
    if (header.magic != protocol::MAGIC || header.voice_length > protocol::MAX_VOICE_NAME ||
        header.text_length > protocol::MAX_TEXT) {
        send_reply(protocol::STATUS_BAD_REQUEST, 0);
        return false;
    }
    const size_t total = sizeof header + header.voice_length + header.text_length;
    if (!read_at_least(total)) {
        return false;
    }
    std::memcpy(g_voice, g_request + sizeof header, header.voice_length);
    g_voice[header.voice_length] = '\0';
    std::memcpy(g_text, g_request + sizeof header + header.voice_length, header.text_length);
    g_text[header.text_length] = '\0';
    consume_request(total);
    int max = header.max_codepoints;
    max = max < 0 ? 0 : (max > protocol::MAX_REPLY_CODEPOINTS ? protocol::MAX_REPLY_CODEPOINTS : max);
    if (probe != nullptr) {
        int32_t status = protocol::STATUS_OK;
        int count = 0;
        if (probe(g_text, g_codepoints, max, &status, &count)) {
            return send_reply(status, count);
        }
    }
    if (!select_voice(g_voice)) {
        return send_reply(protocol::STATUS_VOICE_REFUSED, 0);
    }
    return send_reply(protocol::STATUS_OK, phonemize(max));
}

struct arguments {
    pid_t parent = 0;
    const char *data_path = nullptr;
};

bool parse_arguments(int argc, char **argv, arguments &out) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--parent=", 9) == 0) {
            out.parent = static_cast<pid_t>(std::strtol(argv[i] + 9, nullptr, 10));
        } else if (std::strncmp(argv[i], "--data=", 7) == 0) {
            out.data_path = argv[i] + 7;
        } else {
            return false;
        }
    }
    return out.parent > 0;
}

// espeak-ng's data directory as it will use it: the path given, or its
// default (ESPEAK_DATA_PATH, else where it was installed).
const char *espeak_data_directory(const char *data_path) {
    espeak_ng_InitializePath(data_path);
    const char *directory = nullptr;
    espeak_Info(&directory);
    return directory;
}

}  // namespace

namespace velto_helper {

void serve(int argc, char **argv, const helper_build &build) {
    arguments args;
    if (!parse_arguments(argc, argv, args)) {
        _exit(protocol::EXIT_BAD_ARGUMENTS);
    }
    // A library that closed its end mid-reply must not leave a signal as the
    // helper's last word; the write fails and the helper ends.
    signal(SIGPIPE, SIG_IGN);
    g_load.cpus = sysconf(_SC_NPROCESSORS_ONLN);
    uint32_t sandbox_flags = 0;
    if (!enter_sandbox(args.parent, espeak_data_directory(args.data_path), build.refusal,
                       {&g_statm, &g_load.load_average}, &sandbox_flags)) {
        _exit(protocol::EXIT_SANDBOX_FAILED);
    }
    const int result = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, args.data_path, 0);
    if (result >= 0 && !enter_serving_sandbox(build.refusal)) {
        _exit(protocol::EXIT_SANDBOX_FAILED);
    }
    if (!send_handshake(result, sandbox_flags) || result < 0) {
        _exit(0);
    }
    while (answer_request(build.probe)) {
    }
    // _exit: no atexit work (a leak checker would need ptrace, which the
    // sandbox forbids), and espeak-ng's own teardown is not needed.
    _exit(0);
}

}  // namespace velto_helper

// espeak-ng ends the process with exit(1) on damaged data. Under
// LeakSanitizer that exit would run a leak check, which stops the process's
// threads with ptrace, which the sandbox forbids; the helper's leaks end with
// it anyway.
extern "C" int __lsan_is_turned_off() { return 1; }  // NOLINT(bugprone-reserved-identifier): LeakSanitizer's hook
