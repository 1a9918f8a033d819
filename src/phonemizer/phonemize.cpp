// The phonemizer: espeak-ng turns text into IPA phoneme characters, clause by
// clause, and the phonemizer helper flattens them into code points. This side
// checks what would end espeak-ng before it reads anything (the data path,
// the voice name), guards the text, and hands it to the helper.

#include "phonemize.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "call_gate.h"
#include "fork_safe.h"
#include "log.h"
#include "phonemize_guard.h"
#include "phonemize_plain.h"
#include "phonemizer_client.h"
#include "velto.h"

namespace velto {
namespace {

constexpr int TEXT_COPY_SIZE = 8192;

// The files espeak-ng reads when it starts; without them espeak_Initialize
// ends the whole process instead of failing.
constexpr const char *REQUIRED_DATA_FILES[] = {"phontab", "phonindex", "phondata", "intonations"};

// espeak-ng keeps the data path, with "/espeak-ng-data" appended, in a buffer
// of 160 bytes. A longer path is cut to a directory that does not exist, and
// espeak-ng then ends the process.
constexpr size_t MAX_DATA_PATH = 160 - sizeof "/espeak-ng-data";

// espeak-ng copies a voice's variant (the part after '+') into a 40-byte
// buffer with "!v/" in front, without a limit: longer variants abort the
// process.
constexpr size_t MAX_VARIANT_NAME = 32;

// Open while espeak-ng is started: phonemize_text passes through it, and
// phonemize_terminate waits for those inside.
call_gate &espeak_gate() {
    static auto *const gate = new call_gate();  // a call may still run at exit
    return *gate;
}

// Starting and stopping one at a time; held from begin_phonemize_init to
// finish_phonemize_init. A child forked meanwhile gets it anew.
std::mutex g_start_mutex;
std::unique_lock<std::mutex> g_start_hold(g_start_mutex, std::defer_lock);

void renew_start_mutex(void *) {
    new (&g_start_mutex) std::mutex();
    g_start_hold.release();
    g_start_hold = std::unique_lock<std::mutex>(g_start_mutex, std::defer_lock);
}

const bool g_start_mutex_renewed = (reset_in_forked_child(&renew_start_mutex, nullptr), true);

bool is_directory(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_regular_file(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// espeak-ng reads its data from PATH/espeak-ng-data when that directory
// exists, and from PATH itself otherwise.
bool holds_espeak_data(const char *path) {
    char data_dir[MAX_DATA_PATH + 32];
    std::snprintf(data_dir, sizeof data_dir, "%s/espeak-ng-data", path);
    const char *dir = is_directory(data_dir) ? data_dir : path;
    for (const char *name : REQUIRED_DATA_FILES) {
        char file[sizeof data_dir + 32];
        std::snprintf(file, sizeof file, "%s/%s", dir, name);
        if (!is_regular_file(file)) {
            return false;
        }
    }
    return true;
}

bool data_path_usable(const char *path) {
    if (path == nullptr) {
        return true;
    }
    if (std::strlen(path) > MAX_DATA_PATH) {
        log_error("espeak-ng data path too long (at most %zu bytes): %s\n", MAX_DATA_PATH, path);
        return false;
    }
    if (!is_directory(path) || !holds_espeak_data(path)) {
        log_error("No espeak-ng data in %s\n", path);
        return false;
    }
    return true;
}

// Voice names come from configuration files. Besides the variant overflow,
// a name can make espeak-ng read variant files outside its data (a ".."
// component) or start the external mbrola program ("mb-" voices); such names
// are refused like unknown voices.
bool voice_name_acceptable(const char *name) {
    if (name == nullptr || std::strncmp(name, "mb-", 3) == 0 || std::strstr(name, "..") != nullptr) {
        return false;
    }
    const char *variant = std::strchr(name, '+');
    return variant == nullptr || std::strlen(variant + 1) <= MAX_VARIANT_NAME;
}

void log_voice_refused(const char *voice_name) {
    log_error("Failed to set espeak voice: %s\n", voice_name ? voice_name : "(null)");
}

// The guarded working copy of text, NUL-terminated; a null text is empty,
// which only selects the voice. Returns its length.
size_t make_guarded_copy(const char *text, const char *voice_name, char (&copy)[TEXT_COPY_SIZE]) {
    copy[0] = '\0';
    if (text == nullptr) {
        return 0;
    }
    const size_t length = strnlen(text, TEXT_COPY_SIZE - 1);
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return static_cast<size_t>(guard_espeak_text(copy, static_cast<int>(length), TEXT_COPY_SIZE, voice_name));
}

thread_local bool t_unspeakable = false;

// A call that is not tried again: its count, or -1 with its line (none when
// the thread's stream was cancelled).
int settled(phonemizer_client::outcome result, const char *voice_name, size_t guarded_length, int count) {
    switch (result) {
        case phonemizer_client::outcome::ok:
            return count;
        case phonemizer_client::outcome::voice_refused:
            log_voice_refused(voice_name);
            return -1;
        case phonemizer_client::outcome::not_started:
            // Not the text's fault (descriptors or processes ran out): it may
            // be spoken once they are back, so it is neither retried nor
            // given up.
            log_error("espeak-ng phonemizer %s (voice %s, %zu bytes of text); the text is not spoken\n",
                      phonemizer_client::failure(), voice_name, guarded_length);
            return -1;
        case phonemizer_client::outcome::failed:
        case phonemizer_client::outcome::cancelled:
            break;
    }
    return -1;  // cancelled: the stream's owner asked for it, nothing to report
}

// A text that ended a helper twice may still be spoken without the
// characters espeak-ng is least likely to handle (those outside the voice's
// script): its plainer form, made in the copy, is tried once.
int phonemize_plainer(const char *voice_name, char *copy, size_t guarded_length, int32_t *out, int max_codepoints) {
    const int plain = plain_espeak_text(copy, static_cast<int>(guarded_length), voice_name);
    if (plain < 0) {
        log_error("espeak-ng phonemizer %s (voice %s, %zu bytes of text); the text is not spoken\n",
                  phonemizer_client::failure(), voice_name, guarded_length);
        t_unspeakable = true;
        return -1;
    }
    log_error(
        "espeak-ng phonemizer %s (voice %s, %zu bytes of text); speaking it with only the voice's "
        "script and plain punctuation\n",
        phonemizer_client::failure(), voice_name, guarded_length);
    int count = 0;
    const phonemizer_client::outcome result =
        phonemizer_client::phonemize(voice_name, copy, static_cast<size_t>(plain), out, max_codepoints, &count);
    if (result == phonemizer_client::outcome::failed || result == phonemizer_client::outcome::not_started) {
        log_error("espeak-ng phonemizer %s (voice %s, %d bytes of plain text); the text is not spoken\n",
                  phonemizer_client::failure(), voice_name, plain);
        t_unspeakable = result == phonemizer_client::outcome::failed;
        return -1;
    }
    return settled(result, voice_name, guarded_length, count);
}

// A helper may end for reasons of its own (the out-of-memory killer, an
// operator), so a text that ended one (as first_failure tells) is tried once
// more, whole, on a new helper, and then in its plainer form.
int phonemize_again(const char *voice_name, char *copy, size_t guarded_length, int32_t *out, int max_codepoints,
                    const char *first_failure) {
    log_error("espeak-ng phonemizer %s (voice %s, %zu bytes of text); trying it again on a new helper\n", first_failure,
              voice_name, guarded_length);
    int count = 0;
    const phonemizer_client::outcome result =
        phonemizer_client::phonemize(voice_name, copy, guarded_length, out, max_codepoints, &count);
    if (result == phonemizer_client::outcome::failed) {
        return phonemize_plainer(voice_name, copy, guarded_length, out, max_codepoints);
    }
    return settled(result, voice_name, guarded_length, count);
}

// Phonemizes the guarded copy. Returns the count, or -1 with a line (none
// when the thread's stream was cancelled).
int phonemize_guarded(const char *voice_name, char *copy, size_t guarded_length, int32_t *out, int max_codepoints) {
    int count = 0;
    const phonemizer_client::outcome result =
        phonemizer_client::phonemize(voice_name, copy, guarded_length, out, max_codepoints, &count);
    if (result == phonemizer_client::outcome::failed) {
        return phonemize_again(voice_name, copy, guarded_length, out, max_codepoints, phonemizer_client::failure());
    }
    return settled(result, voice_name, guarded_length, count);
}

// phonemize_text, its first attempt already made when first_failure (not
// null) tells how that ended its helper.
int phonemize_checked(const char *voice_name, const char *text, int32_t *out, int max_codepoints,
                      const char *first_failure) {
    t_unspeakable = false;
    const gate_pass inside(espeak_gate());
    if (!inside) {
        log_error("espeak-ng not initialized\n");
        return -1;
    }
    if (!voice_name_acceptable(voice_name)) {
        log_voice_refused(voice_name);
        return -1;
    }
    if (out == nullptr || max_codepoints < 0) {
        max_codepoints = 0;
    }
    char copy[TEXT_COPY_SIZE] = "";
    const size_t guarded_length = make_guarded_copy(text, voice_name, copy);
    return first_failure != nullptr
               ? phonemize_again(voice_name, copy, guarded_length, out, max_codepoints, first_failure)
               : phonemize_guarded(voice_name, copy, guarded_length, out, max_codepoints);
}

}  // namespace
}  // namespace velto

namespace velto {

int begin_phonemize_init(const char *espeak_data_path) {
    g_start_hold.lock();
    if (espeak_gate().is_open()) {
        return 0;
    }
    if (!data_path_usable(espeak_data_path) || !phonemizer_client::begin_start(espeak_data_path)) {
        g_start_hold.unlock();
        return -1;
    }
    return 0;
}

int finish_phonemize_init() {
    if (!g_start_hold.owns_lock()) {
        return espeak_gate().is_open() ? 0 : -1;
    }
    const std::unique_lock<std::mutex> hold(std::move(g_start_hold));
    g_start_hold = std::unique_lock<std::mutex>(g_start_mutex, std::defer_lock);
    if (espeak_gate().is_open()) {
        return 0;
    }
    if (!phonemizer_client::finish_start()) {
        return -1;
    }
    espeak_gate().open();
    return 0;
}

void prepare_phonemizer_voice(const char *voice_name) {
    const gate_pass inside(espeak_gate());
    if (inside && voice_name_acceptable(voice_name)) {
        phonemizer_client::prepare_voice(voice_name);
    }
}

int prepare_phonemizer_forks(int count) {
    const gate_pass inside(espeak_gate());
    return inside ? phonemizer_client::prepare_forks(count) : 0;
}

bool last_text_unspeakable() { return t_unspeakable; }

bool phonemize_ahead(const char *voice_name, const std::vector<std::string> &texts, int max_codepoints,
                     std::vector<phonemizer_client::batch_reply> &replies) {
    replies.clear();
    const gate_pass inside(espeak_gate());
    if (!inside || !voice_name_acceptable(voice_name)) {
        return true;  // each text's own call tells why
    }
    std::vector<std::string> guarded;
    guarded.reserve(texts.size());
    for (const std::string &text : texts) {
        char copy[TEXT_COPY_SIZE] = "";
        guarded.emplace_back(copy, make_guarded_copy(text.c_str(), voice_name, copy));
    }
    return phonemizer_client::phonemize_batch(voice_name, guarded, max_codepoints < 0 ? 0 : max_codepoints, replies) !=
           phonemizer_client::outcome::cancelled;
}

int phonemize_text_again(const char *voice_name, const char *text, const char *first_failure, int32_t *out_codepoints,
                         int max_codepoints) {
    return phonemize_checked(voice_name, text, out_codepoints, max_codepoints, first_failure);
}

}  // namespace velto

using namespace velto;

extern "C" {

VELTO_API int phonemize_init(const char *espeak_data_path) {
    return begin_phonemize_init(espeak_data_path) == 0 ? finish_phonemize_init() : -1;
}

VELTO_API void phonemize_terminate(void) {
    const std::lock_guard<std::mutex> hold(g_start_mutex);
    if (!espeak_gate().is_open()) {
        return;
    }
    espeak_gate().close();
    phonemizer_client::stop();
}

VELTO_API int phonemize_text(const char *voice_name, const char *text, int32_t *out_codepoints, int max_codepoints) {
    return phonemize_checked(voice_name, text, out_codepoints, max_codepoints, nullptr);
}

}  // extern "C"
