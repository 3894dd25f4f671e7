// Memory a process maps through its operating system, as an RTP's mmap and
// munmap do: the host's calls, and the platform knows the mapping while it
// exists, so that the kernel's checks of the process's pointers into it need
// not ask the host.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace vx {

// As the host's mmap and munmap; anonymous mappings are the ones known.
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset);
int munmap(void* address, size_t length);

} // namespace vx
