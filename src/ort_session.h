// The engine's use of ONNX Runtime: the function table, the environment and
// memory description every voice shares, sessions with their options, runs
// and the checks on what a run gives back. Each handle is owned by a
// unique_ptr whose deleter releases it through the function table.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "speech_place.h"

namespace velto::ort {

// Storage for objects that hold ONNX Runtime handles across calls. A host may
// end without velto_shutdown; releasing the handles from static destructors
// at exit could run after ONNX Runtime itself is gone, so such objects are
// never destroyed, only emptied by the calls that release them in order.
template <class T>
union never_destroyed {
    T value;
    constexpr never_destroyed() : value() {}
    ~never_destroyed() {}
};

// The function table, null before load_api and after release_environment.
const OrtApi *api();

struct env_deleter {
    void operator()(OrtEnv *env) const;
};
struct memory_info_deleter {
    void operator()(OrtMemoryInfo *info) const;
};
struct session_options_deleter {
    void operator()(OrtSessionOptions *options) const;
};
struct session_deleter {
    void operator()(OrtSession *session) const;
};
struct value_deleter {
    void operator()(OrtValue *value) const;
};
struct shape_info_deleter {
    void operator()(OrtTensorTypeAndShapeInfo *info) const;
};
struct status_deleter {
    void operator()(OrtStatus *status) const;
};

using env_ptr = std::unique_ptr<OrtEnv, env_deleter>;
using memory_info_ptr = std::unique_ptr<OrtMemoryInfo, memory_info_deleter>;
using session_options_ptr = std::unique_ptr<OrtSessionOptions, session_options_deleter>;
using session_ptr = std::unique_ptr<OrtSession, session_deleter>;
using value_ptr = std::unique_ptr<OrtValue, value_deleter>;
using shape_info_ptr = std::unique_ptr<OrtTensorTypeAndShapeInfo, shape_info_deleter>;
using status_ptr = std::unique_ptr<OrtStatus, status_deleter>;

// Reports a failed call as "ONNX Runtime: <its message>" in the last error
// and releases its status. Returns true when the call failed.
bool failed(OrtStatus *status);

// Obtains the function table of the API version the library is built for.
// Records "Failed to get ONNX Runtime API" and returns false when the
// installed ONNX Runtime does not offer it.
bool load_api();

// Creates the environment (unless an earlier attempt left one) and the CPU
// memory description. Failures are reported and return false.
bool create_environment();

// Releases the memory description, then the environment, and forgets the
// function table. Harmless when nothing is held.
void release_environment();

// A voice's model ready to run, with the options it was created with (they
// live as long as the session).
struct voice_session {
    session_options_ptr options;
    session_ptr session;
    bool has_durations = false;  // a second output "durations" times each id
    int owner = 0;               // the process that made it (getpid)
    bool shrink_arena = false;   // a long piece's run gives its arena memory back at its end
};

// Creates the session for model_path. num_threads 0 keeps ONNX Runtime's
// own thread choice; 1 or more fixes the intra-op pool to that many threads
// (at most the CPUs the process may use) and stops idle ones from spinning.
// fast optimises the graph and keeps an arena that long runs shrink back
// (the fast profile); otherwise the graph runs as written and nothing is
// pooled. Failures are reported and return false, leaving out empty.
bool create_session(const char *model_path, int num_threads, bool fast, voice_session &out);

// The session first, then the options it was created with. In a child
// forked from the process that made them they are only forgotten: ONNX
// Runtime would wait for the threads of their pools, which only the parent
// has.
void release_session(voice_session &handles);

// A tensor over caller memory, which must outlive it. Null on a reported
// failure.
value_ptr wrap_tensor(void *data, size_t bytes, const int64_t *shape, size_t rank, ONNXTensorElementDataType type);

// Runs the session on the named inputs into the output "output", and, when
// durations is not null, "durations" into it. Failures are reported and
// return false. num_ids is the piece's length: a fast session gives its arena
// back after a long piece, and after the last piece of a speech that was
// long in all. While the thread speaks for a stream (current_cancel_token),
// cancelling it stops the run between two nodes: false, with nothing
// reported.
bool run(const voice_session &session, size_t num_ids, const speech_place &place, const char *const *input_names,
         const OrtValue *const *inputs, size_t num_inputs, value_ptr &output, value_ptr *durations = nullptr);

// The samples of a model's output: a float tensor with at least one
// dimension whose last dimension is the sample count, read from the start of
// its data. Valid while the output value lives.
struct float_samples {
    const float *data = nullptr;
    int64_t count = 0;
};

// Checks the output against those terms and finds its samples; a model that
// breaks them is refused (reported, false) rather than read out of bounds.
bool read_samples(OrtValue *output, float_samples &samples);

// The values of a durations output (float or int64, any shape) as doubles;
// empty for any other kind of tensor. Never reports: durations that cannot
// be read only leave the timings estimated.
std::vector<double> read_durations(OrtValue *durations);

}  // namespace velto::ort
