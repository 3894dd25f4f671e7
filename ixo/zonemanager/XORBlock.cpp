#include "ixo/zonemanager/XORBlock.h"

#include <cstring>
#include <initializer_list>

#include "platform/vx/vxTypes.h"

namespace {

constexpr unsigned long kWordBytes = sizeof(UINT32);
constexpr unsigned long kPassWords = 32;
constexpr unsigned long kCacheLineWords = 8;

// Buffers are bytes of any alignment: words go through memcpy.
inline UINT32 load(const unsigned char* buffer, unsigned long word)
{
    UINT32 value;
    memcpy(&value, buffer + word * kWordBytes, kWordBytes);
    return value;
}

inline void store(unsigned char* buffer, unsigned long word, UINT32 value)
{
    memcpy(buffer + word * kWordBytes, &value, kWordBytes);
}

// One read of each cache line of the pass, so that the lines are on their
// way in before the pass works on them.
inline void touchPass(const unsigned char* buffer, unsigned long first)
{
    for (unsigned long word = first; word < first + kPassWords; word += kCacheLineWords) {
        (void)*reinterpret_cast<const volatile unsigned char*>(buffer + word * kWordBytes);
    }
}

// `Combine` gives the destination word from a word index. Passes are whole
// but never run past the last word: a length that is not a multiple of a
// pass finishes word by word rather than writing beyond the buffer.
template <class Combine>
void xorPasses(std::initializer_list<const unsigned char*> buffers, unsigned char* dest, unsigned long length,
               Combine combine)
{
    const unsigned long words = length / kWordBytes;
    unsigned long first = 0;
    for (; first + kPassWords <= words; first += kPassWords) {
        for (const unsigned char* buffer : buffers) {
            touchPass(buffer, first);
        }
        touchPass(dest, first);
        for (unsigned long word = first; word < first + kPassWords; ++word) {
            store(dest, word, combine(word));
        }
    }
    for (unsigned long word = first; word < words; ++word) {
        store(dest, word, combine(word));
    }
}

template <class Combine>
void accumulate(unsigned char* dest, unsigned long length, Combine combine)
{
    const unsigned long words = length / kWordBytes;
    for (unsigned long word = 0; word < words; ++word) {
        store(dest, word, load(dest, word) ^ combine(word));
    }
}

} // namespace

StatusCode XORBlock(const unsigned char* a, const unsigned char* b, unsigned char* dest, unsigned long length)
{
    xorPasses({a, b}, dest, length, [=](unsigned long w) { return load(a, w) ^ load(b, w); });
    return StatusCode::Success;
}

StatusCode XORBlock(const unsigned char* a, const unsigned char* b, const unsigned char* c, unsigned char* dest,
                    unsigned long length)
{
    xorPasses({a, b, c}, dest, length, [=](unsigned long w) { return load(a, w) ^ load(b, w) ^ load(c, w); });
    return StatusCode::Success;
}

StatusCode XORBlockAccumulate(const unsigned char* a, const unsigned char* b, unsigned char* dest, unsigned long length)
{
    accumulate(dest, length, [=](unsigned long w) { return load(a, w) ^ load(b, w); });
    return StatusCode::Success;
}

StatusCode XORBlockAccumulate(const unsigned char* a, const unsigned char* b, const unsigned char* c,
                              unsigned char* dest, unsigned long length)
{
    accumulate(dest, length, [=](unsigned long w) { return load(a, w) ^ load(b, w) ^ load(c, w); });
    return StatusCode::Success;
}
