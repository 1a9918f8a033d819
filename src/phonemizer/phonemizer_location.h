// Where this build put the phonemizer helper, for programs linked with the
// static archive (tests, tools, fuzzers), which are not beside it; null in
// the shared library, which must find the helper of its own install tree.
#pragma once

namespace velto {

const char *phonemizer_build_path();

}  // namespace velto
