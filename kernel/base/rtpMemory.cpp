/*
 * Validates ranges of the calling process's memory and copies text in from it, checking each piece
 * before reading it.
 */
#include "kernel/base/rtpMemory.h"

#include <cstdint>

namespace {

constexpr uintptr_t kPageSize = 4096;

} // namespace

bool rtpMemAccessible(const void* address, size_t bytes, int access)
{
    return vx::scMemValidate(address, bytes, access) == OK;
}

bool rtpMemTextIn(char* to, const char* from, size_t size)
{
    // `size` must be at least 1, as size - 1 is unsigned. With `from` at 0x1FF0 and size 64, the
    // first chunk is 16 bytes and the second at most 47.
    size_t copied = 0;
    while (copied < size - 1) {
        const char* at = from + copied;
        size_t toPageEnd = kPageSize - reinterpret_cast<uintptr_t>(at) % kPageSize;
        size_t chunk = toPageEnd < size - 1 - copied ? toPageEnd : size - 1 - copied;
        if (!rtpMemAccessible(at, chunk, kRtpMemReadable)) {
            return false;
        }
        const char* end = static_cast<const char*>(memchr(at, '\0', chunk));
        size_t length = end != nullptr ? static_cast<size_t>(end - at) : chunk;
        memcpy(to + copied, at, length);
        copied += length;
        if (end != nullptr) {
            break;
        }
    }
    to[copied] = '\0';
    return true;
}
