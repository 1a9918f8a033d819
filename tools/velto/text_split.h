// The command splits text with the library's splitter (src/text_split.h),
// whose source the command compiles in (tools/velto/CMakeLists.txt) for
// --phonemes, which shows the pieces the stream speaks.
#pragma once

#include "../../src/text_split.h"

namespace velto_cli {

using velto::closing_punctuation;
using velto::MAX_PHONEMIZER_BYTES;
using velto::MAX_PIECE_BYTES;
using velto::pause_kind;
using velto::pause_milliseconds;
using velto::split_long_piece;
using velto::split_text;
using velto::text_piece;

}  // namespace velto_cli
