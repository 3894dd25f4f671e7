// What the storage layers from the region manager up to the zone manager
// ask of the system manager above them: the metadata caches its start-up
// makes, whether this start-up clears the disks and the tiering mode (the
// pack's state is debug's `systemDiskPackLoaded`, the system event log the
// base's `BaseHooks::postEvent`). The system manager registers its implementation when
// the process image loads (ixo/system/SystemStorageLinks.cpp); until then,
// and in a program without it, the defaults below answer.
#pragma once

#include <optional>

#include "ixo/foundation/Registered.h"
#include "ixo/pagecache/BFCInterface.h"

class DiskLBAMetaDataTracker;
class RegionMetaDataTracker;
class ZoneMetaDataTracker;

class StorageSystem {
public:
    virtual ~StorageSystem() = default;

    // The region metadata cache and the disk-LBA metadata cache; null until
    // start-up makes them, and by default.
    virtual RegionMetaDataTracker* RegionMetaDataCache() { return nullptr; }
    virtual DiskLBAMetaDataTracker* DiskLBAMetaDataCache() { return nullptr; }
    // The zone metadata cache, for the zone table's layer; null as above.
    virtual ZoneMetaDataTracker* ZoneMetaDataCache() { return nullptr; }
    // This start-up clears the disks; never by default.
    virtual bool ClearDiskRequested() { return false; }
    // The system manager reviews its tiering mode after the zones'
    // redundancy changed; nothing by default.
    virtual void EvaluateTieringMode() {}
    // The transactional tier has disks of its own (physical tiering
    // mode); by default all disks serve both tiers.
    virtual bool PhysicalTiering() { return false; }
    // The cache-disk page caches' recommended allocations, once the system
    // manager has made one; none by default.
    virtual std::optional<BFCAllocationMap> BFCAllocations() { return std::nullopt; }
};

inline StorageSystem& storageSystem() { return Registered<StorageSystem>::Get(); }
