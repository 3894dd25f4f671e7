#include "tests/ixo/diskmanager/HeapAllocationCount.h"

#include <cstdlib>
#include <new>

namespace heapcount {

std::atomic<bool> measuring{false};
std::atomic<unsigned> allocations{0};
thread_local bool counted = false;
thread_local int paused = 0;

} // namespace heapcount

namespace {

void* countedMalloc(std::size_t size) noexcept
{
    if (heapcount::counted && heapcount::paused == 0 && heapcount::measuring) {
        ++heapcount::allocations;
    }
    return std::malloc(size != 0 ? size : 1);
}

} // namespace

// Every scalar form, the no-throw one too (the library's temporary buffers
// take it): a block from one form is freed by another.
void* operator new(std::size_t size)
{
    if (void* p = countedMalloc(size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedMalloc(size); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
