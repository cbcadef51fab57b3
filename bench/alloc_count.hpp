// Heap use of a stretch of code: malloc, calloc, realloc and the aligned
// allocations are counted while a Counting scope is open (operator new
// allocates through malloc). Single-threaded.
#pragma once

#include <cstdint>

namespace bench {

struct HeapUse {
    uint64_t allocations = 0;
    uint64_t bytes = 0;
};

HeapUse heap_use(); // everything counted so far

class Counting {
public:
    Counting();
    ~Counting();
    Counting(const Counting &) = delete;
    Counting &operator=(const Counting &) = delete;
};

} // namespace bench
