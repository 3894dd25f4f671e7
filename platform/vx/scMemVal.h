// Validation of memory that a caller hands to the kernel: a system call or a
// driver checks a pointer it was given before it reads or writes through it,
// so that a bad pointer fails the call instead of faulting the kernel.
// A range on the calling task's own stack, or on a mapping the platform
// keeps itself (platform/vx/KnownMappings.h), is answered without the host;
// anything else the host answers, as the access itself would find it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vx/ThreadSelf.h"
#include "platform/vx/vxTypes.h"

namespace vx {

constexpr int SC_PROT_READ = 0x1;
constexpr int SC_PROT_WRITE = 0x2;

namespace detail {
// The caller's own stack holds [start, start + length): reachable with
// either access. In the pointer's own width, no wider arithmetic.
inline bool ownStackHolds(uintptr_t start, size_t length)
{
    const ThreadSelf& self = threadSelf();
    return start - self.stackLow < self.stackHigh - self.stackLow && length <= self.stackHigh - start;
}

STATUS scMemValidateOther(const void* address, size_t length, int access);
} // namespace detail

// OK when every byte of [address, address + length) is mapped with the
// access asked (SC_PROT_READ, SC_PROT_WRITE or both); a length of 0 asks
// about nothing and is OK. Otherwise ERROR with errno EINVAL. A record on
// the caller's own stack is answered inline.
inline STATUS scMemValidate(const void* address, size_t length, int access)
{
    const bool knownAccess = access != 0 && (access & ~(SC_PROT_READ | SC_PROT_WRITE)) == 0;
    return knownAccess && detail::ownStackHolds(reinterpret_cast<uintptr_t>(address), length)
               ? OK
               : detail::scMemValidateOther(address, length, access);
}

// Several ranges: OK when every one of them is valid as scMemValidate would
// find it.
struct SC_MEM_RANGE {
    const void* address;
    size_t length;
    int access;
};
STATUS scMemValidateRanges(const SC_MEM_RANGE* ranges, int count);

// A block of the process's own heap that it keeps for long (a pool's
// memory): allocated, it stays mapped readable and writable, so checks of
// pointers into it need no host call while it is held. True when the
// platform lists it now; false when it knew the memory already (a heap
// over its own mappings) or cannot list it, and then nothing is to end.
bool scMemHeldStart(const void* block, size_t length);
// Before a block listed by scMemHeldStart goes back to the heap.
void scMemHeldEnd(const void* block, size_t length);

namespace detail {
// True when the range lies on the calling task's own stack or on a mapping
// the platform keeps itself: mapped with the access, no host call needed.
// False says nothing; the host must be asked.
bool platformKeepsMapped(uintptr_t start, UINT64 end, int access);
} // namespace detail

} // namespace vx
