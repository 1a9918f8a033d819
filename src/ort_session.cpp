// The engine's use of ONNX Runtime: one function table, one environment and
// one memory description for every voice, sessions, runs and output checks.

#include "ort_session.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cancel_token.h"
#include "error.h"
#include "log.h"
#include "malloc_ptr.h"
#include "usable_cpus.h"

namespace velto::ort {

namespace {

constexpr uint32_t ORT_API_VERSION_USED = 26;
constexpr const char *ORT_LOG_ID = "quorvane-velto";
constexpr GraphOptimizationLevel FAST_GRAPH_LEVEL = ORT_ENABLE_ALL;
// A fast session shrinks its arena after pieces of at least this many ids,
// and after the last piece of a speech (a stream's clauses) of as many. In
// the middle of a stream it keeps what a short piece took for the next:
// shrinking after every clause hands the blocks to malloc, whose heap keeps
// them resident anyway and grows with the churn (223 against 140 MB over a
// stream of clauses on the benchmark voice), for no gain in time. A short
// speech keeps them too: giving them back after every short message made
// the next one fault them in again (1.1 times the time).
constexpr size_t LONG_RUN_IDS = 256;

const OrtApi *g_ort = nullptr;

never_destroyed<env_ptr> g_env;
never_destroyed<memory_info_ptr> g_memory_info;

// Best-effort calls whose failure leaves ONNX Runtime's default in force.
void ignore(OrtStatus *status) { const status_ptr discarded{status}; }

// For calls whose failure is no error to report, only a thing to skip.
bool succeeded(OrtStatus *status) {
    const status_ptr owned{status};
    return !owned;
}

// The graph runs as written, and no arena or planned memory outlives a run,
// so a voice holds little more than its weights between calls.
void configure_exact(OrtSessionOptions *options) {
    ignore(g_ort->SetSessionGraphOptimizationLevel(options, ORT_DISABLE_ALL));
    ignore(g_ort->DisableCpuMemArena(options));
    ignore(g_ort->DisableMemPattern(options));
    ignore(g_ort->DisableProfiling(options));
}

// Without the arena every tensor of a run is a fresh allocation the kernel
// faults in and zeroes (most of a long piece's time on a voice-sized model);
// with it the blocks are reused, and shrinking it after a long piece
// (options_for_run) gives that piece's memory back. FAST_GRAPH_LEVEL
// measured best.
void configure_fast(OrtSessionOptions *options) {
    ignore(g_ort->SetSessionGraphOptimizationLevel(options, FAST_GRAPH_LEVEL));
    ignore(g_ort->EnableCpuMemArena(options));
    ignore(g_ort->EnableMemPattern(options));
    ignore(g_ort->DisableProfiling(options));
}

// A fixed pool for hosts that share the machine: idle workers that spin
// between runs burn CPU that other processes of the host would use. More
// workers than CPUs only wait for each other, and ONNX Runtime hangs for
// good when it cannot start all the threads it was asked for, so the pool
// is never larger than the CPUs the process may use.
void configure_threads(OrtSessionOptions *options, int num_threads) {
    if (num_threads < 1) {
        return;
    }
    ignore(g_ort->SetIntraOpNumThreads(options, std::min(num_threads, usable_cpus())));
    ignore(g_ort->SetInterOpNumThreads(options, 1));
    ignore(g_ort->AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0"));
    ignore(g_ort->AddSessionConfigEntry(options, "session.inter_op.allow_spinning", "0"));
}

// Whether the model has an output of that name. A model whose names cannot
// be read is taken to have none.
bool has_output(OrtSession *session, const char *name) {
    size_t count = 0;
    OrtAllocator *allocator = nullptr;
    if (!succeeded(g_ort->SessionGetOutputCount(session, &count)) ||
        !succeeded(g_ort->GetAllocatorWithDefaultOptions(&allocator))) {
        return false;
    }
    bool found = false;
    for (size_t i = 0; i < count && !found; ++i) {
        char *output_name = nullptr;
        if (!succeeded(g_ort->SessionGetOutputName(session, i, allocator, &output_name))) {
            continue;
        }
        found = std::strcmp(output_name, name) == 0;
        ignore(g_ort->AllocatorFree(allocator, output_name));
    }
    return found;
}

struct run_options_deleter {
    void operator()(OrtRunOptions *options) const { g_ort->ReleaseRunOptions(options); }
};
using run_options_ptr = std::unique_ptr<OrtRunOptions, run_options_deleter>;

void terminate_run(void *options) { ignore(g_ort->RunOptionsSetTerminate(static_cast<OrtRunOptions *>(options))); }

// Options for one run: the thread's stream may stop it, and a fast session's
// run hands its arena's free blocks back when it ends. Null when neither is
// asked for (ONNX Runtime's defaults), or when they cannot be made: the run
// then cannot be stopped early, or keeps its memory.
run_options_ptr options_for_run(cancel_token *token, bool shrink_arena) {
    OrtRunOptions *raw = nullptr;
    if ((token == nullptr && !shrink_arena) || !succeeded(g_ort->CreateRunOptions(&raw))) {
        return nullptr;
    }
    run_options_ptr options{raw};
    if (shrink_arena) {
        ignore(g_ort->AddRunConfigEntry(options.get(), "memory.enable_memory_arena_shrinkage", "cpu:0"));
    }
    if (token != nullptr) {
        token->set_interrupt(&terminate_run, options.get());
    }
    return options;
}

// Whether a fast session's run hands its arena's free blocks back when it
// ends: after a long piece, or after the speech's last piece when the
// speech was long in all.
bool gives_arena_back(const voice_session &session, size_t num_ids, const speech_place &place) {
    const size_t speech_ids = place.last ? place.ids_before + num_ids : num_ids;
    return session.shrink_arena && speech_ids >= LONG_RUN_IDS;
}

}  // namespace

const OrtApi *api() { return g_ort; }

void env_deleter::operator()(OrtEnv *env) const { g_ort->ReleaseEnv(env); }
void memory_info_deleter::operator()(OrtMemoryInfo *info) const { g_ort->ReleaseMemoryInfo(info); }
void session_options_deleter::operator()(OrtSessionOptions *options) const { g_ort->ReleaseSessionOptions(options); }
void session_deleter::operator()(OrtSession *session) const { g_ort->ReleaseSession(session); }
void value_deleter::operator()(OrtValue *value) const { g_ort->ReleaseValue(value); }
void shape_info_deleter::operator()(OrtTensorTypeAndShapeInfo *info) const {
    g_ort->ReleaseTensorTypeAndShapeInfo(info);
}
void status_deleter::operator()(OrtStatus *status) const { g_ort->ReleaseStatus(status); }

bool failed(OrtStatus *status) {
    const status_ptr owned{status};
    if (!owned) {
        return false;
    }
    set_error("ONNX Runtime: %s", g_ort->GetErrorMessage(owned.get()));
    return true;
}

bool load_api() {
    g_ort = OrtGetApiBase()->GetApi(ORT_API_VERSION_USED);
    if (g_ort == nullptr) {
        set_error("Failed to get ONNX Runtime API");
        return false;
    }
    return true;
}

bool create_environment() {
    // An environment left by an attempt that failed later on is reused, so
    // that at most one ever exists.
    if (!g_env.value) {
        OrtEnv *env = nullptr;
        if (failed(g_ort->CreateEnv(ORT_LOGGING_LEVEL_WARNING, ORT_LOG_ID, &env))) {
            return false;
        }
        g_env.value.reset(env);
    }
    OrtMemoryInfo *info = nullptr;
    if (failed(g_ort->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &info))) {
        return false;
    }
    g_memory_info.value.reset(info);
    return true;
}

void release_environment() {
    g_memory_info.value.reset();
    g_env.value.reset();
    g_ort = nullptr;
}

bool create_session(const char *model_path, int num_threads, bool fast, voice_session &out) {
    OrtSessionOptions *raw_options = nullptr;
    if (failed(g_ort->CreateSessionOptions(&raw_options))) {
        return false;
    }
    session_options_ptr options{raw_options};
    if (fast) {
        configure_fast(options.get());
        log_info("[velto] Session profile: fast\n");
    } else {
        configure_exact(options.get());
    }
    configure_threads(options.get(), num_threads);
    log_info("[velto] Loading ONNX model: %s\n", model_path);
    OrtSession *raw_session = nullptr;
    if (failed(g_ort->CreateSession(g_env.value.get(), model_path, options.get(), &raw_session))) {
        return false;
    }
    out.options = std::move(options);
    out.session.reset(raw_session);
    out.has_durations = has_output(raw_session, "durations");
    out.owner = getpid();
    out.shrink_arena = fast;
    return true;
}

void release_session(voice_session &handles) {
    if (handles.session && handles.owner != getpid()) {
        // The parent's, with the parent's threads: kept where a leak check
        // still finds them, as a process keeps what it inherited.
        static auto *const inherited = new std::vector<voice_session>();
        inherited->push_back(std::move(handles));
        handles = voice_session{};
        return;
    }
    handles.session.reset();
    handles.options.reset();
}

value_ptr wrap_tensor(void *data, size_t bytes, const int64_t *shape, size_t rank, ONNXTensorElementDataType type) {
    OrtValue *value = nullptr;
    if (failed(
            g_ort->CreateTensorWithDataAsOrtValue(g_memory_info.value.get(), data, bytes, shape, rank, type, &value))) {
        return nullptr;
    }
    return value_ptr{value};
}

bool run(const voice_session &session, size_t num_ids, const speech_place &place, const char *const *input_names,
         const OrtValue *const *inputs, size_t num_inputs, value_ptr &output, value_ptr *durations) {
    static const char *const output_names[] = {"output", "durations"};
    cancel_token *token = current_cancel_token();
    run_options_ptr options = options_for_run(token, gives_arena_back(session, num_ids, place));
    OrtValue *values[2] = {nullptr, nullptr};
    const size_t num_outputs = durations != nullptr ? 2 : 1;
    OrtStatus *status = g_ort->Run(session.session.get(), options.get(), input_names, inputs, num_inputs, output_names,
                                   num_outputs, values);
    if (options && token != nullptr) {
        token->clear_interrupt();
    }
    output.reset(values[0]);
    if (durations != nullptr) {
        durations->reset(values[1]);
    }
    if (status != nullptr && token != nullptr && token->cancelled()) {
        ignore(status);  // stopped on purpose: not a failure to report
        return false;
    }
    return !failed(status);
}

std::vector<double> read_durations(OrtValue *durations) {
    OrtTensorTypeAndShapeInfo *raw_info = nullptr;
    void *data = nullptr;
    if (durations == nullptr || !succeeded(g_ort->GetTensorTypeAndShape(durations, &raw_info))) {
        return {};
    }
    const shape_info_ptr info{raw_info};
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    size_t elements = 0;
    if (!succeeded(g_ort->GetTensorElementType(info.get(), &type)) ||
        !succeeded(g_ort->GetTensorShapeElementCount(info.get(), &elements)) ||
        !succeeded(g_ort->GetTensorMutableData(durations, &data)) || (data == nullptr && elements > 0)) {
        return {};
    }
    std::vector<double> out;
    if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        const auto *v = static_cast<const float *>(data);
        out.assign(v, v + elements);
    } else if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
        const auto *v = static_cast<const int64_t *>(data);
        out.reserve(elements);
        for (size_t i = 0; i < elements; ++i) {
            out.push_back(static_cast<double>(v[i]));
        }
    }
    return out;
}

