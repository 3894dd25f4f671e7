#include "ixo/clustermanager/CmZoneBuckets.h"

// TODO(clustermanager): the store's bodies; until then it holds no zone.

CmZoneBucketEntry::CmZoneBucketEntry() : CmZoneBucketEntry(0) {}

CmZoneBucketEntry::CmZoneBucketEntry(unsigned long zone) : mZone(zone), mBucketLock("CMzBucketLock", 44) {}

CmZoneBucketEntry::~CmZoneBucketEntry()
{
    for (dList<ClusterRunNode>& bucket : mBuckets) {
        bucket.clearAndDelete();
    }
}

void CmZoneBucketEntry::Add(ClusterRunNode* node) { delete node; }
void CmZoneBucketEntry::GetMemAndAdd(const ClusterRun*, unsigned long) {}
bool CmZoneBucketEntry::ShouldReplaceZone() const { return false; }
StatusCode CmZoneBucketEntry::PullFromLenBucket(unsigned long, std::span<ClusterRun>, unsigned long& outCount,
                                                unsigned long&)
{
    outCount = 0;
    return StatusCode::NotFound;
}
StatusCode CmZoneBucketEntry::PullFromBiggerRun(unsigned long, std::span<ClusterRun>, unsigned long& outCount,
                                                unsigned long&)
{
    outCount = 0;
    return StatusCode::NotFound;
}
StatusCode CmZoneBucketEntry::PullFromMultiBuckets(unsigned long, std::span<ClusterRun>, unsigned long& outCount,
                                                   unsigned long&)
{
    outCount = 0;
    return StatusCode::NotFound;
}
void CmZoneBucketEntry::Dump(std::ostream&, bool) const {}
unsigned long CmZoneBucketEntry::LargestRun() const { return 0; }

CmZoneBuckets::CmZoneBuckets() : mBucketListLock("CMzBucketListLock", 43) {}
CmZoneBuckets::~CmZoneBuckets() { mZoneList.clearAndDelete(); }

StatusCode CmZoneBuckets::Alloc(unsigned, unsigned long, std::span<ClusterRun>, unsigned long& outCount,
                                unsigned long& replaceZone)
{
    outCount = 0;
    replaceZone = 0;
    return StatusCode::CM_ZeroClusters;
}
StatusCode CmZoneBuckets::AllocByZone(unsigned, unsigned long, std::span<ClusterRun>, unsigned long& outCount,
                                      unsigned long& replaceZone)
{
    outCount = 0;
    replaceZone = 0;
    return StatusCode::NotFound;
}
StatusCode CmZoneBuckets::TryDirectPool(CmZoneBucketEntry*, unsigned long, std::span<ClusterRun>, unsigned long&,
                                        const char*, unsigned long&)
{
    return StatusCode::NotFound;
}
StatusCode CmZoneBuckets::TrySplit(CmZoneBucketEntry*, unsigned long, std::span<ClusterRun>, unsigned long&,
                                   const char*, unsigned long&)
{
    return StatusCode::NotFound;
}
StatusCode CmZoneBuckets::TryMultiRun(CmZoneBucketEntry*, unsigned long, std::span<ClusterRun>, unsigned long&,
                                      const char*, unsigned long&)
{
    return StatusCode::NotFound;
}
StatusCode CmZoneBuckets::Dealloc(const ClusterRun&) { return StatusCode::NotFound; }
StatusCode CmZoneBuckets::Dealloc(const ClusterRun*, unsigned long n)
{
    return n == 0 ? StatusCode::Success : StatusCode::NotFound;
}
StatusCode CmZoneBuckets::AddZoneBuckets(CmZoneBucketEntry*, unsigned long& totalClusters)
{
    totalClusters = 0;
    return StatusCode::NotFound;
}
StatusCode CmZoneBuckets::EvictZoneBuckets(std::optional<unsigned long>) { return StatusCode::NotFound; }
StatusCode CmZoneBuckets::ReplaceZoneBuckets(unsigned, unsigned long, CmZoneBucketEntry& newEntry)
{
    delete &newEntry;
    return StatusCode::Success;
}
StatusCode CmZoneBuckets::Reset() { return StatusCode::Success; }
StatusCode CmZoneBuckets::CreateCorePreferLists() { return StatusCode::Success; }
bool CmZoneBuckets::IsZoneInUse(unsigned long) const { return false; }
unsigned long CmZoneBuckets::GetNumZones() const { return 0; }
unsigned long CmZoneBuckets::GetNumRuns() const { return 0; }
unsigned long CmZoneBuckets::GetNumClusters() const { return 0; }
unsigned long CmZoneBuckets::GetZoneNumClusters(unsigned long) const { return 0; }
unsigned long CmZoneBuckets::GetZoneNumRuns(unsigned long) const { return 0; }
StatusCode CmZoneBuckets::GetZoneEntries(ZoneEntries& entries, unsigned long& count)
{
    entries.fill(nullptr);
    count = 0;
    return StatusCode::Success;
}
StatusCode CmZoneBuckets::CheckClusterBitmap(dList<CmZoneBucketEntry>*, std::ostream&, unsigned long,
                                             BitmapSegmentLoader&, bool)
{
    return StatusCode::NotFound;
}
StatusCode CmZoneBuckets::CheckAllZonesClusterBitmap(dList<CmZoneBucketEntry>*, std::ostream&, bool)
{
    return StatusCode::Success;
}
bool CmZoneBuckets::CheckZones(std::ostream&, const char*, const std::array<unsigned long, kMaxZones>&) const
{
    return false;
}
void CmZoneBuckets::Dump(std::ostream&, bool) const {}
void CmZoneBuckets::DumpCorePreferLists() const {}
void CmZoneBuckets::DumpCorePreferLists(std::ostream&) const {}
