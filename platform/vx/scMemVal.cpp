#include "platform/vx/scMemVal.h"

#include <cerrno>
#include <sys/mman.h>

#include "platform/vx/KnownMappings.h"
#include "platform/vx/TaskControl.h"
#include "platform/vx/errnoLib.h"

namespace vx {
namespace {

constexpr uintptr_t kPage = 4096;

// Memory the C library may give back to the host at any moment: the host
// itself says whether every page is there with the access asked, by
// faulting the pages in as the access would (an error where it would fault).
// Pages the caller is about to reach anyway are all it touches.
bool hostGrants(uintptr_t start, UINT64 end, int access)
{
    uintptr_t first = start & ~(kPage - 1);
    size_t length = static_cast<size_t>(end - first);
    int advice = (access & SC_PROT_WRITE) != 0 ? MADV_POPULATE_WRITE : MADV_POPULATE_READ;
    int savedErrno = errno;
    int rc;
    do {
        rc = madvise(reinterpret_cast<void*>(first), length, advice);
    } while (rc != 0 && (errno == EINTR || errno == EAGAIN));
    errno = savedErrno;
    return rc == 0;
}

bool valid(const SC_MEM_RANGE& range)
{
    if (range.length == 0) {
        return true;
    }
    uintptr_t start = reinterpret_cast<uintptr_t>(range.address);
    UINT64 end = UINT64(start) + range.length;
    bool knownAccess = range.access != 0 && (range.access & ~(SC_PROT_READ | SC_PROT_WRITE)) == 0;
    if (!knownAccess || end > UINT64(UINTPTR_MAX) + 1) {
        return false;
    }
    return detail::platformKeepsMapped(start, end, range.access) || hostGrants(start, end, range.access);
}

} // namespace

STATUS scMemValidateRanges(const SC_MEM_RANGE* ranges, int count)
{
    for (int i = 0; i < count; ++i) {
        if (!valid(ranges[i])) {
            return errorWith(EINVAL);
        }
    }
    return OK;
}

bool scMemHeldStart(const void* block, size_t length)
{
    return detail::knownMappingAdd(block, length, SC_PROT_READ | SC_PROT_WRITE);
}

void scMemHeldEnd(const void* block, size_t length) { detail::knownMappingsRemove(block, length); }

bool detail::platformKeepsMapped(uintptr_t start, UINT64 end, int access)
{
    return (end - start <= SIZE_MAX && ownStackHolds(start, static_cast<size_t>(end - start))) ||
           knownMappingsCover(start, end, access);
}

// Every system call checks one range: straight to it, without the loop.
STATUS detail::scMemValidateOther(const void* address, size_t length, int access)
{
    return valid(SC_MEM_RANGE{address, length, access}) ? OK : errorWith(EINVAL);
}

} // namespace vx
