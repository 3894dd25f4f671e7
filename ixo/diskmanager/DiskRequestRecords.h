// The records that carry disk requests between the layers of the disk path:
// the pooled scatter-gather packet `DiskSGL` and one transfer of a parallel
// batch, `_IORequest`. The completion counter of a group of requests is the
// foundation's `LightweightSemaphore`; the queue's own request record and
// the disk manager's asynchronous request are declared with their owners.
#pragma once

#include <cstddef>

#include "abi/diskRawPacket.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/memory/ObjectPool.h"
#include "platform/vx/vxTypes.h"

class DataWindow;

// The pool's size, set at start-up.
constexpr unsigned long kDiskSGLPoolEntries = 144;
// The most elements the disk manager puts in one list; the packet has room
// for the kernel's 512.
constexpr UINT32 kDiskSGLMaxElements = 510;

// A scatter-gather packet exactly as the disk system call takes it: the
// raw packet, its element count in `pBuf`, then the list.
struct DiskSGLPacket {
    zelko::abi::DiskRawPacket packet;
    zelko::abi::DiskSglElement list[zelko::abi::kDiskRawSglMax];
};
static_assert(sizeof(DiskSGLPacket) == 4144 && offsetof(DiskSGLPacket, list) == 48);

// One disk command packet with its list; the pool's link word comes first.
// Whoever takes one gives it back when its request has completed.
class DiskSGL : public ObjectPool<DiskSGL> {
public:
    DiskSGL() { Reset(); }

    // Queue id DISK_QUEUE_ID_UNSPECIFIED, sequence number 0, no elements;
    // every other word zero.
    void Reset();

    UINT32 ElementCount() const;
    void SetElementCount(UINT32 count);
    zelko::abi::DiskSglElement& Element(UINT32 index) { return sataPkt.list[index]; }
    const zelko::abi::DiskSglElement& Element(UINT32 index) const { return sataPkt.list[index]; }
    // Appends {sectors, buffer}; false (nothing added) when the list is full.
    bool AddElement(UINT32 sectors, void* buffer);

    // The packet as the drive access functions take it.
    zelko::abi::DiskSglPacket* Packet() { return reinterpret_cast<zelko::abi::DiskSglPacket*>(&sataPkt); }

    DiskSGLPacket sataPkt;
};

// One disk transfer of a batch, filled by the caller; the disk manager
// writes only `status`. A request whose status is not Success on entry has
// failed already and is skipped.
struct _IORequest {
    UINT16 ld;           // the logical disk, for traces ("ld=")
    UINT16 slot;         // the disk pack manager fills it from the logical disk
    UINT32 region;       // the region manager computes `lba` from region and offset
    UINT32 regionOffset; // bytes into the region
    UINT64 lba;          // first sector on the disk
    DataWindow* window;  // the data; its length / 512 is the sector count
    StatusCode status;
};
