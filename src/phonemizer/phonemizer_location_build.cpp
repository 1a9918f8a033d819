/*
 * Returns the helper's path as a macro fixed at compile time.
 */
#include "phonemizer_location.h"

namespace velto {

const char *phonemizer_build_path() { return VELTO_PHONEMIZER_BUILD_PATH; }

}  // namespace velto
