// The write journal's part of a pack load: the journal memory that
// survived the restart connected to the pack. First "/SHJ1" is mapped, the
// journal memory pool built over it and the tag-stream partition reset for
// this pack; once the metadata has loaded, the replay tags are replayed and
// the buffer area and the trim buffer made ready for host I/O.
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/debug/SystemStateQueries.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/rangecache/HostLbaNeighbours.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WJMemoryPool.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "ixo/writejournal/WriteJournal.h"
#include "ixo/writejournal/nvram.h"
#include "platform/vx/sdLib.h"
#include "platform/vx/taskLib.h"

namespace {

// The replay-tag cache's share of the replay area: its header and 4166 tags.
constexpr UINT32 kSizeToCreate = sizeof(J1ReplayHeader) + 4166 * sizeof(J1ReplayTag);
static_assert(kSizeToCreate == 183324);
// Uncached, as the kernel made the region.
constexpr MMU_ATTR kJ1RegionAttributes = 0x2DB;

DiskPackId loadedPackId()
{
    static DiskPackManager* const packs = DiskPackManager::GetInstance();
    IOTracker iot(IOTracker::READ);
    return packs->getDiskPackId(iot);
}

const char* callerName()
{
    const char* name = vx::taskName(vx::taskIdSelf());
    return name != nullptr ? name : "";
}

// A later pack load of this process: the replay ran at the first, and the
// last pack's journal must have emptied with its unload. Its free tags are
// this pack's from now on; tags still holding a write of the last pack are
// never handed to another.
bool adoptEmptyJournal(J1Replay& replay, const DiskPackId& pack)
{
    if (!replay.isClean(true)) {
        WJTraceError << "WJ: J1 still holds the last pack's writes; not loading pack " << pack << std::endl;
        return false;
    }
    if (!systemReadOnlyMode()) {
        replay.header()->setOwner(pack);
    }
    return true;
}

} // namespace

StatusCode WriteJournal::LoadDiskPack()
{
    WJTraceVRBHJournal << "LoadDiskPack" << std::endl;
    void* mapped = nullptr;
    SD_ID j1Id = SD_OPEN("/SHJ1", 0, 0, 4096, 0, kJ1RegionAttributes, &mapped);
    IXO_ASSERT("reinterpret_cast<void *>(j1Id)", j1Id != nullptr);
    vx::SD_DESC region{};
    if (j1Id == nullptr || vx::sdInfoGet(j1Id, &region) != OK) {
        IXO_ASSERT("WJ: can't get /SHJ1 descriptor", false);
        return StatusCode::InitFailed;
    }
    pJ1DataBase = reinterpret_cast<UINT8*>(region.virtAddr);
    j1DataSize = region.size;
    j1TagSize = kJ1TagAreaSize;
    static nvram* const journalMemory = nvram::GetInstance();
    pJ1ReplayArea = static_cast<UINT8*>(journalMemory->GetBuffer(nvram::J1PARTITIONID));
    if (pJ1ReplayArea == nullptr) {
        WJTraceError << "WJ failed to get NVRAM buffer address" << std::endl;
        return StatusCode::InitFailed;
    }
    // Once per process: stores of the pool may outlive a pack's unload, and
    // the region stays where it is.
    if (pJ1MemoryPool == nullptr) {
        pJ1MemoryPool = new WJMemoryPool(pJ1DataBase, j1DataSize, nullptr);
    }
    pHostLbaCache = hostLbaNeighbours().Tracker();
    // Every tag-stream record is free for this pack; what J1 still holds
    // comes back through the replay.
    static J1Tag* const tags = J1Tag::GetInstance();
    _wjtagheader* header = tags->allTagHeader();
    IXO_ASSERT("allTagHeader", header != nullptr);
    tags->resetTagCache(header, J1TagPoolSize);
    const DiskPackId pack = loadedPackId();
    header->packId[0] = pack.idHigh;
    header->packId[1] = pack.idLow;
    return StatusCode::Success;
}

StatusCode WriteJournal::LoadDiskPack2()
{
    WJTraceVRBHJournal << "LoadDiskPack2" << std::endl;
    const DiskPackId pack = loadedPackId();
    WJTraceVRBLInfo << "[" << callerName() << "] "
                    << "J1: sizeToCreate =" << kSizeToCreate << ", j1TagSize = " << j1TagSize << std::endl;
    unsigned long size = kSizeToCreate;
    if (j1TagSize < size) {
        WJTraceVRBLInfo << "[" << callerName() << "] "
                        << "*** J1: scaling back desired J1 tags to j1TagSize ***" << std::endl;
        size = j1TagSize;
    }
    J1Replay* replay = J1Replay::GetInstance();
    if (!replay->isReplayDone()) {
        replay->replay(pJ1ReplayArea, size, j1DataSize, pack, pJ1DataBase);
        if (!replay->isReplayDone()) {
            return StatusCode::WriteError; // the journal is kept for the next start
        }
    } else if (!adoptEmptyJournal(*replay, pack)) {
        return StatusCode::WriteError;
    }
    // TODO(hostrequest): after a read-only start that kept tags, the
    // buffers holding their data are free in the kernel's pools: host
    // writes must take no J1 buffer or tag until a read-write start has
    // replayed them.
    writebuffer::SetupBuffer();
    pJ1MemoryPool->SetTrimBuffer(
        static_cast<unsigned char*>(pHostLbaCache->GetZeroBuffer(SystemDrivePackInfo.mClusterSize)));
    return StatusCode::Success;
}
