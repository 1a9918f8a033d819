// The phoneme id encoder: code points to the model's framed id sequence.

#include "velto.h"

extern "C" {

VELTO_API int phonemes_to_ids(const int32_t *, int, const model_config *, int64_t *, int) { return 0; }

}  // extern "C"
