// The metadata journal (J2): transactions stage their metadata writes in
// journal sets, and a commit makes a set's writes atomic on disk before the
// transaction's locks are let go. Here it keeps the journal sets of the
// transactions; no disk pack is loaded in it.
// TODO(metajournal): staging writes, committing them and the pack load.
#pragma once

#include <atomic>

#include "ixo/debug/StatusCode.h"
#include "ixo/foundation/LockObject.h"
#include "platform/vx/semLib.h"

class IOTracker;

class J2Manager {
public:
    static J2Manager* GetInstance();

    // A corrupt NVRAM area answers 0x20C.
    // TODO(metajournal): attach the journal's NVRAM area.
    StatusCode Initialize() { return StatusCode::Success; }
    // Empties the NVRAM area of a corrupt journal.
    // TODO(metajournal): with the NVRAM area.
    void wipeJ2() {}

    // Gives the tracker a new, empty set that records its transaction id.
    void allocateSet(IOTracker& iot) const;
    void deallocateSet(IOTracker& iot) const;
    StatusCode commit(IOTracker& iot);
    // Asks for a journal flush when the transaction commits.
    StatusCode flush(IOTracker& iot);
    // A null clid stands for the tracker's own.
    StatusCode addClid(IOTracker& iot, void* clid);
    StatusCode getMaxPayloadNeeded(const IOTracker& iot, unsigned long& payload) const;
    // Gives the flusher's wake-up semaphore, so that it spills now (memory
    // pools short of blocks ask for it: spilled cache objects can be evicted).
    void WakeFlusher();
    // Spills the buffered metadata updates to disk; with skipIfInhibited
    // false even while spills are inhibited. Nothing to do without a pack.
    StatusCode forceFlush(bool skipIfInhibited);
    // True when nothing is buffered.
    bool journalsClean() const;

    // TODO(metajournal): detach the disk headers from the pack's disks.
    StatusCode UnloadDiskPack() { return StatusCode::Success; }
    // The journal's write lock: held exclusively it stops every metadata
    // write (standby holds it until resume).
    LockObject lJ2Write{"lJ2Write", 57};
    // Arms a failure of the next journal spill to `disk`, once.
    void InjectSpillError(UINT16 disk);
    // The spill's side: true, and disarmed, when a failure is armed for `disk`.
    // TODO(metajournal): doSpill consumes it.
    bool TakeSpillError(UINT16 disk);

private:
    J2Manager();

    SEM_ID mFlusherWakeSem = nullptr;
    std::atomic<UINT16> mSpillErrorDisk{0};
    std::atomic<bool> mSpillErrorArmed{false};
};
