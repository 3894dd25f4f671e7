#include "ixo/metajournal/J2Manager.h"

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Trace.h"
#include "ixo/metajournal/J2set.h"

J2Manager* J2Manager::GetInstance()
{
    // Never destroyed: transactions may still end while the process exits.
    static J2Manager* instance = new J2Manager;
    return instance;
}

J2Manager::J2Manager() : mFlusherWakeSem(vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY)) {}

StatusCode J2Manager::Initialize()
{
    Registered<DiskJournal>::Set(this);
    return StatusCode::Success;
}

void J2Manager::WakeFlusher() { vx::semGive(mFlusherWakeSem); }

// The journal never loads a pack, so nothing is ever buffered.
// TODO(metajournal): flush the buffered sets.
StatusCode J2Manager::forceFlush(bool)
{
    coutTrace << "J2::forceFlush: NOT FLUSHING BECAUSE J2 NOT LOADED" << std::endl;
    return StatusCode::Success;
}

bool J2Manager::journalsClean() const { return true; }

void J2Manager::InjectSpillError(UINT16 disk)
{
    mSpillErrorDisk = disk;
    mSpillErrorArmed = true;
}

bool J2Manager::TakeSpillError(UINT16 disk)
{
    return mSpillErrorDisk.load() == disk && mSpillErrorArmed.exchange(false);
}

void J2Manager::allocateSet(IOTracker& iot) const { iot.set = new J2set(iot.getID()); }

void J2Manager::deallocateSet(IOTracker& iot) const
{
    delete iot.set;
    iot.set = nullptr;
}

StatusCode J2Manager::commit(IOTracker& iot)
{
    coutTrace << ">>>> J2Manager::commit (IOTracker&): iot& = " << hex(&iot) << ", "
              << "trans ID = " << HexPrint{iot.getID(), 4} << std::endl;
    if (!isLoaded()) {
        coutTrace << "J2Manager::commit (IOTracker&): "
                  << "IGNORING COMMIT ON UNLOADED PACK (THIS IS A BUG SOMEWHERE)" << std::endl;
        return StatusCode::DiskPackNotLoaded;
    }
    if (iot.set == nullptr) {
        return StatusCode::UnknownTransaction;
    }
    std::vector<J2set::StagedWrite> writes;
    {
        std::lock_guard<std::mutex> hold(iot.set->mWritesLock);
        writes.swap(iot.set->mWrites);
    }
    StatusCode result = StatusCode::Success;
    for (J2set::StagedWrite& write : writes) {
        const StatusCode status = DiskManager::GetInstance()->WriteData(write.slot, write.window, write.lba, 0);
        if (status.failed() && result.ok()) {
            result = status;
        }
    }
    iot.lockRelease();
    qvAtomicInc32(&iot.cop->commitCount);
    return result;
}

StatusCode J2Manager::writeData(unsigned short slot, DataWindow& window, UINT64 lba, IOTracker& iot)
{
    if (iot.set == nullptr) {
        return StatusCode::UnknownTransaction;
    }
    {
        std::lock_guard<std::mutex> hold(iot.set->mWritesLock);
        iot.set->mWrites.push_back({slot, DataWindow(window), lba});
    }
    qvAtomicInc32(&iot.cop->writeCount);
    return StatusCode::Success;
}

StatusCode J2Manager::LoadDiskPack()
{
    mLoaded.store(true);
    return StatusCode::Success;
}

StatusCode J2Manager::UnloadDiskPack()
{
    mLoaded.store(false);
    return StatusCode::Success;
}

void J2Manager::hotPlug(unsigned short, int) {}

StatusCode J2Manager::flush(IOTracker& iot)
{
    coutTrace << ">>>> J2Manager::flush " << std::endl;
    if (iot.set == nullptr) {
        coutTrace << "<<<< J2Manager::flush " << std::endl;
        return StatusCode::UnknownTransaction;
    }
    iot.set->mFlags |= J2set::kFlushFlag;
    return StatusCode::Success;
}

StatusCode J2Manager::addClid(IOTracker& iot, void* clid)
{
    coutTrace << ">>>> J2Manager::addClid: iot& = " << hex(&iot) << std::endl;
    if (iot.set == nullptr) {
        coutTrace << "J2Manager::addClid: NOT FOUND!" << std::endl;
        return StatusCode::UnknownTransaction;
    }
    iot.set->mClids.add(clid == nullptr ? iot.mClid : clid);
    return StatusCode::Success;
}

StatusCode J2Manager::getMaxPayloadNeeded(const IOTracker& iot, unsigned long& payload) const
{
    // No set records a payload need until writes are staged in it.
    payload = 0;
    if (iot.set == nullptr) {
        coutTrace << "J2::getMaxPayloadNeeded: transaction " << iot.getID() << " not found" << std::endl;
        return StatusCode::NotFound;
    }
    return StatusCode::Success;
}
