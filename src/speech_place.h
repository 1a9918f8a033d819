// Where a piece stands in what its caller speaks: the pieces of a stream, or
// the one piece of a call. A fast session decides by it whether a run gives
// its arena back (ort_session.h).
#pragma once

#include <cstddef>

namespace velto {

struct speech_place {
    size_t ids_before = 0;  // ids of the same speech's pieces run before it
    bool last = true;       // no piece of that speech follows it
};

}  // namespace velto
