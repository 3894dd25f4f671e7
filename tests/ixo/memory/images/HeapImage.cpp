// A process image that checks from the inside that its allocations run on
// the per-core heap and that the C library's own blocks still go back to
// the C library. Its exit status is the set of checks that failed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ixo/memory/MemHeap.h"
#include "platform/vx/rtpLib.h"

namespace {

// Runs three groups of checks in order from main, comparing block addresses with memHeapOwns and
// counter differences with the calls just made. A failed check prints its text and sets its own
// bit in one shared mask, so the remaining checks still run. The last two groups take their
// counter snapshots first, because start-up has already used the heap.
int gFailures = 0;

void check(bool holds, int bit, const char* what)
{
    if (!holds) {
        printf("heapImage: check failed: %s\n", what);
        gFailures |= 1 << bit;
    }
}

// Sums over the cores, since a caller cannot tell which core will count its next call.
UINT32 callsOf(HeapCall call)
{
    UINT32 sum = 0;
    for (const HeapCoreStats& core : gHeapStats.core) {
        sum += core.calls[call];
    }
    return sum;
}

// Built after the heap: a file-scope object allocates from it.
const std::string gStaticText(200, 's');

void checkCreation()
{
    check(allocAlignSize == vx::kRtpDefaultAllocAlign && memDefaultAlignment == vx::kRtpDefaultAllocAlign, 0,
          "alignment from the kernel");
    check(heapTotalBytes[0] == 95633408 && heapTotalBytes[1] == 7970816 && heapTotalBytes[2] == 7970816 &&
              heapTotalBytes[3] == 7970816,
          1, "partition sizes of a 114 MiB heap");
    check(gHeapStats.core[0].calls[kHeapCallHeapCreate] == 1, 2, "creation counted");
    // 200 characters do not fit inside a string object, so data() points at a separate allocation.
    check(memHeapOwns(gStaticText.data()), 3, "file-scope object on the heap");
}

void checkOwnAllocations()
{
    const UINT32 mallocs = callsOf(kHeapCallMalloc);
    const UINT32 frees = callsOf(kHeapCallFree);
    void* block = malloc(100);
    check(memHeapOwns(block), 4, "malloc served by the heap");
    block = realloc(block, 5000);
    check(memHeapOwns(block), 5, "realloc served by the heap");
    free(block);
    auto* numbers = new int[64];
    check(memHeapOwns(numbers) && reinterpret_cast<uintptr_t>(numbers) % __STDCPP_DEFAULT_NEW_ALIGNMENT__ == 0, 6,
          "new served by the heap, aligned as the language requires");
    delete[] numbers;
    auto object = std::make_unique<std::string>(300, 'o');
    check(memHeapOwns(object.get()) && memHeapOwns(object->data()), 7, "library objects on the heap");
    // Releases both the object and its characters now, so that the count below includes them.
    object.reset();
    // malloc, new[], the string object and its 301-byte buffer make four; realloc must add one
    // malloc and one free to reach five of each.
    check(callsOf(kHeapCallMalloc) - mallocs == 5 && callsOf(kHeapCallFree) - frees == 5, 8,
          "every call counted by the heap");
}

void checkForeignBlocks()
{
    const UINT32 frees = callsOf(kHeapCallFree);
    char* copy = strdup("a copy the C library made");
    check(copy != nullptr && !memHeapOwns(copy), 9, "strdup outside the heap");
    copy = static_cast<char*>(realloc(copy, 4096));
    check(copy != nullptr && strcmp(copy, "a copy the C library made") == 0, 10, "foreign block resized");
    free(copy);

    char text[] = "first line\nsecond line\n";
    FILE* stream = fmemopen(text, strlen(text), "r");
    char* line = nullptr;
    size_t capacity = 0;
    // "first line" and its newline make 11 characters.
    check(stream != nullptr && getline(&line, &capacity, stream) == 11, 11, "getline read a line");
    check(line != nullptr && !memHeapOwns(line), 12, "getline's buffer outside the heap");
    free(line);
    fclose(stream);
    // Also shows that the resized copy never moved onto the heap, where free(copy) would have been
    // counted.
    check(callsOf(kHeapCallFree) == frees, 13, "foreign frees left to the C library");
}

} // namespace

int main(int, char**)
{
    checkCreation();
    checkOwnAllocations();
    checkForeignBlocks();
    fflush(stdout);
    return gFailures;
}
