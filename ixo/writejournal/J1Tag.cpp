#include "ixo/writejournal/J1Tag.h"

#include "ixo/foundation/Trace.h"

namespace {

Trace J1TagErrorFlow("j1tag", "error", "flow", true);

} // namespace

J1Tag* J1Tag::GetInstance()
{
    // Never destroyed: the shutdown paths may still drain while the process exits.
    static J1Tag* instance = new J1Tag;
    return instance;
}

J1Tag::J1Tag()
    : mBulkWakeSem(vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY)),
      mTransWakeSem(vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY))
{
}

StatusCode J1Tag::Initialize(bool)
{
    mPackLoaded = false;
    instantDrain = 0;
    for (UINT32& count : mFlushReasonCounts) {
        count = 0;
    }
    return StatusCode::Success;
}

StatusCode J1Tag::LoadDiskPack()
{
    mPackLoaded = true;
    return StatusCode::Success;
}

void J1Tag::WakeJ1TagDrainThread(bool transIO)
{
    (void)vx::semGive(transIO ? mTransWakeSem : mBulkWakeSem); // a binary semaphore: a give is never refused
}

void J1Tag::BeginInstantDrain()
{
    lInstantDrainLock.LockExclusive();
    instantDrain.exchange(1);
    WakeJ1TagDrainThread(false);
    WakeJ1TagDrainThread(true);
}

void J1Tag::EndInstantDrain()
{
    instantDrain.exchange(0);
    lInstantDrainLock.LockRelease();
}

void J1Tag::SetFlushReason(J1_FLUSH_REASON reason)
{
    if (reason >= kFlushReasonCount) {
        J1TagErrorFlow << "Unknown flushReason " << static_cast<UINT32>(reason) << std::endl;
        return;
    }
    ++mFlushReasonCounts[reason];
}

UINT32 J1Tag::GetFlushReasonCount(J1_FLUSH_REASON reason) const
{
    return reason < kFlushReasonCount ? mFlushReasonCounts[reason] : 0;
}
