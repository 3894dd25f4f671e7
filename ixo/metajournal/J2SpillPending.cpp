// TODO(metajournal): replaced by the spill's buffer swap and record handles
// when the spill is merged; until then a swap makes the other buffer active
// without spilling the one left, so that commits can be built and tested.
#include "ixo/foundation/Assert.h"
#include "ixo/metajournal/J2Manager.h"
#include "platform/vx/taskLib.h"

void J2Manager::swapBuffers()
{
    const unsigned next = qvAtomicGet32(&mSoftJournal.soft()->bufferInUse) ^ 1U;
    for (unsigned d = 0; d < maxDisks; ++d) {
        IXO_ASSERT("buffer clean", mSoftJournal.header(d).valid == 0 || isClean(mSoftJournal.header(d), next));
    }
    qvAtomicSet32(&mSoftJournal.soft()->bufferInUse, next);
    for (unsigned d = 0; d < maxDisks; ++d) {
        if (mSoftJournal.header(d).valid != 0) {
            mSoftJournal.location[d] = mSoftJournal.buffers[next][d];
            qvAtomicSet32(&mSoftJournal.header(d).active, next);
            mSoftJournal.resetSoftJournalette(int(d), next);
        }
    }
}

UINT32 J2Manager::recordHandle(void* address) { return static_cast<UINT32>(reinterpret_cast<uintptr_t>(address)); }
