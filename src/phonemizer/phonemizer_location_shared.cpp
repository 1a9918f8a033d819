/*
 * Always returns null; a program links this definition or the other.
 */
#include "phonemizer_location.h"

namespace velto {

const char *phonemizer_build_path() { return nullptr; }

}  // namespace velto
