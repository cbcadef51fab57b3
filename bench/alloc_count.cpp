// The allocation functions of the process, counting and handing on to the C library's.
#include "alloc_count.hpp"

#include <errno.h>
#include <stddef.h>

extern "C" {
// The C library's own entry points. Calling malloc here instead would come straight back to the
// definitions below and recurse without end.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace bench {
namespace {
bool g_on = false;
HeapUse g_use;

inline void note(size_t bytes) {
    if (g_on) {
        ++g_use.allocations;
        g_use.bytes += bytes;
    }
}
} // namespace

// A copy of totals that are never reset, so callers subtract two snapshots.
HeapUse heap_use() { return g_use; }
Counting::Counting() { g_on = true; }
Counting::~Counting() { g_on = false; }

} // namespace bench

using bench::note;

extern "C" {
void *malloc(size_t n) {
    note(n);
    return __libc_malloc(n);
}
void *calloc(size_t count, size_t n) {
    note(count * n);
    return __libc_calloc(count, n);
}
void *realloc(void *p, size_t n) {
    // The whole new size counts, not the growth: taking a block from 100 to 150 bytes adds 150.
    note(n);
    return __libc_realloc(p, n);
}
void free(void *p) { __libc_free(p); }
void *memalign(size_t align, size_t n) {
    note(n);
    return __libc_memalign(align, n);
}
void *aligned_alloc(size_t align, size_t n) {
    note(n);
    return __libc_memalign(align, n);
}
int posix_memalign(void **out, size_t align, size_t n) {
    // An alignment of 24 fails, since 24 & 23 is 16, while 16 & 15 is 0. Refused requests are not
    // counted.
    if (align < sizeof(void *) || (align & (align - 1))) return EINVAL;
    note(n);
    void *p = __libc_memalign(align, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}
