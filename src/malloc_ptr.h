// Memory from malloc, owned like any other and released with free: the
// blocks that the C interface hands out (velto_free_audio is free) and the
// buffers next to them.
#pragma once

#include <cstdlib>
#include <memory>

namespace velto {

struct free_deleter {
    void operator()(void *block) const { std::free(block); }
};

// A malloc'd block (malloc_ptr<char>) or array (malloc_ptr<float[]>).
template <class T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

}  // namespace velto
