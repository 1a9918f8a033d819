// WAV files with the canonical 44-byte header, little-endian on any host.

#include "velto.h"

extern "C" {

VELTO_API int wav_write(const char *, const int16_t *, size_t, int) { return -1; }

VELTO_API int wav_read_float(const char *, float **, size_t *, int *) { return -1; }

}  // extern "C"
