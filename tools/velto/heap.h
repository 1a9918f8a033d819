// The command's heap, set up for a short life with one large model in it.
#pragma once

namespace velto_cli {

// Has glibc's allocator serve even large blocks from one heap that keeps what
// is freed for the next block, and asks the kernel to back that heap with huge
// pages. Call first thing, before the library allocates. Does nothing where
// the allocator is not glibc's own (valgrind, sanitizers).
void prepare_heap();

}  // namespace velto_cli
