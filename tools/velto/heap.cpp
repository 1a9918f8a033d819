// Loading a voice has ONNX Runtime read, parse and copy the model's weights
// through several fresh buffers of megabytes, after tens of thousands of
// small allocations for its operator tables. With glibc's defaults each large
// buffer is a new mapping returned on free, and every 4 KB page of it is a
// page fault when first touched: a third of a short run. One heap that keeps
// freed memory, on 2 MB pages where the kernel grants them, takes most of
// that away (bench/README.md). A short-lived command can afford to keep its
// peak; a library could not impose this on its host.

#include "heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace velto_cli {

namespace {

constexpr int LARGEST_HEAP_BLOCK = 64 << 20;  // larger blocks still get their own mapping
constexpr int KEPT_WHEN_FREED = 256 << 20;    // never given back below this
constexpr int ADDED_PER_GROWTH = 96 << 20;    // address space only, until touched
constexpr uintptr_t HUGE_PAGE = 2u << 20;

}  // namespace

void prepare_heap() {
    if (mallopt(M_MMAP_THRESHOLD, LARGEST_HEAP_BLOCK) == 0) {
        return;
    }
    mallopt(M_TRIM_THRESHOLD, KEPT_WHEN_FREED);
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TOP_PAD, ADDED_PER_GROWTH);
    // A block larger than the heap's free top makes the heap grow now, by the
    // pad; the advice covers what that growth added. If the block lies
    // anywhere else, the allocator is not the one that grows with brk, and
    // nothing is advised.
    constexpr size_t PROBE = 1 << 20;
    char *const before = static_cast<char *>(sbrk(0));
    void *block = std::malloc(PROBE);
    char *const after = static_cast<char *>(sbrk(0));
    const char *const at = static_cast<const char *>(block);
    if (block != nullptr && after > before && at < after && at + PROBE > before) {
        const uintptr_t past_boundary = reinterpret_cast<uintptr_t>(before) % HUGE_PAGE;
        char *const start = past_boundary == 0 ? before : before + (HUGE_PAGE - past_boundary);
        if (after > start) {
            madvise(start, static_cast<size_t>(after - start), MADV_HUGEPAGE);
        }
    }
    std::free(block);
}

}  // namespace velto_cli
