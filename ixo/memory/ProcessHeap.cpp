// The storage process image's allocation functions: the malloc family of
// the image binds here (the image keeps its symbols to itself), so the
// process and its own C++ runtime allocate from the per-core heap while the
// kernel and the platform keep the C library's. Blocks that the C library
// allocated for itself inside the image (strdup, getline, stdio buffers)
// lie outside the heap's mappings and go back to the C library.
//
// The object allocation operators are the image's own too, so that they
// reach this malloc whichever runtime the image is linked with.
//
// Linked into process images only, never into test programs, which reach
// the heap through its heap* functions.
#include <cstdlib>
#include <dlfcn.h>
#include <malloc.h>
#include <new>

#include "ixo/memory/MemHeap.h"

namespace {

using FreeFunction = void (*)(void*);
using ReallocFunction = void* (*)(void*, size_t);

FreeFunction gLibraryFree;
ReallocFunction gLibraryRealloc;

bool isForeign(void* p) { return p != nullptr && !memHeapOwns(p); }

// Start-up order: the allocation alignment, the partition library, the
// heap; every other file-scope object of the image comes after them.
__attribute__((constructor(101))) void allocAlignValuesInit()
{
    memAllocAlignSizeInit();
    // The C library's own functions, as the rest of the Linux process sees them.
    gLibraryFree = reinterpret_cast<FreeFunction>(dlsym(RTLD_DEFAULT, "free"));
    gLibraryRealloc = reinterpret_cast<ReallocFunction>(dlsym(RTLD_DEFAULT, "realloc"));
}

__attribute__((constructor(102))) void partLibInit() { ZelkoMemPartLibInit(); }

__attribute__((constructor(103))) void heapInit() { ZelkoMemHeapInit(); }

} // namespace

extern "C" {

void* malloc(size_t size) noexcept { return heapMalloc(size); }

void* calloc(size_t count, size_t size) noexcept { return heapCalloc(count, size); }

void* memalign(size_t alignment, size_t size) noexcept { return heapMemalign(alignment, size); }

void* realloc(void* p, size_t size) noexcept { return isForeign(p) ? gLibraryRealloc(p, size) : heapRealloc(p, size); }

void free(void* p) noexcept
{
    if (isForeign(p)) {
        gLibraryFree(p);
        return;
    }
    heapFree(p);
}

} // extern "C"

namespace {

void* allocateObject(size_t size)
{
    if (void* p = malloc(size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* allocateAligned(size_t size, std::align_val_t alignment)
{
    if (void* p = memalign(static_cast<size_t>(alignment), size)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(size_t size) { return allocateObject(size); }
void* operator new[](size_t size) { return allocateObject(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return malloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return malloc(size); }
void* operator new(size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return memalign(static_cast<size_t>(alignment), size);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return memalign(static_cast<size_t>(alignment), size);
}

void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }
