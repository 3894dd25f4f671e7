#include "platform/vx/mmanLib.h"

#include <sys/mman.h>

#include "platform/vx/KnownMappings.h"
#include "platform/vx/scMemVal.h"

namespace vx {

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    // A fixed mapping may replace one listed before.
    if ((flags & MAP_FIXED) != 0) {
        detail::knownMappingsRemove(address, length);
    }
    void* mapped = ::mmap(address, length, protection, flags, fd, offset);
    // A file may shrink under its mapping: only anonymous memory is listed.
    if (mapped == MAP_FAILED || (flags & MAP_ANONYMOUS) == 0) {
        return mapped;
    }
    int access =
        ((protection & PROT_READ) != 0 ? SC_PROT_READ : 0) | ((protection & PROT_WRITE) != 0 ? SC_PROT_WRITE : 0);
    if (access != 0) {
        detail::knownMappingAdd(mapped, length, access);
    }
    return mapped;
}

int munmap(void* address, size_t length)
{
    detail::knownMappingsRemove(address, length);
    return ::munmap(address, length);
}

} // namespace vx
