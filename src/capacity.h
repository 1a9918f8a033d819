// How much one synthesis holds inside the engine. The public MAX_SYNTH_SYMBOLS
// is the cut that velto_speak_to_buffer promises; this is the size of the
// buffers, free to grow without touching the interface.
#pragma once

namespace velto {

// Code points, and model ids, of one synthesis.
constexpr int SYMBOL_CAPACITY = 4096;

}  // namespace velto