namespace {

// The sample count is the last dimension; it must fit an int (the count the
// C interface hands back) and lie within the tensor's elements.
bool last_dimension(const OrtTensorTypeAndShapeInfo *info, size_t rank, size_t elements, int64_t &count) {
    const malloc_ptr<int64_t[]> dims{static_cast<int64_t *>(std::malloc(rank * sizeof(int64_t)))};
    if (!dims) {
        set_error("Failed to allocate the output shape (%zu dimensions)", rank);
        return false;
    }
    if (failed(g_ort->GetDimensions(info, dims.get(), rank))) {
        return false;
    }
    count = dims[rank - 1];
    if (count > INT_MAX) {
        set_error("Model output too long (%lld samples)", static_cast<long long>(count));
        return false;
    }
    if (count < 0 || static_cast<uint64_t>(count) > elements) {
        set_error("Model output shape does not hold its samples (last dimension %lld, %zu elements)",
                  static_cast<long long>(count), elements);
        return false;
    }
    return true;
}

}  // namespace

bool read_samples(OrtValue *output, float_samples &samples) {
    void *data = nullptr;
    OrtTensorTypeAndShapeInfo *raw_info = nullptr;
    if (failed(g_ort->GetTensorMutableData(output, &data)) || failed(g_ort->GetTensorTypeAndShape(output, &raw_info))) {
        return false;
    }
    const shape_info_ptr info{raw_info};
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    size_t rank = 0;
    size_t elements = 0;
    if (failed(g_ort->GetTensorElementType(info.get(), &type)) ||
        failed(g_ort->GetDimensionsCount(info.get(), &rank)) ||
        failed(g_ort->GetTensorShapeElementCount(info.get(), &elements))) {
        return false;
    }
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        set_error("Model output is not a float tensor (element type %d)", static_cast<int>(type));
        return false;
    }
    if (rank == 0) {
        set_error("Model output has no dimensions");
        return false;
    }
    int64_t count = 0;
    if (!last_dimension(info.get(), rank, elements, count)) {
        return false;
    }
    samples.data = static_cast<const float *>(data);
    samples.count = count;
    return true;
}

}  // namespace velto::ort
