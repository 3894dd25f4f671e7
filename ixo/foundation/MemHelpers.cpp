// Word-wise memory helpers. Words are moved with memcpy so that records at
// any alignment are safe; the compiler makes each one a single load or store.
#include "ixo/foundation/MemHelpers.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned int kWord = sizeof(uint32_t);

uint32_t loadWord(const unsigned char* p)
{
    uint32_t w;
    std::memcpy(&w, p, kWord);
    return w;
}

void storeWord(unsigned char* p, uint32_t w) { std::memcpy(p, &w, kWord); }

} // namespace

void* memset32(void* dst, int value, unsigned int bytes)
{
    auto* d = static_cast<unsigned char*>(dst);
    const unsigned int words = bytes / kWord;
    for (unsigned int i = 0; i < words; ++i) {
        storeWord(d + i * kWord, static_cast<uint32_t>(value));
    }
    std::memset(d + words * kWord, value, bytes % kWord);
    return dst;
}

void* memcpy32(void* dst, void const* src, unsigned int bytes)
{
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    const unsigned int words = bytes / kWord;
    for (unsigned int i = 0; i < words; ++i) {
        storeWord(d + i * kWord, loadWord(s + i * kWord));
    }
    std::memcpy(d + words * kWord, s + words * kWord, bytes % kWord);
    return dst;
}

int memcmp32(void const* a, void const* b, unsigned int bytes)
{
    const auto* pa = static_cast<const unsigned char*>(a);
    const auto* pb = static_cast<const unsigned char*>(b);
    const unsigned int words = bytes / kWord;
    for (unsigned int i = 0; i < words; ++i) {
        if (loadWord(pa + i * kWord) != loadWord(pb + i * kWord)) {
            return 1;
        }
    }
    if (bytes % kWord == 0) {
        return 0;
    }
    return std::memcmp(pa + words * kWord, pb + words * kWord, bytes % kWord);
}

const void* MemStr(void const* mem, char const* str, unsigned int len)
{
    const auto* m = static_cast<const unsigned char*>(mem);
    const size_t n = std::strlen(str);
    for (size_t s = 0; s + n <= len; ++s) {
        if (std::memcmp(m + s, str, n) == 0) {
            return m + s;
        }
    }
    return nullptr;
}
