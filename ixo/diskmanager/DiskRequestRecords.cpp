#include "ixo/diskmanager/DiskRequestRecords.h"

#include <cstring>

using namespace zelko::abi;

void DiskSGL::Reset()
{
    memset(&sataPkt.packet, 0, sizeof sataPkt.packet);
    sataPkt.packet.DiskRaw_queueId = DISK_QUEUE_ID_UNSPECIFIED;
}

// The element count travels in the packet's buffer word.
UINT32 DiskSGL::ElementCount() const { return UINT32(reinterpret_cast<uintptr_t>(sataPkt.packet.pBuf)); }

void DiskSGL::SetElementCount(UINT32 count) { sataPkt.packet.pBuf = reinterpret_cast<void*>(uintptr_t(count)); }

bool DiskSGL::AddElement(UINT32 sectors, void* buffer)
{
    const UINT32 count = ElementCount();
    if (count >= kDiskRawSglMax) {
        return false;
    }
    sataPkt.list[count] = {sectors, buffer};
    SetElementCount(count + 1);
    return true;
}
