#include "tests/ixo/diskmanager/HeapAllocationCount.h"

#include <cstdlib>
#include <new>

namespace heapcount {

std::atomic<bool> measuring{false};
std::atomic<unsigned> allocations{0};
thread_local bool counted = false;
thread_local int paused = 0;

} // namespace heapcount

void* operator new(std::size_t size)
{
    if (heapcount::counted && heapcount::paused == 0 && heapcount::measuring) {
        ++heapcount::allocations;
    }
    if (void* p = std::malloc(size != 0 ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
