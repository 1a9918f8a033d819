// Speaking text of any length: a stream of pieces with pauses between them.
// Placeholder until the stream lands: every call fails with a message.

#include "velto.h"
#include "velto_internal.h"

using namespace velto;

struct velto_stream {};

extern "C" {

VELTO_API velto_stream *velto_stream_open(int, const char *) {
    clear_error();
    set_error("Streaming is not available yet");
    return nullptr;
}

VELTO_API int velto_stream_next(velto_stream *, const int16_t **out_samples, size_t *out_num_samples,
                                size_t *out_text_done) {
    if (out_samples != nullptr) {
        *out_samples = nullptr;
    }
    if (out_num_samples != nullptr) {
        *out_num_samples = 0;
    }
    if (out_text_done != nullptr) {
        *out_text_done = 0;
    }
    clear_error();
    set_error("Streaming is not available yet");
    return -1;
}

VELTO_API void velto_stream_close(velto_stream *stream) { delete stream; }

VELTO_API int velto_speak_stream(int, const char *, velto_audio_fn, void *) {
    clear_error();
    set_error("Streaming is not available yet");
    return -1;
}

VELTO_API int velto_speak_text(int, const char *, int16_t **out_samples, size_t *out_num_samples) {
    if (out_samples != nullptr) {
        *out_samples = nullptr;
    }
    if (out_num_samples != nullptr) {
        *out_num_samples = 0;
    }
    clear_error();
    set_error("Streaming is not available yet");
    return -1;
}

VELTO_API int velto_speak_text_to_file(int, const char *, const char *) {
    clear_error();
    set_error("Streaming is not available yet");
    return -1;
}

}  // extern "C"
