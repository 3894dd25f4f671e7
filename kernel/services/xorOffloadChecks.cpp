// Console checks of the XOR offload, reachable from the kernel shell: an
// XOR of n sources, a pattern fill, and chained XORs compared byte for byte
// with the processor's XOR.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/base/shellRoutine.h"
#include "kernel/services/xorOffload.h"
#include "platform/vx/shellLib.h"

namespace {

constexpr UINT32 kTestBytes = 32 * 1024;
constexpr UINT32 kCompareBytes = 64;

UINT64 firstWord(const void* buffer)
{
    UINT64 word = 0;
    memcpy(&word, buffer, sizeof(word));
    return word;
}

void* allocate(UINT32 bytes, size_t alignment) { return aligned_alloc(alignment, bytes); }

void freeAll(void* const* buffers, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        free(buffers[i]);
    }
}

// One chained XOR of `count` sources; the number of bytes that differ from
// the processor's XOR.
int compareOnce(UINT32 count)
{
    printf("Allocating and set %lu src buffers\n", static_cast<unsigned long>(count));
    std::vector<void*> sources(kXorSourcesMax, nullptr);
    std::vector<void*> owned;
    for (UINT32 j = 0; j < count; ++j) {
        auto* s = static_cast<UINT8*>(allocate(kCompareBytes, 64));
        owned.push_back(s);
        for (UINT32 i = 0; i < kCompareBytes; ++i) {
            s[i] = static_cast<UINT8>(rand());
        }
        sources[j] = s;
    }
    printf("Allocating and set dest buffer\n");
    auto* dest = static_cast<UINT8*>(allocate(kCompareBytes, 64));
    owned.push_back(dest);
    memset(dest, 0, kCompareBytes);
    printf("do chainedXorMV()\n");
    void* destination = dest;
    int status = chainedXorMV(1, &count, sources.data(), &destination, &kCompareBytes);
    printf("chainedXorMV() DONE, status=%d\n", status);
    int errors = 0;
    for (UINT32 i = 0; i < kCompareBytes; ++i) {
        UINT8 in[4] = {};
        UINT8 expect = 0;
        for (UINT32 j = 0; j < count; ++j) {
            UINT8 b = static_cast<const UINT8*>(sources[j])[i];
            in[j < 4 ? j : 3] = b;
            expect ^= b;
        }
        if (dest[i] == expect) {
            printf("ii=%d: in= 0x%02x 0x%02x 0x%02x 0x%02x  swXor= 0x%02x : hwXor= 0x%02x  -  OK\n",
                   static_cast<int>(i), in[0], in[1], in[2], in[3], expect, dest[i]);
        } else {
            printf(" BAD XOR COMPARE: ii=%d  expect=0x%02x  got=0x%02x\n", static_cast<int>(i), expect, dest[i]);
            ++errors;
        }
    }
    freeAll(owned.data(), owned.size());
    return errors;
}

} // namespace

int hardwareXorNTest(int sources)
{
    UINT32 n = sources < 0 ? 0 : static_cast<UINT32>(sources);
    printf("Allocating %lu src buffers\n", static_cast<unsigned long>(n));
    // A count too large even for the table of sources fails as a source
    // would; a table whose size does not fit a size_t is not asked for.
    const bool fits = n <= SIZE_MAX / sizeof(void*);
    std::unique_ptr<void*, decltype(&free)> table(fits ? static_cast<void**>(calloc(n, sizeof(void*))) : nullptr, free);
    void** src = table.get();
    if (n > 0 && src == nullptr) {
        printf("Hardware XOR test src malloc failed\n");
        return -1;
    }
    for (UINT32 i = 0; i < n; ++i) {
        src[i] = allocate(kTestBytes, 64);
        if (src[i] == nullptr) {
            printf("Hardware XOR test src malloc failed\n");
            freeAll(src, i);
            return -1;
        }
        memset(src[i], 1 << (i % 8), kTestBytes);
        printf("src[%lu] before xor: 0x%016llx\n", static_cast<unsigned long>(i),
               static_cast<unsigned long long>(firstWord(src[i])));
    }
    void* dest = allocate(kTestBytes, 64);
    if (dest == nullptr) {
        printf("Hardware XOR test dest malloc failed\n");
        freeAll(src, n);
        return -1;
    }
    memset(dest, 0, kTestBytes);
    printf("dest before xor: 0x%016llx\n", static_cast<unsigned long long>(firstWord(dest)));
    int rc = hardwareXorN(n, src, dest, kTestBytes);
    if (rc != 0) {
        printf("Hardware xor failed, error code = %i\n", rc);
    }
    for (UINT32 i = 0; i < n; ++i) {
        printf("src[%lu] after xor: 0x%016llx\n", static_cast<unsigned long>(i),
               static_cast<unsigned long long>(firstWord(src[i])));
    }
    printf("Dest after xor: 0x%016llx\n", static_cast<unsigned long long>(firstWord(dest)));
    free(dest);
    freeAll(src, n);
    return rc;
}

int hardwareMemsetTest()
{
    void* dest = allocate(kTestBytes, 64);
    if (dest == nullptr) {
        printf("Hardware memset test dest malloc failed\n");
        return -1;
    }
    memset(dest, 0, kTestBytes);
    printf("dest before memset: 0x%016llx\n", static_cast<unsigned long long>(firstWord(dest)));
    int rc = hardwareMemset(dest, kTestBytes, 0xA5A5A5A5A5A5A5A5ull);
    if (rc != 0) {
        printf("Hardware memset failed, error code = %i\n", rc);
    } else {
        printf("Dest after memset: 0x%016llx\n", static_cast<unsigned long long>(firstWord(dest)));
    }
    free(dest);
    return rc;
}

int testXorCompare()
{
    int errors4 = compareOnce(4);
    int errors3 = compareOnce(3);
    int errors2 = compareOnce(2);
    printf("COMPARE4 results: %d errs of %d\n", errors4, static_cast<int>(kCompareBytes));
    printf("COMPARE3 results: %d errs of %d\n", errors3, static_cast<int>(kCompareBytes));
    printf("COMPARE2 results: %d errs of %d\n", errors2, static_cast<int>(kCompareBytes));
    return errors4 + errors3 + errors2;
}

namespace {

// Reachable from the kernel console, as every global routine is on the board.
const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"hardwareXorNTest", reinterpret_cast<FUNCPTR>(hardwareXorNTest), "i", "XOR n sources on the engine",
         "XOR n 32 KiB sources filled with one bit each into a zeroed buffer.", "%s <sources>"},
        {"hardwareMemsetTest", reinterpret_cast<FUNCPTR>(hardwareMemsetTest), nullptr, "Fill a buffer on the engine",
         "Fill a 32 KiB buffer with 0xA5 bytes on the engine.", "%s"},
        {"testXorCompare", reinterpret_cast<FUNCPTR>(testXorCompare), nullptr, "Compare engine and processor XOR",
         "XOR four, three and two sources on the engine and compare each byte.", "%s"},
    };
    shellCommandsAdd("xor", "XOR engine offload checks.", commands);
    return true;
}();

} // namespace
