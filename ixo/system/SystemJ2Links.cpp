// The range caches', the dispatcher's and the system manager's answers to
// the metadata journal below them, registered when the process image loads.
#include "ixo/foundation/Registration.h"
#include "ixo/hostrequest/Dispatcher.h"
#include "ixo/metajournal/J2Neighbours.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/regionmanager/DiskLBAMetaDataTracker.h"
#include "ixo/system/SystemManager.h"

namespace {

CacheTrackerObject& handleOf(void* clid) { return *static_cast<CacheTrackerObject*>(clid); }

class SystemJ2Neighbours : public Registration<J2Neighbours> {
public:
    void PreventEviction(void* clid) override { handleOf(clid).J2PreventEviction(); }
    void AllowEviction(void* clid) override { handleOf(clid).J2AllowEviction(); }
    void MarkRangeClean(void* clid) override { handleOf(clid).MarkRangeClean(); }
    void MarkRangeDirty(void* clid) override { handleOf(clid).MarkRangeDirty(); }
    void AddToWorkerList(unsigned long core, int priority, long timeSlice) override
    {
        Dispatcher::GetInstance()->mWorkerList.AddToWorkerList(core, priority, timeSlice);
    }
    void RemoveFromWorkerList(unsigned long core, int priority) override
    {
        Dispatcher::GetInstance()->mWorkerList.RemoveFromWorkerList(core, priority);
    }
    void NonViableDiskPack(const char* reporter) override { SystemManager::GetInstance()->nonViableDiskPack(reporter); }
    void ClearDiskLbaSet(unsigned short slot) override
    {
        if (DiskLBAMetaDataTracker* cache = SystemManager::GetInstance()->pDiskLBAMetaDataTracker; cache != nullptr) {
            cache->ClearSet(slot);
        }
    }
};

// Never destroyed: spills and replays run for the life of the process.
SystemJ2Neighbours* const neighbours = new SystemJ2Neighbours;

} // namespace
