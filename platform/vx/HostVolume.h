// A file-system volume whose files live in a host directory: the one
// implementation behind "/bd0" (the flash disk, the state folder's bd0/)
// and "/romfs" (the build's install folder, read-only). The host kernel
// resolves every path beneath the volume's root (openat2 with
// RESOLVE_BENEATH), so that neither "..", absolute names nor symbolic links
// reach a file outside it; such paths fail with EACCES.
//
// Synchronising a file (FIOSYNC on its descriptor) writes it through to the
// host's storage; synchronising a directory or the volume's root writes
// through every file and directory of the volume changed since the last
// volume synchronisation.
#pragma once

#include <string>

#include "platform/vx/iosLib.h"

namespace vx::detail {

struct HostVolumeState;

struct HostVolume {
    DEV_HDR hdr; // first: the I/O system's view of the device
    // The host directory, read at every use so that the volume follows the
    // platform's configuration. A writable volume makes it when missing.
    std::string (*root)();
    bool readOnly;
    // What FIOUNMOUNT does on a descriptor of the volume (null: refused).
    STATUS (*unmount)();
    HostVolumeState* state; // made by hostVolumeAdd
    // The bytes the volume's files may hold in all, read at every write
    // that grows a file (null, or 0: as many as the host takes). A write
    // past it is cut short, and one with no room left fails with ENOSPC.
    UINT64 (*capacity)() = nullptr;
};

STATUS hostVolumeAdd(HostVolume& volume, const char* name);
STATUS hostVolumeSync(HostVolume& volume);
// The host descriptor behind a platform descriptor open on a host volume,
// or -1 (the process loader maps images through it).
int hostFdOf(int fd);

} // namespace vx::detail
