// A bare ONNX Runtime program's session of a voice's model, for the
// benchmarks that hold velto against the model's own cost: the same inputs as
// velto sends, the output read and released, and nothing around it.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace velto_bench {

// Holds an ONNX Runtime CPU session built directly on the C API and runs a voice model on it. The
// constructor makes the environment, the CPU memory description and the options, then the session
// from them; run() wraps the caller's ids and scales as tensors, runs the model and releases what
// that run made. Statuses go through check(), which ends the process on an error, so callers have
// no failure to handle.
inline const OrtApi *ort() {
    // The static is set once, on the first call. The table is asked for by API version, so the
    // runtime linked in has to offer version 26.
    static const OrtApi *api = OrtGetApiBase()->GetApi(26);
    return api;
}

// A null status is ONNX Runtime's success value. Any other ends the program with exit code 1, so
// nothing after a failed call runs.
inline void check(OrtStatus *status) {
    if (status != nullptr) {
        std::fprintf(stderr, "bench: ONNX Runtime: %s\n", ort()->GetErrorMessage(status));
        std::exit(1);
    }
}

// Which options the bare session has: velto's exact ones, or ONNX Runtime's
// defaults with a fixed intra-op thread count.
enum class bare_options { velto_exact, runtime_defaults };

class BareVoice {
public:
    explicit BareVoice(const char *model_path, bare_options kind = bare_options::velto_exact, int threads = 0) {
        check(ort()->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "velto-bench", &env_));
        check(ort()->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory_info_));
        check(ort()->CreateSessionOptions(&options_));
        if (kind == bare_options::velto_exact) {
            check(ort()->SetSessionGraphOptimizationLevel(options_, ORT_DISABLE_ALL));
            check(ort()->DisableCpuMemArena(options_));
            check(ort()->DisableMemPattern(options_));
            check(ort()->DisableProfiling(options_));
        }
        // With 0, the default, the option is not set and ONNX Runtime picks the thread count
        // itself, for either kind.
        if (threads > 0) {
            check(ort()->SetIntraOpNumThreads(options_, threads));
        }
        check(ort()->CreateSession(env_, model_path, options_, &session_));
    }
    // The destructor releases four raw handles, so a copy would release them a second time.
    BareVoice(const BareVoice &) = delete;
    BareVoice &operator=(const BareVoice &) = delete;
    ~BareVoice() {
        ort()->ReleaseSession(session_);
        ort()->ReleaseSessionOptions(options_);
        ort()->ReleaseMemoryInfo(memory_info_);
        ort()->ReleaseEnv(env_);
    }

    // Runs the model and returns its output samples (copied for the normaliser timing).
    std::vector<float> run(std::vector<int64_t> &ids, float scales[3]) {
        // The second input tensor points at this local, so it has to stay alive and unchanged
        // until Run has returned.
        int64_t length = static_cast<int64_t>(ids.size());
        const int64_t ids_shape[2] = {1, length};
        const int64_t one[1] = {1};
        const int64_t three[1] = {3};
        OrtValue *inputs[3] = {};
        // The tensor uses the vector's memory without copying it. The size is in bytes: 10 ids
        // give 80 bytes with shape {1, 10}.
        check(ort()->CreateTensorWithDataAsOrtValue(memory_info_, ids.data(), ids.size() * sizeof(int64_t), ids_shape,
                                                    2, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &inputs[0]));
        check(ort()->CreateTensorWithDataAsOrtValue(memory_info_, &length, sizeof length, one, 1,
                                                    ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &inputs[1]));
        check(ort()->CreateTensorWithDataAsOrtValue(memory_info_, scales, 3 * sizeof(float), three, 1,
                                                    ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs[2]));
        const char *const input_names[] = {"input", "input_lengths", "scales"};
        const char *const output_names[] = {"output"};
        // Null makes Run allocate the output itself, which is why it is released below.
        OrtValue *output = nullptr;
        check(ort()->Run(session_, nullptr, input_names, inputs, 3, output_names, 1, &output));
        void *data = nullptr;
        check(ort()->GetTensorMutableData(output, &data));
        OrtTensorTypeAndShapeInfo *info = nullptr;
        check(ort()->GetTensorTypeAndShape(output, &info));
        size_t count = 0;
        check(ort()->GetTensorShapeElementCount(info, &count));
        std::vector<float> samples;
        // The data belongs to the output tensor, so it is copied before the release. Without
        // keep_output(true) the vector comes back empty and the copy costs nothing.
        if (keep_output_) {
            samples.assign(static_cast<float *>(data), static_cast<float *>(data) + count);
        }
        ort()->ReleaseTensorTypeAndShapeInfo(info);
        ort()->ReleaseValue(output);
        for (OrtValue *input : inputs) {
            ort()->ReleaseValue(input);
        }
        return samples;
    }

    void keep_output(bool keep) { keep_output_ = keep; }

private:
    OrtEnv *env_ = nullptr;
    OrtMemoryInfo *memory_info_ = nullptr;
    OrtSessionOptions *options_ = nullptr;
    OrtSession *session_ = nullptr;
    bool keep_output_ = false;
};

}  // namespace velto_bench
